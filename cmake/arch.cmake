# The instruction-set variant's compiler flags (VIREO_ARCH_FLAGS, from cmake/flags.mk) and the list of
# processor features the resulting program checks for when it starts (VIREO_CPU_NEEDS: those the flags
# let the compiler use).
#
#   native         the best this machine offers (-march=native; -mcpu=native on ARM)
#   x86-64         the base instruction set: no POPCNT, no BMI2 (magic slider index, portable bit count)
#   x86-64-popcnt  POPCNT, no BMI2 (magic slider index)
#   x86-64-bmi2    POPCNT, BMI, BMI2 (bit-extract slider index) and AVX2 (the network kernels)
#   aarch64        64-bit ARM (cross-compiled; cmake/aarch64-linux-gnu.cmake)
#   windows        x86-64 Windows with POPCNT, BMI, BMI2 and AVX2 (cross-compiled; cmake/mingw-w64.cmake)
#   wasm           WebAssembly with SIMD128, one thread (cross-compiled; cmake/emscripten.cmake)
#   wasm-threads   the same with threads, for pages that share memory between workers

set(_x86 FALSE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_x86 TRUE)
endif()

# The WebAssembly variant and the WebAssembly compiler go together.
if(VIREO_ARCH MATCHES "^wasm" AND NOT EMSCRIPTEN)
  message(FATAL_ERROR "VIREO_ARCH ${VIREO_ARCH} is built with emscripten: -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake")
elseif(EMSCRIPTEN AND NOT VIREO_ARCH MATCHES "^wasm(-threads)?$")
  message(FATAL_ERROR "The emscripten toolchain builds VIREO_ARCH wasm or wasm-threads, not '${VIREO_ARCH}'")
endif()

if(VIREO_ARCH STREQUAL "native" AND NOT _x86)
  set(VIREO_ARCH_FLAGS ${VIREO_ARCH_native_other})
elseif(DEFINED VIREO_ARCH_${VIREO_ARCH} AND NOT VIREO_ARCH STREQUAL "native_other")
  set(VIREO_ARCH_FLAGS ${VIREO_ARCH_${VIREO_ARCH}})
else()
  message(FATAL_ERROR "Unknown VIREO_ARCH '${VIREO_ARCH}': use native, x86-64, x86-64-popcnt, x86-64-bmi2, aarch64, windows, wasm or wasm-threads")
endif()

# Ask the compiler which extensions the flags enable; the program refuses to run without them.
set(VIREO_CPU_NEEDS "")
if(_x86)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${VIREO_ARCH_FLAGS} -dM -E -x c++ -
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE _macros
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "The compiler rejects the flags of variant ${VIREO_ARCH}: ${VIREO_ARCH_FLAGS}")
  endif()
  foreach(_pair IN LISTS VIREO_CPU_FEATURES)
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _macro)
    list(GET _pair 1 _name)
    if(_macros MATCHES "#define __${_macro}__ 1")
      string(APPEND VIREO_CPU_NEEDS " ${_name}")
    endif()
  endforeach()
  string(STRIP "${VIREO_CPU_NEEDS}" VIREO_CPU_NEEDS)
endif()

message(STATUS "Vireo variant ${VIREO_ARCH}: flags ${VIREO_ARCH_FLAGS}; checks for: ${VIREO_CPU_NEEDS}")
