# Test script: a data-generator run that is stopped and started again with the same arguments writes
# the very bytes of a run that was never stopped: whether it stopped cleanly after a number of games,
# was stopped by SIGTERM or killed at some moment in the middle of one, or left behind the remains
# a kill can leave (stray bytes, part of a record, a whole game whose log line never came), or a write
# failed for want of room. And a file written by the generator of commit b5ae6c1 resumes as it would
# have resumed itself.
# Arguments: -DDATAGEN=<vireo_datagen> -DFIXTURES=<tests/data/datagen> -DDIR=<scratch directory>
# Each run works in a folder of its own, so that two suites run from one build never share one.
cmake_policy(VERSION 3.20)
string(RANDOM LENGTH 10 tag)
set(DIR ${DIR}/${tag})
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
# At 5000 nodes the engine reads its clock every few nodes, so a search that depends on what the
# worker's engine searched before shows.
set(common --workers 1 --nodes 5000 --seed 11)
string(REPLACE ";" " " common_words "${common}")

function(generate out games)
  execute_process(COMMAND ${DATAGEN} ${common} --games ${games} --out ${out} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${out} (${games} games): exit code '${rc}'; stdout: ${stdout}; stderr: ${stderr}")
  endif()
endfunction()

function(expect_whole run)
  file(SHA256 ${DIR}/${run}.bin sum)
  if(NOT sum STREQUAL whole_sum)
    file(READ ${DIR}/${run}.bin.games log)
    message(FATAL_ERROR "the ${run} and restarted run wrote other records than the whole run.\n"
      "Games (index, records, result) of the whole run:\n${whole_log}of the ${run} one:\n${log}")
  endif()
endfunction()

generate(${DIR}/whole.bin 6)
file(READ ${DIR}/whole.bin.games whole_log)
file(SHA256 ${DIR}/whole.bin whole_sum)

# Stopped after the first game, then the other five.
generate(${DIR}/stopped.bin 1)
generate(${DIR}/stopped.bin 6)
expect_whole(stopped)

# Killed after a second and a half, wherever it was, then finished.
execute_process(COMMAND ${DATAGEN} ${common} --games 6 --out ${DIR}/killed.bin TIMEOUT 1.5
  OUTPUT_QUIET ERROR_QUIET)
generate(${DIR}/killed.bin 6)
expect_whole(killed)

# Stopped by SIGTERM in the middle of a game: it ends cleanly, keeps only whole games and resumes. A
# stop before the games asked for are played is no success for the script that waits on it (exit 3);
# a run until stopped, without --games, has done what it was asked (exit 0).
foreach(case "term=>--games 6=>3" "until=>=>0")
  string(REPLACE "=>" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 games)
  list(GET parts 2 want)
  execute_process(COMMAND sh -c "'${DATAGEN}' ${common_words} ${games} --out '${DIR}/${name}.bin' \
> '${DIR}/${name}.out' 2>&1 & pid=$!; sleep 0.7; kill -TERM $pid; wait $pid"
    RESULT_VARIABLE rc TIMEOUT 60)
  file(READ ${DIR}/${name}.out said)
  if(NOT rc EQUAL want OR (want EQUAL 3 AND NOT said MATCHES "stopped before the 6 games asked for"))
    message(FATAL_ERROR "a run (${games}) stopped by SIGTERM ended with '${rc}', want ${want}; it said: ${said}")
  endif()
endforeach()
generate(${DIR}/term.bin 6)
expect_whole(term)

# What a kill can leave after the first game's log line -- stray bytes, a record and a half, the whole
# second game -- is cut, and the run plays on.
string(REGEX MATCH "^0 ([0-9]+) [^\n]*\n1 ([0-9]+) " lines "${whole_log}")
math(EXPR first_bytes "${CMAKE_MATCH_1} * 32")
math(EXPR second_bytes "${CMAKE_MATCH_2} * 32")
math(EXPR second_from "${first_bytes} + 1")
string(REGEX MATCH "^[^\n]*\n" first_line "${whole_log}")
# A log line cut short by the kill goes with them.
foreach(tail "stray=>printf 'abcde'=>" "part=>head -c 48 '${DIR}/whole.bin'=>"
             "game=>tail -c +${second_from} '${DIR}/whole.bin' | head -c ${second_bytes}=>"
             "torn=>tail -c +${second_from} '${DIR}/whole.bin' | head -c ${second_bytes}=>1 12")
  string(REPLACE "=>" ";" parts "${tail}")
  list(GET parts 0 name)
  list(GET parts 1 command)
  list(GET parts 2 torn_line)
  execute_process(COMMAND sh -c "head -c ${first_bytes} '${DIR}/whole.bin' > '${DIR}/${name}.bin' && ${command} >> '${DIR}/${name}.bin'")
  file(WRITE ${DIR}/${name}.bin.games "${first_line}${torn_line}")
  file(COPY_FILE ${DIR}/whole.bin.runs ${DIR}/${name}.bin.runs)
  # Two games are enough to see the second written where it belongs.
  generate(${DIR}/${name}.bin 2)
  math(EXPR two_games "${first_bytes} + ${second_bytes}")
  file(READ ${DIR}/whole.bin want LIMIT ${two_games} HEX)
  file(READ ${DIR}/${name}.bin got HEX)
  if(NOT got STREQUAL want)
    file(READ ${DIR}/${name}.bin.games log)
    message(FATAL_ERROR "the ${name} run did not resume to the bytes of the first two games of the whole run.\n"
      "Games of the whole run:\n${whole_log}of the ${name} one:\n${log}")
  endif()
endforeach()

# A write that fails for want of room (a file-size limit here) is cut back out, the run ends with a
# message, and the next run goes on from the games on disk.
execute_process(COMMAND sh -c "ulimit -f 12 && exec '${DATAGEN}' ${common_words} --games 6 --out '${DIR}/full.bin'"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
file(READ ${DIR}/full.bin.games log)
string(REGEX MATCHALL "[0-9]+ ([0-9]+) -?[01]\n" lines "${log}")
set(records 0)
foreach(line ${lines})
  string(REGEX MATCH " ([0-9]+) " n "${line}")
  math(EXPR records "${records} + ${CMAKE_MATCH_1}")
endforeach()
file(SIZE ${DIR}/full.bin size)
math(EXPR want "${records} * 32")
if(rc EQUAL 0 OR NOT err MATCHES "writing .*full.bin failed" OR NOT size EQUAL want)
  message(FATAL_ERROR "a failed write: exit '${rc}', ${size} bytes for ${records} logged records; stderr: ${err}")
endif()
generate(${DIR}/full.bin 6)
expect_whole(full)
# The limit reached by the sitting's line in <out>.runs: a write error as well, with the torn line
# taken back, never a kill.
execute_process(COMMAND ${DATAGEN} --workers 1 --nodes 300 --seed 11 --games 1 --out ${DIR}/limit.bin
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
file(READ ${DIR}/limit.bin.runs runs_before)
string(LENGTH "${runs_before}" size)
math(EXPR limit "${size} + 20")
execute_process(COMMAND prlimit --fsize=${limit} ${DATAGEN} --workers 1 --nodes 300 --seed 11 --games 2
  --out ${DIR}/limit.bin RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
file(READ ${DIR}/limit.bin.runs runs_after)
if(NOT rc STREQUAL "1" OR NOT err MATCHES "cannot write .*limit.bin.runs: File too large" OR
   NOT runs_after STREQUAL runs_before)
  message(FATAL_ERROR "the sitting list past a size limit: exit '${rc}', stderr: ${err}\n"
                      "list before:\n${runs_before}after:\n${runs_after}")
endif()

# A weakened engine draws its moves at random: each game's draws come from the seed and the game's
# index, so a sitting stopped after three games and resumed writes the unbroken run's bytes too, with
# the engine's own seed option given or not.
foreach(given "" "--option;Skill Seed=77")
  set(weak --workers 1 --nodes 300 --seed 5 --option "Skill Level=5" ${given})
  foreach(run skill_whole skill_split)
    file(REMOVE ${DIR}/${run}.bin ${DIR}/${run}.bin.games ${DIR}/${run}.bin.runs)
  endforeach()
  foreach(step "skill_whole 6" "skill_split 3" "skill_split 6")
    string(REPLACE " " ";" step "${step}")
    list(GET step 0 run)
    list(GET step 1 games)
    execute_process(COMMAND ${DATAGEN} ${weak} --games ${games} --out ${DIR}/${run}.bin
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${weak} --games ${games}: exit code '${rc}'; stderr: ${err}")
    endif()
  endforeach()
  file(SHA256 ${DIR}/skill_whole.bin whole)
  file(SHA256 ${DIR}/skill_split.bin split)
  if(NOT whole STREQUAL split)
    file(READ ${DIR}/skill_whole.bin.games a)
    file(READ ${DIR}/skill_split.bin.games b)
    message(FATAL_ERROR "${weak}: the resumed run wrote other games than the unbroken one:\n${a}then\n${b}")
  endif()
endforeach()

# A file of the generator of commit b5ae6c1 (three games, an option with a blank in its name) goes on
# with its own arguments as if it had never stopped.
foreach(ext "" ".games" ".runs")
  file(COPY_FILE ${FIXTURES}/earlier.bin${ext} ${DIR}/earlier.bin${ext})
endforeach()
set(earlier --workers 1 --nodes 300 --seed 3 --option "Use NNUE=false")
foreach(run earlier fresh)
  execute_process(COMMAND ${DATAGEN} ${earlier} --games 5 --out ${DIR}/${run}.bin
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${run}: exit code '${rc}'; stdout: ${out}; stderr: ${err}")
  endif()
  file(SHA256 ${DIR}/${run}.bin sum_${run})
endforeach()
if(NOT sum_earlier STREQUAL sum_fresh)
  message(FATAL_ERROR "the file of the earlier generator, resumed, differs from a run of five games")
endif()
file(REMOVE_RECURSE ${DIR})
