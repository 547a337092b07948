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

# Whatever lies beforehand under a name the temporary file of a new output might take (here a link
# where a process number would put it, the shell's exec keeping that number) is never followed.
file(WRITE ${DIR}/victim.txt "precious text")
execute_process(COMMAND sh -c "ln -s victim.txt '${DIR}/linked.bin.part-'$$ && exec '${PGN2DATA}' \
--out '${DIR}/linked.bin' '${GAMES}/standard.pgn'" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
file(READ ${DIR}/victim.txt victim)
file(GLOB links ${DIR}/linked.bin.part-*)
if(NOT rc EQUAL 0 OR NOT victim STREQUAL "precious text" OR IS_SYMLINK ${DIR}/linked.bin)
  message(FATAL_ERROR "a link under the temporary name: exit '${rc}', victim.txt holds '${victim}'; ${out}${err}")
endif()
file(REMOVE ${DIR}/victim.txt ${DIR}/linked.bin ${links})

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/refusal_checks.cmake)

file(ARCHIVE_CREATE OUTPUT ${DIR}/games.pgn.gz PATHS ${GAMES}/standard.pgn FORMAT raw COMPRESSION GZip)
file(ARCHIVE_CREATE OUTPUT ${DIR}/games.pgn.bz2 PATHS ${GAMES}/standard.pgn FORMAT raw COMPRESSION BZip2)
file(COPY_FILE ${RECORDS} ${DIR}/records.pgn)
file(COPY_FILE ${RECORDS} ${DIR}/ragged.bin)
file(APPEND ${DIR}/ragged.bin "0")
file(COPY_FILE ${DIR}/a.bin ${DIR}/generated.bin)
file(WRITE ${DIR}/generated.bin.games "0 10 1\n")
# A link to a generator's file is that file, and a text that happens to be a whole number of records
# long is no file of records, to add to or to replace.
file(CREATE_LINK ${DIR}/generated.bin ${DIR}/link.bin SYMBOLIC)
# A hard link names no log beside it, and its generator's resume would cut the appended records away.
file(CREATE_LINK ${DIR}/generated.bin ${DIR}/hard.bin)
file(READ ${GAMES}/standard.pgn text)
string(LENGTH "${text}" length)
math(EXPR pad "(32 - ${length} % 32) % 32")
string(REPEAT " " ${pad} spaces)
file(WRITE ${DIR}/games.pgn "${text}${spaces}")
file(WRITE ${DIR}/empty.pgn "")
# One input under two names: a hard link, and standard input read from it.
file(COPY_FILE ${GAMES}/standard.pgn ${DIR}/twice.pgn)
file(CREATE_LINK ${DIR}/twice.pgn ${DIR}/twice-link.pgn)
set(run ${PGN2DATA})
foreach(case
    "is both an input and the output=>--out;${DIR}/a.bin;${DIR}/a.bin"
    "is both an input and the output=>--append;--out;${DIR}/a.bin;${GAMES}/standard.pgn;${DIR}/a.bin"
    "cannot read .*missing.pgn.*nothing written=>--out;${DIR}/a.bin;${GAMES}/standard.pgn;${DIR}/missing.pgn"
    "games.pgn.gz is gzip-compressed=>--out;${DIR}/a.bin;${DIR}/games.pgn.gz"
    "games.pgn.bz2 is bzip2-compressed=>--out;${DIR}/a.bin;${GAMES}/standard.pgn;${DIR}/games.pgn.bz2"
    "records.pgn is binary data=>--append;--out;${DIR}/a.bin;${DIR}/records.pgn"
    "ragged.bin holds [0-9]+ bytes, not a whole number=>--append;--out;${DIR}/ragged.bin;${GAMES}/standard.pgn"
    "generated.bin belongs to a data generator's run=>--append;--out;${DIR}/generated.bin;${GAMES}/standard.pgn"
    "generated.bin belongs to a data generator's run=>--out;${DIR}/generated.bin;${GAMES}/standard.pgn"
    "--min-pieces: \"abc\" is not a whole number=>--min-pieces;abc;--out;${DIR}/a.bin;${GAMES}/standard.pgn"
    "--min-pieces: \"99\"=>--min-pieces;99;--out;${DIR}/a.bin;${GAMES}/standard.pgn"
    "--out needs a value=>${GAMES}/standard.pgn;--out"
    # a flag given twice (a script's own after the user's) would have the last one win unseen
    "--out given twice=>--out;${DIR}/a.bin;${GAMES}/standard.pgn;--out;${DIR}/c.bin"
    "--append given twice=>--append;--out;${DIR}/a.bin;--append;${GAMES}/standard.pgn"
    "--min-pieces given twice=>--min-pieces;4;--out;${DIR}/a.bin;--min-pieces;6;${GAMES}/standard.pgn"
    "generated.bin belongs to a data generator's run=>--out;${DIR}/link.bin;${GAMES}/standard.pgn"
    "generated.bin belongs to a data generator's run=>--append;--out;${DIR}/link.bin;${GAMES}/standard.pgn"
    "hard.bin has 2 names .hard links.=>--append;--out;${DIR}/hard.bin;${GAMES}/standard.pgn"
    "games.pgn is not a file of training records=>--append;--out;${DIR}/games.pgn;${GAMES}/chess960.pgn"
    "games.pgn is not a file of training records=>--out;${DIR}/games.pgn;${GAMES}/chess960.pgn"
    # inputs that give no record (an empty file, a text that is no PGN) would replace the file by nothing
    "no game of the inputs gave a record=>--out;${DIR}/a.bin;${DIR}/empty.pgn"
    "no game of the inputs gave a record=>--out;${DIR}/a.bin;${GAMES}/README.md"
    "no game of the inputs gave a record=>--append;--out;${DIR}/a.bin;${GAMES}/README.md"
    # one input given twice would write its games twice
    "standard.pgn is given twice=>--out;${DIR}/a.bin;${GAMES}/standard.pgn;${GAMES}/chess960.pgn;${GAMES}/../pgn/standard.pgn"
    "twice-link.pgn is given twice=>--out;${DIR}/a.bin;${DIR}/twice.pgn;${GAMES}/chess960.pgn;${DIR}/twice-link.pgn"
    "twice-link.pgn is given twice=>--append;--out;${DIR}/a.bin;${DIR}/twice.pgn;${DIR}/twice-link.pgn")
  string(REPLACE "=>" ";" parts "${case}")
  list(POP_FRONT parts why)
  expect_refusal("${why}" ${PGN2DATA} ${parts})
endforeach()

# Standard output sent into the output or an input would put the report among its bytes.
foreach(args "--append --out '${DIR}/a.bin' '${GAMES}/standard.pgn' >> '${DIR}/a.bin'"
             "--out '${DIR}/a.bin' '${GAMES}/standard.pgn' >> '${DIR}/a.bin'"
             "--out '${DIR}/x.bin' '${DIR}/twice.pgn' >> '${DIR}/twice-link.pgn'")
  expect_refusal("standard output is .*, a file of this run" sh -c "exec '${PGN2DATA}' ${args}")
endforeach()

# Standard input read from the output is the output, and standard input read from an input (before or
# after it on the command line, or by another name) is that input given twice.
expect_refusal("standard input is the output" sh -c "exec '${PGN2DATA}' --out '${DIR}/games.pgn' - < '${DIR}/games.pgn'")
foreach(order "'${DIR}/twice.pgn' -" "- '${DIR}/twice-link.pgn'")
  expect_refusal("twice.*pgn is given twice .standard input reads it too"
                 sh -c "exec '${PGN2DATA}' --out '${DIR}/a.bin' ${order} < '${DIR}/twice.pgn'")
endforeach()

# A FIFO is read once, by the conversion: no test of it beforehand takes its writer's first reader.
file(MAKE_DIRECTORY ${DIR}/fifo)
execute_process(COMMAND sh -c "mkfifo '${DIR}/fifo/games' || exit 1; (cat '${GAMES}/standard.pgn' > '${DIR}/fifo/games'; \
echo $? > '${DIR}/fifo/writer') >/dev/null 2>&1 & exec '${PGN2DATA}' --out '${DIR}/fifo.bin' '${DIR}/fifo/games'"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
# A writer that still waits for its reader (a converter that never opened the FIFO) is let go.
execute_process(COMMAND sh -c "[ -s '${DIR}/fifo/writer' ] || timeout 5 cat '${DIR}/fifo/games' > /dev/null" TIMEOUT 10)
execute_process(COMMAND sh -c "while [ ! -s '${DIR}/fifo/writer' ]; do sleep 0.1; done; cat '${DIR}/fifo/writer'"
  OUTPUT_VARIABLE writer TIMEOUT 30)
file(REMOVE_RECURSE ${DIR}/fifo)
file(REMOVE ${DIR}/fifo.bin)
if(NOT rc EQUAL 0 OR NOT out MATCHES "12 games read, 12 used" OR NOT writer MATCHES "^0")
  message(FATAL_ERROR "a FIFO as input: exit '${rc}', writer's exit '${writer}'; ${out}${err}")
endif()

# A note of an append cut short that is no file (a FIFO would hold the append until a writer comes) is
# refused, the file left as it was.
file(MAKE_DIRECTORY ${DIR}/marker)
file(COPY_FILE ${DIR}/a.bin ${DIR}/marker/a.bin)
expect_refusal_with_fifo(${DIR}/marker/a.bin.appending ${DIR}/marker/a.bin "a.bin.appending is not a regular file"
                         ${PGN2DATA} --append --out ${DIR}/marker/a.bin ${GAMES}/chess960.pgn)
file(REMOVE_RECURSE ${DIR}/marker)

# Waits until the shell test condition holds, for a run in the background to reach a point: never a
# fixed pause, which a loaded machine (a sanitizer build beside a full suite) can outlast before the
# program has even started.
function(wait_until condition what)
  execute_process(COMMAND sh -c "i=0; until ${condition}; do i=$((i+1)); [ $i -gt 1200 ] && exit 1; sleep 0.05; done"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "not seen within a minute: ${what}")
  endif()
endfunction()

# A stop (SIGTERM, SIGINT, a closed terminal) while an input is still being read takes back the
# records already appended and leaves no temporary file, however idle the input.
foreach(stop "--append TERM" "--append INT" "--append HUP" "TERM")
  string(REGEX MATCH "[A-Z]+$" sig "${stop}")
  string(REGEX REPLACE " ?[A-Z]+$" "" mode "${stop}")
  snapshot(before)
  file(SIZE ${DIR}/a.bin start)
  execute_process(COMMAND sh -c "(cat '${GAMES}/standard.pgn'; sleep 20) 2>/dev/null | '${PGN2DATA}' ${mode} \
--out '${DIR}/a.bin' - > '${DIR}/stopped.log' 2>&1 & echo $! > '${DIR}/stopped.pid'")
  file(READ ${DIR}/stopped.pid pid)
  string(STRIP "${pid}" pid)
  file(REMOVE ${DIR}/stopped.pid)
  # Records of the first input are written before the stop (the signals are caught by then).
  if(mode STREQUAL "--append")
    wait_until("[ $(wc -c < '${DIR}/a.bin') -gt ${start} ]" "SIG${sig} ${mode}: the records appended to a.bin")
  else()
    wait_until("[ -s \"$(ls '${DIR}'/a.bin.part-${pid}-* 2>/dev/null)\" ]" "SIG${sig}: the records written to a.bin.part-${pid}-*")
  endif()
  # Its last line, written once the files are as they will stay, says that it has ended.
  execute_process(COMMAND sh -c "kill -${sig} ${pid}; for i in $(seq 300); do grep -q 'no records written' \
'${DIR}/stopped.log' && exit 0; sleep 0.1; done; kill -KILL ${pid}; exit 1" RESULT_VARIABLE stopped)
  file(READ ${DIR}/stopped.log said)
  file(REMOVE ${DIR}/stopped.log)
  snapshot(after)
  if(NOT stopped EQUAL 0 OR NOT before STREQUAL after)
    message(FATAL_ERROR "SIG${sig} ${mode}: not ended within 30 s (${stopped}) or the files changed; ${said}\n"
                        "Before:\n${before}After:\n${after}")
  endif()
endforeach()

# An append that a kill cut short (no handler runs for SIGKILL) is taken back by the next append to the
# file, which then holds the old records and the new ones once. Records that another program added
# after the kill are not the append's to take back: the next append is refused instead.
foreach(after_kill "nothing" "records")
  file(COPY_FILE ${DIR}/a.bin ${DIR}/killed.bin)
  file(SIZE ${DIR}/killed.bin start)
  execute_process(COMMAND sh -c "(cat '${GAMES}/standard.pgn'; sleep 20) 2>/dev/null | '${PGN2DATA}' --append \
--out '${DIR}/killed.bin' - > /dev/null 2>&1 & echo $! > '${DIR}/killed.pid'")
  file(READ ${DIR}/killed.pid pid)
  string(STRIP "${pid}" pid)
  file(REMOVE ${DIR}/killed.pid)
  wait_until("[ $(wc -c < '${DIR}/killed.bin') -gt ${start} ]" "the records appended to killed.bin before its kill")
  # kill returns before the process has died and let go of its lock; the next append must not meet it.
  execute_process(COMMAND kill -KILL ${pid})
  wait_until("! kill -0 ${pid} 2>/dev/null" "the killed append gone")
  file(SIZE ${DIR}/killed.bin cut)
  if(after_kill STREQUAL "records")
    execute_process(COMMAND sh -c "head -c 320 '${DIR}/a.bin' >> '${DIR}/killed.bin'")
    expect_refusal("killed.bin holds [0-9]+ bytes, more than the append cut short had written"
                   ${PGN2DATA} --append --out ${DIR}/killed.bin ${GAMES}/chess960.pgn)
  else()
    execute_process(COMMAND ${PGN2DATA} --append --out ${DIR}/killed.bin ${GAMES}/chess960.pgn
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    file(SIZE ${DIR}/killed.bin after)
    math(EXPR want "${size} + ${more}")
    if(NOT rc EQUAL 0 OR NOT out MATCHES "bytes of an append that was cut short taken back" OR NOT after EQUAL want
       OR EXISTS ${DIR}/killed.bin.appending OR cut EQUAL size)
      message(FATAL_ERROR "after a killed append of ${cut} bytes: exit '${rc}', ${after} bytes, want ${want}; ${out}${err}")
    endif()
  endif()
  file(REMOVE ${DIR}/killed.bin ${DIR}/killed.bin.appending)
endforeach()

# A write that fails for want of room (a file-size limit here) leaves the file it was writing as it
# was: an append is cut back, a new output never replaces the old one.
foreach(mode "--append" "")
  expect_refusal("writing .*a.bin.* failed after [0-9]+ records"
                 sh -c "ulimit -f 20 && exec '${PGN2DATA}' ${mode} --out '${DIR}/a.bin' '${GAMES}/standard.pgn'")
endforeach()
# Under a limit of nothing, not even the append's note goes in: a message, no note left to block the
# next append, and a file the append made (new.bin) taken back: every file as it was.
foreach(out a.bin new.bin)
  expect_refusal("cannot write .*${out}.appending: File too large"
                 sh -c "ulimit -f 0 && exec '${PGN2DATA}' --append --out '${DIR}/${out}' '${GAMES}/standard.pgn'")
endforeach()

# A second writer of the same file waits for nobody: while one append, or one new output of a file
# that exists, waits for its input, an append to the file is refused; the new output would take away
# what it appended. A new output of a file that does not exist makes nothing under its name before its
# rename: an append meanwhile makes the file, and the new output then leaves it as the append left it.
# The input comes only once the second has been tried.
foreach(first "--append;appended.bin;appended.bin.appending;refused" ";a.bin;a.bin.part-*;refused"
              ";fresh.bin;fresh.bin.part-*;appended")
  list(GET first 0 mode)
  list(GET first 1 name)
  list(GET first 2 sign)
  list(GET first 3 second)
  file(REMOVE ${DIR}/gate)
  execute_process(COMMAND sh -c "{ (while [ ! -e '${DIR}/gate' ]; do sleep 0.05; done; cat '${GAMES}/standard.pgn') \
| '${PGN2DATA}' ${mode} --out '${DIR}/${name}' - >'${DIR}/first.log' 2>&1; echo $? > '${DIR}/first.rc'; } \
>/dev/null 2>&1 &")
  # The note of an append is made once its lock is held, and the temporary file of a new output once it
  # holds the file it replaces; the new output of a file that does not exist makes no such file.
  wait_until("ls '${DIR}'/${sign} >/dev/null 2>&1" "${sign}, made by the first writer")
  if(EXISTS ${DIR}/fresh.bin)
    message(FATAL_ERROR "fresh.bin made before the rename of the new output")
  endif()
  execute_process(COMMAND ${PGN2DATA} --append --out ${DIR}/${name} ${GAMES}/chess960.pgn
    RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
  file(WRITE ${DIR}/gate "")
  wait_until("[ -s '${DIR}/first.rc' ]" "the end of the first writer of ${name}")
  file(READ ${DIR}/first.rc first_rc)
  file(READ ${DIR}/first.log first_log)
  file(REMOVE ${DIR}/first.rc ${DIR}/first.log)
  if(second STREQUAL "refused" AND (rc EQUAL 0 OR NOT err MATCHES "${name} is being written by another run"
                                    OR NOT first_rc MATCHES "^0"))
    message(FATAL_ERROR "an append while ${name} is written: exit '${rc}'; stderr: ${err}; first: ${first_log}")
  endif()
  if(second STREQUAL "appended" AND (NOT rc EQUAL 0 OR NOT first_rc MATCHES "^1"
                                     OR NOT first_log MATCHES "fresh.bin was made by another program"))
    message(FATAL_ERROR "an append while fresh.bin is first written: exit '${rc}', ${err}; first: ${first_log}")
  endif()
endforeach()
file(GLOB left ${DIR}/*.part-*)
file(SIZE ${DIR}/a.bin written)
file(SIZE ${DIR}/fresh.bin appended)
math(EXPR want "${size} - ${more}")  # the records of the standard games alone
if(NOT written EQUAL want OR NOT appended EQUAL more OR left)
  message(FATAL_ERROR "the new output holds ${written} bytes, want ${want}; the append to fresh.bin ${appended}, "
                      "want ${more}; temporary files left: ${left}")
endif()

# A new output cut short by a kill that no program can catch leaves only its temporary file: nothing
# under the name of a file that did not exist. The FIFO has no writer, so the run waits on it.
file(MAKE_DIRECTORY ${DIR}/killed)
execute_process(COMMAND sh -c "mkfifo '${DIR}/killed/games' && { '${PGN2DATA}' --out '${DIR}/killed/new.bin' \
'${DIR}/killed/games' >/dev/null 2>&1 & echo $! > '${DIR}/killed/pid'; }")
wait_until("ls '${DIR}'/killed/new.bin.part-* >/dev/null 2>&1" "the temporary file of killed/new.bin")
file(READ ${DIR}/killed/pid pid)
string(STRIP "${pid}" pid)
# The pause lets the run go on from its temporary file to the FIFO it waits on.
execute_process(COMMAND sh -c "sleep 0.3; kill -KILL ${pid}; while kill -0 ${pid} 2>/dev/null; do sleep 0.05; done")
file(GLOB left ${DIR}/killed/new.bin.part-*)
if(EXISTS ${DIR}/killed/new.bin OR NOT left)
  message(FATAL_ERROR "after a kill: new.bin there ('${left}' beside it)")
endif()
file(REMOVE_RECURSE ${DIR})
