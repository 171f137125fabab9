# 64-bit Windows: the build that runs under wine64.
set(VLNET_WINDOWS_TARGET win64)
set(VLNET_WINDOWS_CPU x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Its programs run here under wine64 (the tests through ctest).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
