# Cross-building the Qt-free libraries for 64-bit Windows with MinGW-w64
# (Debian's g++-mingw-w64-x86-64-posix), their tests run under Wine:
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64.cmake
# The posix thread model is needed: the win32 one has no std::thread,
# std::mutex or std::condition_variable in GCC 12. Everything links the
# runtime statically, so an .exe runs without MinGW's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_qv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_qv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_qv_mingw}-windres)

# Libraries and headers only from the MinGW tree, never the build
# machine's own (a Linux libavcodec must not pass for a Windows one);
# programs (pkg-config, the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_qv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${_qv_mingw}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The project's cmake/windows/CrossBuild.cmake sets the emulator that runs
# each test .exe under Wine.
