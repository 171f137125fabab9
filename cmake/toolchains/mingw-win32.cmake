# 32-bit Windows: the decorated standard-call export table.
set(VLNET_WINDOWS_TARGET win32)
set(VLNET_WINDOWS_CPU i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
