# Cross build for Windows with Debian's mingw-w64 (the posix thread model, for std::thread).
# The including toolchain file sets VLNET_WINDOWS_TARGET (win32, win64) and VLNET_WINDOWS_CPU
# (i686, x86_64). The libraries built by scripts/build-windows-deps.sh are found under
# VLNET_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VLNET_WINDOWS_CPU})
set(triple ${VLNET_WINDOWS_CPU}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
if(DEFINED ENV{VLNET_WINDOWS_CACHE})
    set(cache $ENV{VLNET_WINDOWS_CACHE})
else()
    set(cache $ENV{HOME}/.cache/vlnet-windows)
endif()
set(VLNET_WINDOWS_PREFIX ${cache}/${VLNET_WINDOWS_TARGET}/prefix CACHE PATH
    "Where scripts/build-windows-deps.sh put the Windows libraries")
set(CMAKE_FIND_ROOT_PATH ${VLNET_WINDOWS_PREFIX} /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${VLNET_WINDOWS_PREFIX}/lib/pkgconfig)
