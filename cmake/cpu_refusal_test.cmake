# Test script: runs the engine on an emulated processor without the build's extensions and expects the
# one-line refusal with exit code 1 (not a fault on an illegal instruction).
# Arguments: -DEMULATOR=<qemu-x86_64> -DENGINE=<vireo>
execute_process(COMMAND ${EMULATOR} -cpu core2duo ${ENGINE} quit
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "expected exit code 1, got '${rc}'; stdout: ${out}; stderr: ${err}")
endif()
if(NOT err MATCHES "^This Vireo build needs processor instructions this machine lacks \\([a-z0-9. ]+\\)[^\n]*\n$")
  message(FATAL_ERROR "expected one line naming the missing instructions, got: ${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "nothing may run before the check, yet stdout has: ${out}")
endif()
