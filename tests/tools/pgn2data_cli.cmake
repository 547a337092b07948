# Test script: vireo_pgn2data on the fixture games writes the same bytes on every run, reports what it
# read, and goes on past a truncated copy and a missing file with a message for each.
# Arguments: -DPGN2DATA=<vireo_pgn2data> -DGAMES=<tests/data/pgn> -DDIR=<scratch directory>
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(inputs ${GAMES}/standard.pgn ${GAMES}/chess960.pgn)
foreach(run a b)
  execute_process(COMMAND ${PGN2DATA} --out ${DIR}/${run}.bin ${inputs}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out_${run} ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run}: exit code '${rc}'; stdout: ${out_${run}}; stderr: ${err}")
  endif()
  file(SHA256 ${DIR}/${run}.bin sum_${run})
endforeach()
if(NOT sum_a STREQUAL sum_b)
  message(FATAL_ERROR "two runs on the same games wrote different bytes")
endif()
if(NOT out_a MATCHES "24 games read, 24 used, 0 skipped" OR NOT out_a MATCHES "([0-9]+) records written")
  message(FATAL_ERROR "unexpected summary: ${out_a}")
endif()
set(records ${CMAKE_MATCH_1})
file(SIZE ${DIR}/a.bin size)
math(EXPR want "${records} * 32")
if(records EQUAL 0 OR NOT size EQUAL want)
  message(FATAL_ERROR "${size} bytes written for ${records} records")
endif()

# The standard games cut in the middle of the last one, and a file that is not there: both are reported,
# the whole games are still converted, and the missing input sets the exit code.
file(READ ${GAMES}/standard.pgn text)
string(LENGTH "${text}" length)
math(EXPR half "${length} - 2000")
string(SUBSTRING "${text}" 0 ${half} cut)
file(WRITE ${DIR}/cut.pgn "${cut}")
execute_process(COMMAND ${PGN2DATA} --out ${DIR}/cut.bin ${DIR}/cut.pgn ${DIR}/missing.pgn ${GAMES}/chess960.pgn
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(rc EQUAL 0 OR NOT err MATCHES "cannot read .*missing.pgn" OR NOT err MATCHES "cut.pgn:[0-9]+: game skipped, truncated")
  message(FATAL_ERROR "exit '${rc}'; stderr: ${err}")
endif()
if(NOT out MATCHES "3 inputs \\(1 unreadable\\), 24 games read, 23 used, 1 skipped" OR NOT out MATCHES "truncated 1")
  message(FATAL_ERROR "unexpected summary: ${out}")
endif()
