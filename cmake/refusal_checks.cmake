# Helpers of the tools' test scripts: what a folder holds, and a command that must refuse without
# touching it. DIR is the scratch folder of the script that includes this file.

# The names and hashes of the files in DIR.
function(snapshot var)
  file(GLOB names ${DIR}/*)
  set(state "")
  foreach(name ${names})
    file(SHA256 ${name} sum)
    string(APPEND state "${name} ${sum}\n")
  endforeach()
  set(${var} "${state}" PARENT_SCOPE)
endfunction()

# Runs the command after why and expects a refusal -- a non-zero exit and a standard error that
# matches why -- with every file of DIR as it was.
function(expect_refusal why)
  snapshot(before)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  snapshot(after)
  if(rc EQUAL 0 OR NOT err MATCHES "${why}")
    message(FATAL_ERROR "${ARGN}: want a refusal matching '${why}', got exit '${rc}'; stderr: ${err}")
  endif()
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "${ARGN}: the refusal changed the files.\nBefore:\n${before}After:\n${after}")
  endif()
endfunction()

# Makes the FIFO fifo, runs the command after why and expects a refusal matching why within 30 s (a
# tool that opened the FIFO would wait on it), with the file kept unchanged. Both lie in a folder of
# their own: a FIFO among the files of DIR would hold up the snapshots.
function(expect_refusal_with_fifo fifo kept why)
  execute_process(COMMAND mkfifo ${fifo})
  file(SHA256 ${kept} before)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 30)
  file(SHA256 ${kept} after)
  file(REMOVE ${fifo})
  if(rc EQUAL 0 OR NOT err MATCHES "${why}" OR NOT before STREQUAL after)
    message(FATAL_ERROR "${ARGN}: with the FIFO ${fifo}, want a refusal matching '${why}' and ${kept} as it was; "
                        "got exit '${rc}'; stderr: ${err}")
  endif()
endfunction()
