# Test script: a data-generator run that is stopped and started again with the same arguments writes
# the very bytes of a run that was never stopped, whether it stopped cleanly after a number of games
# or was killed at some moment in the middle of one.
# Arguments: -DDATAGEN=<vireo_datagen> -DDIR=<scratch directory>
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
# At 5000 nodes the engine reads its clock every few nodes, so a search that depends on what the
# worker's engine searched before shows.
set(common --workers 1 --nodes 5000 --seed 11)

function(generate out games)
  execute_process(COMMAND ${DATAGEN} ${common} --games ${games} --out ${out} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${out} (${games} games): exit code '${rc}'; stdout: ${stdout}; stderr: ${stderr}")
  endif()
endfunction()

generate(${DIR}/whole.bin 6)
# Stopped after the first game, then the other five.
generate(${DIR}/stopped.bin 1)
generate(${DIR}/stopped.bin 6)
# Killed after a second and a half, wherever it was, then finished.
execute_process(COMMAND ${DATAGEN} ${common} --games 6 --out ${DIR}/killed.bin TIMEOUT 1.5
  OUTPUT_QUIET ERROR_QUIET)
generate(${DIR}/killed.bin 6)

file(READ ${DIR}/whole.bin.games whole_log)
file(SHA256 ${DIR}/whole.bin whole_sum)
foreach(run stopped killed)
  file(READ ${DIR}/${run}.bin.games log)
  file(SHA256 ${DIR}/${run}.bin sum)
  if(NOT sum STREQUAL whole_sum)
    message(FATAL_ERROR "the ${run} and restarted run wrote other records than the whole run.\n"
      "Games (index, records, result) of the whole run:\n${whole_log}of the ${run} one:\n${log}")
  endif()
endforeach()
