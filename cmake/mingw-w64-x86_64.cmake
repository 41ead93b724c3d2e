# Cross build for 64-bit Windows with Debian's mingw-w64 compiler (the posix
# thread model, for std::thread and friends). Everything is linked
# statically, so the program needs the system DLLs of Windows only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRAILMARK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRAILMARK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAILMARK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAILMARK_MINGW_HOST}-windres)

# Libraries come from the compiler's own folder and from the prefix of the
# libraries built for this target (scripts/windows-deps), never from the
# build machine.
set(TRAILMARK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps"
    CACHE PATH "Prefix of the libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${TRAILMARK_MINGW_HOST} ${TRAILMARK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib comes with Debian's mingw packages both as a DLL and as a static
# library; the static one.
set(ZLIB_USE_STATIC_LIBS ON)
