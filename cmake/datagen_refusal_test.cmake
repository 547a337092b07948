# Test script: the data generator refuses, with one line naming the flag or file and the fault and a
# non-zero exit, whatever would lose or mix up data -- a bad flag, a file it has no log of, a damaged
# log, a file a second run is writing, a sitting that would play other games -- and leaves every file
# as it was. A run with a huge node budget stops at SIGTERM at once.
# Arguments: -DDATAGEN=<vireo_datagen> -DFIXTURES=<tests/data/datagen> -DDIR=<scratch directory>
cmake_policy(VERSION 3.20)
string(RANDOM LENGTH 10 tag)
set(DIR ${DIR}/${tag})
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(common --workers 1 --nodes 300 --seed 3 --option "Use NNUE=false")
set(common_words "--workers 1 --nodes 300 --seed 3 --option 'Use NNUE=false'")

include(${CMAKE_CURRENT_LIST_DIR}/refusal_checks.cmake)

# Every flag strictly: the whole word a number, within its range, and a value after every flag.
foreach(bad "--nodes|abc|--nodes: \"abc\" is not a whole number" "--nodes|99999999999|--nodes: \"99999999999\""
            "--nodes|0|--nodes: \"0\"" "--games|abc|--games: \"abc\"" "--games|-6|--games: \"-6\""
            "--seed|-1|--seed: \"-1\"" "--seed|1x|--seed: \"1x\"" "--workers|3000|--workers: \"3000\""
            "--workers|0|--workers: \"0\"" "--random-plies|41|--random-plies: \"41\"" "--hash|x1|--hash: \"x1\""
            "--opening-bound|-5|--opening-bound: \"-5\"" "--option|NoEquals|bad --option NoEquals"
            "--option|Threads=4|--option Threads=4: every engine searches with one thread"
            "--frobnicate|1|unknown flag --frobnicate" "--out|${DIR}/twice.bin|--out given twice"
            "--nodes|400|--nodes given twice")
  string(REPLACE "|" ";" parts "${bad}")
  list(GET parts 0 flag)
  list(GET parts 1 value)
  list(GET parts 2 why)
  expect_refusal("${why}" ${DATAGEN} ${common} --out ${DIR}/flags.bin ${flag} "${value}")
endforeach()
expect_refusal("--games needs a value" ${DATAGEN} ${common} --out ${DIR}/flags.bin --games)
# Tables that the machine cannot hold all at once (each is beyond it here too, so that no engine
# would ever take it).
expect_refusal("--hash 1048576 for each of 2 workers is 2097152 MiB, more than the machine's" ${DATAGEN} --workers 2
               --nodes 300 --seed 3 --hash 1048576 --out ${DIR}/flags.bin)
# A table that the engine cannot have (here for a limit on the process's memory): it would keep a
# smaller one and play other games than the arguments say. A build with AddressSanitizer cannot start
# under such a limit at all.
set(limited sh -c "ulimit -v 2000000 && exec '${DATAGEN}' --workers 1 --nodes 300 --seed 3 --hash 4096 \
--out '${DIR}/flags.bin'")
execute_process(COMMAND ${limited} RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
if(err MATCHES "AddressSanitizer")
  message(STATUS "the refusal of a table that cannot be had is not tried: AddressSanitizer needs more memory")
else()
  expect_refusal("the engine could not have a table of 4096 MiB" ${limited})
endif()
expect_refusal("--count: \"x\"" ${DATAGEN} --dump ${DIR}/flags.bin --count x)
expect_refusal("--dump takes --from and --count only, not --out" ${DATAGEN} --dump ${DIR}/flags.bin --out ${DIR}/x.bin)
expect_refusal("--from goes with --dump only" ${DATAGEN} ${common} --out ${DIR}/flags.bin --from 5)
if(EXISTS ${DIR}/flags.bin)
  message(FATAL_ERROR "a refused flag left an output file")
endif()

# A file the generator has no log of is someone's data.
file(WRITE ${DIR}/foreign.bin "0123456789abcdef0123456789abcdef")
expect_refusal("foreign.bin exists and has no log" ${DATAGEN} ${common} --out ${DIR}/foreign.bin)
# So is a sitting list beside a new run: its lines are no sittings of this run.
file(WRITE ${DIR}/notes.bin.runs "my notes about the runs of December\n")
expect_refusal("notes.bin.runs exists, but .*notes.bin has no log .*: the sitting list is not this run's" ${DATAGEN}
               ${common} --games 1 --out ${DIR}/notes.bin)
file(REMOVE ${DIR}/notes.bin.runs)

# A new run on a symbolic link would log beside the link, where nothing that writes the file under its
# own name (the converter's append) looks for a log; the generator's resume would cut those records.
file(WRITE ${DIR}/named.bin "")
file(CREATE_LINK named.bin ${DIR}/link.bin SYMBOLIC)
expect_refusal("link.bin is a symbolic link" ${DATAGEN} ${common} --games 1 --out ${DIR}/link.bin)
file(REMOVE ${DIR}/link.bin ${DIR}/named.bin)
# A log given as a link to a file still to be made: a refused sitting takes back the file it made
# through the link, and the user's link stays (it lies in a folder of its own: a dangling link would
# upset the snapshots).
file(MAKE_DIRECTORY ${DIR}/linked/logs)
file(CREATE_LINK logs/d.log ${DIR}/linked/d.bin.games SYMBOLIC)
execute_process(COMMAND ${DATAGEN} ${common} --games 1 --option "Use NNUE=maybe" --out ${DIR}/linked/d.bin
                RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 2 OR NOT IS_SYMLINK ${DIR}/linked/d.bin.games OR EXISTS ${DIR}/linked/logs/d.log
   OR EXISTS ${DIR}/linked/d.bin)
  file(GLOB_RECURSE left LIST_DIRECTORIES true ${DIR}/linked/*)
  message(FATAL_ERROR "a refused sitting with its log a link to a file still to be made: exit '${rc}', "
                      "left: ${left}; stderr: ${err}")
endif()
file(REMOVE_RECURSE ${DIR}/linked)
# Two of the run's own names that lead to one file (a link, a hard link) are refused before any lock, which
# the run would meet as its own and blame on another run; the files stay as they were.
foreach(case "runs|games|SYMBOLIC|the log .*d.bin.games and the sitting list .*d.bin.runs"
             "games|bin|SYMBOLIC|the output .*d.bin and the log .*d.bin.games"
             "runs|games|HARD|the log .*d.bin.games and the sitting list .*d.bin.runs")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 link)
  list(GET parts 1 target)
  list(GET parts 2 kind)
  list(GET parts 3 why)
  foreach(end target link)
    set(${end}_ext ".${${end}}")
    if(${end} STREQUAL "bin")
      set(${end}_ext "")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${DIR}/own)
  file(MAKE_DIRECTORY ${DIR}/own)
  file(WRITE ${DIR}/own/d.bin${target_ext} "")
  if(kind STREQUAL "HARD")
    file(CREATE_LINK ${DIR}/own/d.bin${target_ext} ${DIR}/own/d.bin${link_ext})
  else()
    file(CREATE_LINK d.bin${target_ext} ${DIR}/own/d.bin${link_ext} SYMBOLIC)
  endif()
  execute_process(COMMAND ${DATAGEN} ${common} --games 1 --out ${DIR}/own/d.bin RESULT_VARIABLE rc OUTPUT_QUIET
                  ERROR_VARIABLE err TIMEOUT 60)
  file(GLOB left ${DIR}/own/*)
  file(SIZE ${DIR}/own/d.bin${target_ext} size)
  list(LENGTH left count)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "${why} lead to one file" OR err MATCHES "another run" OR NOT count EQUAL 2
     OR NOT size EQUAL 0)
    message(FATAL_ERROR "d.bin${link_ext} a ${kind} link to d.bin${target_ext}: exit '${rc}', want 2 and '${why} "
                        "lead to one file'; left ${left} (${size} bytes); stderr: ${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR}/own)

# The earlier generator's file with its log damaged in turn: a malformed line, a huge index, a game
# logged twice, a log that lists more records than the file holds, and a tail longer than a game.
foreach(ext "" ".games" ".runs")
  file(COPY_FILE ${FIXTURES}/earlier.bin${ext} ${DIR}/earlier.bin${ext})
endforeach()
file(READ ${FIXTURES}/earlier.bin.games log)
foreach(case "0 72 -1\nx 80 -1\n2 40 -1\n|earlier.bin.games:2: \"x 80 -1\" is not a log line"
             "0 72 -1\n1 80 -1\n99999999999999999 40 -1\n|earlier.bin.games:3: \"99999999999999999 40 -1\""
             "0 72 -1\n1 80 -1\n1 40 -1\n|earlier.bin.games:3: game 1 is logged twice"
             "0 72 -1\n1 80 -1\n2 40 -1\n3 40 1\n|fewer than the 232 records its log")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 damaged)
  list(GET parts 1 why)
  file(WRITE ${DIR}/earlier.bin.games "${damaged}")
  expect_refusal("${why}" ${DATAGEN} ${common} --games 5 --out ${DIR}/earlier.bin)
endforeach()
file(WRITE ${DIR}/earlier.bin.games "${log}")
# Records appended behind the generator's back, more than one game writes, are not cut away.
execute_process(COMMAND sh -c "cat '${DIR}/earlier.bin' > '${DIR}/added.bin' && head -c 40000 /dev/zero >> '${DIR}/added.bin'")
file(COPY_FILE ${DIR}/earlier.bin.games ${DIR}/added.bin.games)
file(COPY_FILE ${DIR}/earlier.bin.runs ${DIR}/added.bin.runs)
expect_refusal("added.bin holds 40000 bytes past the records of its logged games" ${DATAGEN} ${common} --games 5
               --out ${DIR}/added.bin)

# A log emptied by hand beside records: without it, the generator cannot tell its games from a game
# that a stop cut short, and would cut them (all of them, while they fit in one game's length).
foreach(case "whole=>6144" "part=>1280")
  string(REPLACE "=>" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 bytes)
  execute_process(COMMAND sh -c "head -c ${bytes} '${FIXTURES}/earlier.bin' > '${DIR}/${name}.bin'")
  file(WRITE ${DIR}/${name}.bin.games "")
  file(COPY_FILE ${FIXTURES}/earlier.bin.runs ${DIR}/${name}.bin.runs)
  expect_refusal("the log .*${name}.bin.games is empty, but .*${name}.bin holds ${bytes} bytes of records"
                 ${DATAGEN} ${common} --games 5 --out ${DIR}/${name}.bin)
  file(REMOVE ${DIR}/${name}.bin ${DIR}/${name}.bin.games ${DIR}/${name}.bin.runs)
endforeach()

# Records that this program does not play from the file's seed and arguments (another build of the
# engine has the same name and version): a score of the first game changed stands for them.
foreach(ext "" ".games" ".runs")
  file(COPY_FILE ${FIXTURES}/earlier.bin${ext} ${DIR}/other.bin${ext})
endforeach()
execute_process(COMMAND sh -c "printf '\\177' | dd of='${DIR}/other.bin' bs=1 seek=24 count=1 conv=notrunc 2>/dev/null")
expect_refusal("other.bin: game 0 played again by this program differs from its records on disk" ${DATAGEN} ${common}
               --games 5 --out ${DIR}/other.bin)

# An engine option that names one of the run's own files (the debug log would be written into it) is
# refused before any engine starts, by any name of the file: another spelling, a hard link, a file
# still to be made, a blank before it (which the engine drops).
file(CREATE_LINK ${DIR}/earlier.bin.games ${DIR}/log-link)
foreach(case "${DIR}/earlier.bin.games=>the log" "${DIR}/earlier.bin=>the output" "${DIR}/earlier.bin.runs=>the sitting list"
             "${DIR}/../${tag}/./earlier.bin.games=>the log" "${DIR}/log-link=>the log"
             " ${DIR}/earlier.bin.games=>the log")
  string(REPLACE "=>" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 what)
  expect_refusal("--option Debug Log File=.* names ${what} .*earlier.bin.*, a file of this run" ${DATAGEN} ${common}
                 --games 5 --option "Debug Log File=${file}" --out ${DIR}/earlier.bin)
endforeach()
file(REMOVE ${DIR}/log-link)
# The run's inputs too: the book, a table (a copy: the fixture is never at risk) and the network of
# EvalFile (refused before any engine reads it). A folder list ("%" stands for the engine's separator
# of its tables path) is looked up folder by folder.
file(WRITE ${DIR}/book.epd "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n")
file(WRITE ${DIR}/net.nnue "not read")
file(COPY ${FIXTURES}/../tablebases/KBBvK.rtbw DESTINATION ${DIR}-tb)  # beside DIR, whose files are compared
foreach(case "/book.epd|--book|${DIR}/book.epd|the book" "/net.nnue|--option|EvalFile=${DIR}/net.nnue|the network"
             "-tb/KBBvK.rtbw|--tablebases|${DIR}-tb|a tablebase file"
             "-tb/KBBvK.rtbw|--tablebases|${DIR}-none%${DIR}-tb|a tablebase file"
             "-tb/KBBvK.rtbw|--option|NebulaPath=${DIR}-none%${DIR}-tb|a file of the folder another option gives")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 flag)
  list(GET parts 2 value)
  list(GET parts 3 what)
  string(REPLACE "%" "\\;" value "${value}")
  expect_refusal("--option Debug Log File=.* names ${what} .*${file}, a file of this run" ${DATAGEN} ${common}
                 --games 1 ${flag} "${value}" --option "Debug Log File=${DIR}${file}" --out ${DIR}/inputs.bin)
endforeach()
file(REMOVE_RECURSE ${DIR}-tb)
expect_refusal("--option Debug Log File=.* names the sitting list .*new.bin.runs" ${DATAGEN} ${common} --games 1
               --option "Debug Log File=${DIR}/new.bin.runs" --out ${DIR}/new.bin)

# A sitting that would play other games than the earlier ones; --workers and --games may change.
expect_refusal("--nodes 300 then, 301 now" ${DATAGEN} --workers 1 --nodes 301 --seed 3 --option "Use NNUE=false" --games 5
               --out ${DIR}/earlier.bin)
expect_refusal("--option Use NNUE=false then, none now" ${DATAGEN} --workers 1 --nodes 300 --seed 3 --games 5 --out ${DIR}/earlier.bin)
expect_refusal("--seed 3 then, 4 now" ${DATAGEN} --workers 2 --nodes 300 --seed 4 --option "Use NNUE=false" --out ${DIR}/earlier.bin)
# The options are held to the sitting's one by one, each value read back whole from its line: one option
# whose value holds ", B=v" is not two options, nor one holding " --option B=v".
file(MAKE_DIRECTORY ${DIR}-opt)  # the engine writes its log there even on a refusal
foreach(case "comma|Debug Log File=${DIR}-opt/a, Contempt=50|Debug Log File=${DIR}-opt/a;--option;Contempt=50"
             "flag|Debug Log File=${DIR}-opt/a --option Contempt=50|-")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 first)
  list(SUBLIST parts 2 -1 then)
  execute_process(COMMAND ${DATAGEN} ${common} --games 1 --option "${first}" --out ${DIR}/${name}.bin
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
  if(then STREQUAL "-")
    execute_process(COMMAND ${DATAGEN} ${common} --games 2 --option "${first}" --out ${DIR}/${name}.bin
                    RESULT_VARIABLE again OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
    if(NOT rc EQUAL 0 OR NOT again EQUAL 0)
      message(FATAL_ERROR "--option '${first}' resumed with itself: exits '${rc}' then '${again}'; stderr: ${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "--option '${first}': exit '${rc}'; stderr: ${err}")
  else()
    expect_refusal("--option Use NNUE=false, 'Debug Log File=[^']*-opt/a, Contempt=50' then, Use NNUE=false, Debug Log File=[^']*-opt/a, Contempt=50 now"
                   ${DATAGEN} ${common} --games 2 --option ${then} --out ${DIR}/${name}.bin)
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR}-opt)

file(READ ${DIR}/earlier.bin.runs runs)
string(REPLACE "evaluation hand-tuned (Use NNUE off)" "evaluation network embedded, something else" other "${runs}")
file(WRITE ${DIR}/earlier.bin.runs "${other}")
expect_refusal("was played by engine Vireo .* evaluation network embedded, something else" ${DATAGEN} ${common} --games 5
               --out ${DIR}/earlier.bin)
file(WRITE ${DIR}/earlier.bin.runs "${runs}")

# Another build of the generator names the engine alike: the sitting's digest of the program that played
# tells it, and the refusal names both.
execute_process(COMMAND ${DATAGEN} ${common} --games 1 --out ${DIR}/program.bin RESULT_VARIABLE rc OUTPUT_QUIET
                ERROR_VARIABLE err TIMEOUT 120)
file(READ ${DIR}/program.bin.runs runs)
string(REGEX REPLACE " \\| program [0-9a-f]+ " " | program 0123456789abcdef " other "${runs}")
if(NOT rc EQUAL 0 OR other STREQUAL runs)
  message(FATAL_ERROR "a run to resume: exit '${rc}', no digest of the program in its sitting '${runs}'; ${err}")
endif()
file(WRITE ${DIR}/program.bin.runs "${other}")
expect_refusal("played by the generator of digest 0123456789abcdef .* this program's digest is [0-9a-f]+;" ${DATAGEN}
               ${common} --games 2 --out ${DIR}/program.bin)
# A sitting of an earlier version names no digest: the whole first game is played again, and a record
# late in it that another search would have given (here the first record copied over the sixth) tells.
string(REGEX REPLACE " \\| program [0-9a-f]+ " " " old "${runs}")
file(WRITE ${DIR}/program.bin.runs "${old}")
file(READ ${DIR}/program.bin.games log)
execute_process(COMMAND dd if=${DIR}/program.bin of=${DIR}/program.bin bs=32 skip=0 seek=5 count=1 conv=notrunc
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT log MATCHES "^0 ([6-9]|[1-9][0-9]+) ")
  message(FATAL_ERROR "the first game cannot be edited at its sixth record: dd exit '${rc}', log '${log}'")
endif()
expect_refusal("game 0 played again by this program differs from its records on disk \\(from record 5 on\\)"
               ${DATAGEN} ${common} --games 2 --out ${DIR}/program.bin)

# A book edited between sittings gives other openings to some of the games to come, and the first game
# played again may well start from a line that stayed: a change to any one line is refused.
set(lines "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"
          "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1"
          "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq - 0 1"
          "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1"
          "rnbqkbnr/pppppppp/8/8/8/6P1/PPPPPP1P/RNBQKBNR b KQkq - 0 1"
          "rnbqkbnr/pppppppp/8/8/1P6/8/P1PPPPPP/RNBQKBNR b KQkq - 0 1")
string(REPLACE ";" "\n" book "${lines}")
file(WRITE ${DIR}/book.epd "${book}\n")
execute_process(COMMAND ${DATAGEN} ${common} --games 2 --book ${DIR}/book.epd --out ${DIR}/book.bin
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the run on the book: exit '${rc}'; stderr: ${err}")
endif()
foreach(line RANGE 5)
  set(edited ${lines})
  list(REMOVE_AT edited ${line})
  list(INSERT edited ${line} "rnbqkbnr/pppppppp/8/8/8/2N5/PPPPPPPP/R1BQKBNR b KQkq - 1 1")
  string(REPLACE ";" "\n" text "${edited}")
  file(WRITE ${DIR}/book.epd "${text}\n")
  expect_refusal("--book: 6 positions \\(digest [0-9a-f]+\\) then, 6 positions \\(digest [0-9a-f]+\\) now"
                 ${DATAGEN} ${common} --games 4 --book ${DIR}/book.epd --out ${DIR}/book.bin)
endforeach()
file(REMOVE ${DIR}/book.epd ${DIR}/book.bin ${DIR}/book.bin.games ${DIR}/book.bin.runs)

# Logged games without a sitting to check the arguments against (the list lost, or no line of it a
# sitting): the sample of the first game cannot tell another --hash or --tablebases.
foreach(case "lost" "garbage=>not a sitting\n")
  string(REPLACE "=>" ";" parts "${case}")
  list(GET parts 0 name)
  foreach(ext "" ".games")
    file(COPY_FILE ${FIXTURES}/earlier.bin${ext} ${DIR}/${name}.bin${ext})
  endforeach()
  if(name STREQUAL "garbage")
    list(GET parts 1 text)
    file(WRITE ${DIR}/${name}.bin.runs "${text}")
  endif()
  expect_refusal("${name}.bin.runs names no sitting of the 3 logged games" ${DATAGEN} ${common} --hash 32 --games 5
                 --out ${DIR}/${name}.bin)
endforeach()

# A sitting list that is no file (a FIFO would block the reading of it) is refused before anything is
# touched; the FIFO lies in a folder of its own, out of the way of the snapshots.
file(MAKE_DIRECTORY ${DIR}/fifo)
foreach(ext "" ".games")
  file(COPY_FILE ${FIXTURES}/earlier.bin${ext} ${DIR}/fifo/earlier.bin${ext})
endforeach()
expect_refusal_with_fifo(${DIR}/fifo/earlier.bin.runs ${DIR}/fifo/earlier.bin
                         "sitting list .*earlier.bin.runs is not a regular file"
                         ${DATAGEN} ${common} --games 5 --out ${DIR}/fifo/earlier.bin)
file(REMOVE_RECURSE ${DIR}/fifo)

# --dump reads regular files only (a FIFO without a writer would hold it forever), and a file that is
# not a whole number of records is dumped, its last bytes named, with a non-zero exit.
file(MAKE_DIRECTORY ${DIR}/fifo)
file(COPY_FILE ${FIXTURES}/earlier.bin ${DIR}/fifo/earlier.bin)
expect_refusal_with_fifo(${DIR}/fifo/dump.bin ${DIR}/fifo/earlier.bin "dump.bin is not a regular file"
                         ${DATAGEN} --dump ${DIR}/fifo/dump.bin)
file(REMOVE_RECURSE ${DIR}/fifo)
execute_process(COMMAND sh -c "head -c 45 '${FIXTURES}/earlier.bin' > '${DIR}/cut.bin'")
execute_process(COMMAND ${DATAGEN} --dump ${DIR}/cut.bin RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 60)
string(REGEX MATCHALL "\\| score" shown "${out}")
list(LENGTH shown count)
if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "cut.bin: its last 13 bytes are not a whole record")
  message(FATAL_ERROR "--dump of a file of 45 bytes: exit '${rc}', ${count} records shown; stderr: ${err}")
endif()
file(REMOVE ${DIR}/cut.bin)

# A run started with its standard output and error closed (by a script that detaches it): the files it
# opens must not take their places, or its messages go into the records.
execute_process(COMMAND sh -c "exec '${DATAGEN}' --workers 1 --nodes 300 --seed 3 --games 2 --out '${DIR}/closed.bin' \
>&- 2>&-" RESULT_VARIABLE rc)
file(SIZE ${DIR}/closed.bin size)
file(READ ${DIR}/closed.bin.games log)
string(REGEX MATCHALL "[0-9]+ ([0-9]+) -?[01]\n" lines "${log}")
set(records 0)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9]+ ([0-9]+) .*" "\\1" n "${line}")
  math(EXPR records "${records} + ${n}")
endforeach()
math(EXPR want "${records} * 32")
file(READ ${DIR}/closed.bin head LIMIT 64)
if(NOT rc EQUAL 0 OR NOT size EQUAL want OR records EQUAL 0 OR head MATCHES "datagen")
  message(FATAL_ERROR "a run with its standard streams closed: exit '${rc}', ${size} bytes for the ${records} "
                      "records of its log '${log}'")
endif()
file(REMOVE ${DIR}/closed.bin ${DIR}/closed.bin.games ${DIR}/closed.bin.runs)

# Standard output or error sent into a file of the run (a slip: ">> earlier.bin.games" for a log of
# its own) is refused before anything is written, the message on the other stream where that one is free.
foreach(case "out|>> '${DIR}/earlier.bin.games'|err|standard output is the log"
             "err|2>> '${DIR}/earlier.bin.runs'|out|standard error is the sitting list"
             "both|>> '${DIR}/earlier.bin' 2>&1|none|"
             "dump|>> '${DIR}/earlier.bin'|err|standard output is the dumped file"
             "dump-log|>> '${DIR}/earlier.bin.games'|err|standard output is the log of the dumped file"
             "dump-runs|2>> '${DIR}/earlier.bin.runs'|out|standard error is the sitting list of the dumped file")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 redirection)
  list(GET parts 2 told)
  list(GET parts 3 why)
  set(run "'${DATAGEN}' ${common_words} --games 5 --out '${DIR}/earlier.bin'")
  if(name MATCHES "^dump")
    set(run "'${DATAGEN}' --dump '${DIR}/earlier.bin'")
  endif()
  snapshot(before)
  execute_process(COMMAND sh -c "exec ${run} ${redirection}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 60)
  snapshot(after)
  if(NOT rc EQUAL 2 OR NOT before STREQUAL after OR (told STREQUAL "none" AND NOT "${out}${err}" STREQUAL "")
     OR (NOT told STREQUAL "none" AND NOT "${${told}}" MATCHES "${why} .*earlier.bin.*, a file of this run"))
    message(FATAL_ERROR "a run with ${redirection}: exit '${rc}', want 2 with every file as it was and '${why}' on "
                        "std${told}; stdout: ${out}; stderr: ${err}")
  endif()
endforeach()

# Two runs on one file: the second is refused while the first holds the lock. The first, with a node
# budget that would keep a search going for hours, ends within moments of SIGTERM.
execute_process(COMMAND sh -c "'${DATAGEN}' --workers 2 --nodes 1000000000 --seed 3 --out '${DIR}/busy.bin' \
> '${DIR}/busy.log' 2>&1 & echo $! > '${DIR}/busy.pid'")
file(READ ${DIR}/busy.pid pid)
string(STRIP "${pid}" pid)
foreach(i RANGE 200)
  file(READ ${DIR}/busy.log said)
  if(said MATCHES "resuming after")
    break()
  endif()
  execute_process(COMMAND sleep 0.1)
endforeach()
execute_process(COMMAND ${DATAGEN} --workers 1 --nodes 1000000000 --seed 3 --out ${DIR}/busy.bin
  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
execute_process(COMMAND sh -c "kill -TERM ${pid}; for i in $(seq 100); do kill -0 ${pid} 2>/dev/null || exit 0; \
sleep 0.1; done; kill -KILL ${pid}; exit 1" RESULT_VARIABLE stopped)
if(rc EQUAL 0 OR NOT err MATCHES "busy.bin is being written by another run")
  message(FATAL_ERROR "a second run on a file in use: exit '${rc}'; stderr: ${err}")
endif()
if(NOT stopped EQUAL 0)
  message(FATAL_ERROR "a run searching a billion nodes a move did not end within ten seconds of SIGTERM")
endif()
file(SIZE ${DIR}/busy.bin size)
file(READ ${DIR}/busy.bin.games games)
if(NOT size EQUAL 0 OR NOT games STREQUAL "")
  message(FATAL_ERROR "the stopped run left ${size} bytes and the log '${games}'")
endif()
file(REMOVE_RECURSE ${DIR})
