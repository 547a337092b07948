# Cross build to WebAssembly with Debian's emscripten: programs are a .js file and its .wasm, run in a
# web page's worker or by Node.js, which also runs the tests here (ctest and test discovery under node):
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
find_path(VIREO_EMSCRIPTEN_ROOT emcc.py PATHS $ENV{EMSCRIPTEN} /usr/share/emscripten /usr/lib/emscripten NO_DEFAULT_PATH)
if(NOT VIREO_EMSCRIPTEN_ROOT)
  message(FATAL_ERROR "emscripten not found (apt-get install emscripten)")
endif()
include(${VIREO_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# The compiler's own scripts find their Node.js modules only through NODE_PATH (Debian keeps them in
# /usr/share/nodejs), so the compiler and the linker are started with it.
set(VIREO_NODE_PATH "$ENV{NODE_PATH}")
if(NOT VIREO_NODE_PATH)
  set(VIREO_NODE_PATH /usr/share/nodejs)
endif()
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${VIREO_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${VIREO_NODE_PATH})

# The WebAssembly variant (cmake/arch.cmake), unless the command line names another.
set(VIREO_ARCH wasm CACHE STRING "Instruction-set variant")

# CMake cannot ask this compiler for its default language standard, so a target that asks for an older
# one (GoogleTest: C++11) would get it on its users' command lines after the engine's -std=c++20.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_EXTENSIONS OFF)
