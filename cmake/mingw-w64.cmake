# Cross-compiling for Windows with Debian's mingw-w64 compilers, the
# posix-threads flavour (std::thread and std::mutex need it). Included by
# mingw-w64-x86_64.cmake and mingw-w64-i686.cmake, which set
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(_fw_mingw ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_fw_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_fw_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_fw_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_fw_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Its programs run here under Wine: the top CMakeLists.txt sets the emulator
# (cmake/wine-run.sh) with the build folder's own prefix.
