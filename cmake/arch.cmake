# Compiler flags of each instruction-set variant, and the list of processor features the resulting
# program checks for when it starts (those the flags let the compiler use).
#
#   native         the best this machine offers (-march=native; -mcpu=native on ARM)
#   x86-64         the base instruction set: no POPCNT, no BMI2 (magic slider index, portable bit count)
#   x86-64-popcnt  POPCNT, no BMI2 (magic slider index)
#   x86-64-bmi2    POPCNT, BMI, BMI2 (bit-extract slider index) and AVX2 (the network kernels)
#   aarch64        64-bit ARM (cross-compiled; cmake/aarch64-linux-gnu.cmake)
#   windows        x86-64 Windows with POPCNT, BMI, BMI2 and AVX2 (cross-compiled; cmake/mingw-w64.cmake)

set(_x86 FALSE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_x86 TRUE)
endif()

if(VIREO_ARCH STREQUAL "native")
  if(_x86)
    set(VIREO_ARCH_FLAGS -march=native)
  else()
    set(VIREO_ARCH_FLAGS -mcpu=native)
  endif()
elseif(VIREO_ARCH STREQUAL "x86-64")
  set(VIREO_ARCH_FLAGS -march=x86-64 -mtune=generic)
elseif(VIREO_ARCH STREQUAL "x86-64-popcnt")
  set(VIREO_ARCH_FLAGS -march=x86-64 -mtune=generic -mpopcnt)
elseif(VIREO_ARCH STREQUAL "x86-64-bmi2" OR VIREO_ARCH STREQUAL "windows")
  set(VIREO_ARCH_FLAGS -march=x86-64 -mtune=generic -mpopcnt -mbmi -mbmi2 -mavx2)
elseif(VIREO_ARCH STREQUAL "aarch64")
  set(VIREO_ARCH_FLAGS -march=armv8-a)
else()
  message(FATAL_ERROR "Unknown VIREO_ARCH '${VIREO_ARCH}': use native, x86-64, x86-64-popcnt, x86-64-bmi2, aarch64 or windows")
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
  foreach(_pair SSE3:sse3 SSSE3:ssse3 SSE4_1:sse4.1 SSE4_2:sse4.2 POPCNT:popcnt AVX:avx AVX2:avx2 FMA:fma
                BMI:bmi BMI2:bmi2 AVX512F:avx512f AVX512BW:avx512bw AVX512DQ:avx512dq AVX512VL:avx512vl
                AVX512CD:avx512cd)
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _macro)
    list(GET _pair 1 _name)
    if(_macros MATCHES "#define __${_macro}__ 1")
      string(APPEND VIREO_CPU_NEEDS " ${_name}")
    endif()
  endforeach()
  string(STRIP "${VIREO_CPU_NEEDS}" VIREO_CPU_NEEDS)
endif()

set(VIREO_PGO_FLAGS "")
if(VIREO_PGO STREQUAL "generate")
  set(VIREO_PGO_FLAGS -fprofile-generate -fprofile-update=single)
elseif(VIREO_PGO STREQUAL "use")
  set(VIREO_PGO_FLAGS -fprofile-use -Wno-missing-profile)
elseif(VIREO_PGO)
  message(FATAL_ERROR "VIREO_PGO must be empty, generate or use")
endif()

message(STATUS "Vireo variant ${VIREO_ARCH}: flags ${VIREO_ARCH_FLAGS}; checks for: ${VIREO_CPU_NEEDS}")
