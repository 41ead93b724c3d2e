# Cross build for WebAssembly with Debian's emscripten (the `emscripten`
# package): its own toolchain file, and the libraries built for this target
# (scripts/cross-deps web), never those of the build machine or emscripten's
# ports, which would download their sources.
set(EMSCRIPTEN_ROOT_PATH "/usr/share/emscripten" CACHE PATH "Folder of emscripten")
include("${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake")

set(TRAILMARK_WEB_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/web-deps"
    CACHE PATH "Prefix of the libraries built for the web")
list(APPEND CMAKE_FIND_ROOT_PATH "${TRAILMARK_WEB_DEPS}")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# emcc runs node for its JavaScript tools (the optimizer of an optimized
# link among them), and Debian's node finds the modules they need only on
# NODE_PATH: set for the configure step here, and for every link.
set(TRAILMARK_NODE_PATH /usr/share/nodejs)
set(ENV{NODE_PATH} "${TRAILMARK_NODE_PATH}")
set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${TRAILMARK_NODE_PATH}")
set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${TRAILMARK_NODE_PATH}")
