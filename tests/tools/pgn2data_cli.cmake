# Test script: vireo_pgn2data on the fixture games writes the same bytes on every run and reports what
# it read; an append adds to a file of records; and whatever would destroy or corrupt a file -- the
# output given as an input, a missing input, a compressed or binary input, a file that is not whole
# records, a data generator's file, a second writer, a failed write, a bad flag -- is refused with a
# message and a non-zero exit, every file left as it was.
# Arguments: -DPGN2DATA=<vireo_pgn2data> -DGAMES=<tests/data/pgn> -DRECORDS=<a file of records>
#            -DDIR=<scratch directory>
cmake_policy(VERSION 3.20)
string(RANDOM LENGTH 10 tag)
set(DIR ${DIR}/${tag})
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

# The standard games cut in the middle of the last one: reported, the whole games still converted.
file(READ ${GAMES}/standard.pgn text)
string(LENGTH "${text}" length)
math(EXPR half "${length} - 2000")
string(SUBSTRING "${text}" 0 ${half} cut)
file(WRITE ${DIR}/cut.pgn "${cut}")
execute_process(COMMAND ${PGN2DATA} --out ${DIR}/cut.bin ${DIR}/cut.pgn ${GAMES}/chess960.pgn
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT err MATCHES "cut.pgn:[0-9]+: game skipped, truncated")
  message(FATAL_ERROR "exit '${rc}'; stderr: ${err}")
endif()
if(NOT out MATCHES "2 inputs, 24 games read, 23 used, 1 skipped" OR NOT out MATCHES "truncated 1")
  message(FATAL_ERROR "unexpected summary: ${out}")
endif()

# An append adds the records of its games behind those already there.
file(COPY_FILE ${DIR}/a.bin ${DIR}/appended.bin)
execute_process(COMMAND ${PGN2DATA} --append --out ${DIR}/appended.bin ${GAMES}/chess960.pgn
  RESULT_VARIABLE rc OUTPUT_VARIABLE out TIMEOUT 60)
execute_process(COMMAND ${PGN2DATA} --out ${DIR}/chess960.bin ${GAMES}/chess960.pgn RESULT_VARIABLE rc2 TIMEOUT 60)
file(SIZE ${DIR}/appended.bin appended)
file(SIZE ${DIR}/chess960.bin more)
math(EXPR want "${size} + ${more}")
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT appended EQUAL want OR NOT out MATCHES "records appended to")
  message(FATAL_ERROR "an append gave ${appended} bytes, want ${want}: exit '${rc}', ${out}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/refusal_checks.cmake)

file(ARCHIVE_CREATE OUTPUT ${DIR}/games.pgn.gz PATHS ${GAMES}/standard.pgn FORMAT raw COMPRESSION GZip)
file(ARCHIVE_CREATE OUTPUT ${DIR}/games.pgn.bz2 PATHS ${GAMES}/standard.pgn FORMAT raw COMPRESSION BZip2)
file(COPY_FILE ${RECORDS} ${DIR}/records.pgn)
file(WRITE ${DIR}/ragged.bin "0123456789abcdef0123456789abcdef0")
file(COPY_FILE ${DIR}/a.bin ${DIR}/generated.bin)
file(WRITE ${DIR}/generated.bin.games "0 10 1\n")
set(run ${PGN2DATA})
foreach(case
    "is both an input and the output=>--out;${DIR}/a.bin;${DIR}/a.bin"
    "is both an input and the output=>--append;--out;${DIR}/a.bin;${GAMES}/standard.pgn;${DIR}/a.bin"
    "cannot read .*missing.pgn.*nothing written=>--out;${DIR}/a.bin;${GAMES}/standard.pgn;${DIR}/missing.pgn"
    "games.pgn.gz is gzip-compressed=>--out;${DIR}/a.bin;${DIR}/games.pgn.gz"
    "games.pgn.bz2 is bzip2-compressed=>--out;${DIR}/a.bin;${GAMES}/standard.pgn;${DIR}/games.pgn.bz2"
    "records.pgn is binary data=>--append;--out;${DIR}/a.bin;${DIR}/records.pgn"
    "ragged.bin holds 33 bytes, not a whole number=>--append;--out;${DIR}/ragged.bin;${GAMES}/standard.pgn"
    "generated.bin belongs to a data generator's run=>--append;--out;${DIR}/generated.bin;${GAMES}/standard.pgn"
    "generated.bin belongs to a data generator's run=>--out;${DIR}/generated.bin;${GAMES}/standard.pgn"
    "--min-pieces: \"abc\" is not a whole number=>--min-pieces;abc;--out;${DIR}/a.bin;${GAMES}/standard.pgn"
    "--min-pieces: \"99\"=>--min-pieces;99;--out;${DIR}/a.bin;${GAMES}/standard.pgn"
    "--out needs a value=>${GAMES}/standard.pgn;--out")
  string(REPLACE "=>" ";" parts "${case}")
  list(POP_FRONT parts why)
  expect_refusal("${why}" ${PGN2DATA} ${parts})
endforeach()

# A write that fails for want of room (a file-size limit here) leaves the file it was writing as it
# was: an append is cut back, a new output never replaces the old one.
foreach(mode "--append" "")
  expect_refusal("writing .*a.bin.* failed after [0-9]+ records"
                 sh -c "ulimit -f 20 && exec '${PGN2DATA}' ${mode} --out '${DIR}/a.bin' '${GAMES}/standard.pgn'")
endforeach()

# A second writer of the same file waits for nobody: while one append reads its (slow) input, another
# is refused.
execute_process(COMMAND sh -c "(sleep 3 && cat '${GAMES}/standard.pgn') 2>/dev/null | '${PGN2DATA}' --append \
--out '${DIR}/appended.bin' - >/dev/null 2>&1 & echo $! > '${DIR}/first.pid'")
execute_process(COMMAND sleep 1)
execute_process(COMMAND ${PGN2DATA} --append --out ${DIR}/appended.bin ${GAMES}/chess960.pgn
  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
if(rc EQUAL 0 OR NOT err MATCHES "appended.bin is being written by another run")
  message(FATAL_ERROR "a second append while one runs: exit '${rc}'; stderr: ${err}")
endif()
execute_process(COMMAND sh -c "while kill -0 $(cat '${DIR}/first.pid') 2>/dev/null; do sleep 0.1; done")
file(REMOVE_RECURSE ${DIR})
