# Test script: with --tablebases the data generator ends a game with the tables' result once its
# position is in them, counts those games, and keeps the very positions (and scores) it keeps without
# the tables: only the game results they are labelled with may change. The tables apply the fifty-move
# rule as the engine's own option says.
# Arguments: -DDATAGEN=<vireo_datagen> -DTABLES=<folder of the 3- and 4-piece tables> -DDIR=<scratch directory>
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

# Runs the generator on a book; sets <name>_out (its standard output) and <name>_log (its game log).
function(generate name book games)
  execute_process(COMMAND ${DATAGEN} --workers 1 --games ${games} --nodes 400 --seed 5 --book ${book}
                          --random-plies 0 --opening-bound 100000 --out ${DIR}/${name}.bin ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: exit code '${rc}'; stdout: ${out}; stderr: ${err}")
  endif()
  file(READ ${DIR}/${name}.bin.games log)
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_log "${log}" PARENT_SCOPE)
endfunction()

# Queen and pawn against rook and pawn, the pawns blocked: six pieces, so positions are kept, until the
# pawns fall and the tables take over.
file(WRITE ${DIR}/endings.epd
  "8/8/p7/P3k3/8/3r4/8/3QK3 w - - 0 1\n8/8/p3k3/P7/8/2r5/8/2Q1K3 b - - 0 1\n8/1p6/1P6/8/4k3/8/5r2/K2Q4 w - - 0 1\n"
  "8/8/8/4k3/7p/7P/5r2/K2Q4 w - - 0 1\n6k1/8/8/8/8/p7/P4r2/K2Q4 w - - 0 1\n8/5k2/8/8/1p6/1P6/3r4/2QK4 b - - 0 1\n")
generate(played ${DIR}/endings.epd 12)
generate(tables ${DIR}/endings.epd 12 --tablebases ${TABLES})
if(NOT played_out MATCHES " 0 ended by the tablebases")
  message(FATAL_ERROR "a run without tables reports games ended by them: ${played_out}")
endif()
if(NOT tables_out MATCHES "tablebases ${TABLES}: 35 tables, up to 4 pieces, fifty-move rule applied"
   OR NOT tables_out MATCHES " ([1-9][0-9]*) by tablebases\\) positions"
   OR NOT tables_out MATCHES " ([1-9][0-9]*) ended by the tablebases")
  message(FATAL_ERROR "the run with tables does not report them or the games they ended: ${tables_out}")
endif()
# The same games, the same records per game, the same positions and scores.
string(REGEX REPLACE " -?[01]\n" "\n" played_counts "${played_log}")
string(REGEX REPLACE " -?[01]\n" "\n" tables_counts "${tables_log}")
if(NOT played_counts STREQUAL tables_counts)
  message(FATAL_ERROR "the tables changed the kept positions.\nWithout:\n${played_log}With:\n${tables_log}")
endif()
foreach(name played tables)
  execute_process(COMMAND ${DATAGEN} --dump ${DIR}/${name}.bin --count 100000 OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR dump STREQUAL "" OR dump MATCHES "BAD|IN CHECK")
    message(FATAL_ERROR "${name}.bin does not decode: ${dump}")
  endif()
  string(REGEX REPLACE " result -?[01] " " " ${name}_positions "${dump}")
endforeach()
if(NOT played_positions STREQUAL tables_positions)
  message(FATAL_ERROR "the tables changed the kept positions or their scores")
endif()

# A bare queen with 99 quiet plies on the clock: whatever the queen does next, the fifty-move rule draws
# the game. The tables agree while the engine's rule is on; with it off they give the win at once to
# games that start from the book position itself (no random ply).
file(WRITE ${DIR}/fifty.epd "8/8/8/4k3/8/8/8/KQ6 w - - 99 80\n")
generate(rule ${DIR}/fifty.epd 8 --tablebases ${TABLES})
generate(norule ${DIR}/fifty.epd 8 --tablebases ${TABLES} --option "Nebula50MoveRule=false")
if(rule_log MATCHES " 1\n" OR NOT norule_log MATCHES " 1\n" OR NOT norule_out MATCHES "fifty-move rule ignored")
  message(FATAL_ERROR "the tables must draw under the fifty-move rule and win without it.\n"
    "With the rule:\n${rule_log}Without:\n${norule_log}${norule_out}")
endif()

# A resume whose folder of tables holds other tables than the sitting's (files added or lost, one table
# swapped for another, or the same relative name from another folder) would end other games, or search
# them otherwise, and the first moves that the resume plays again do not show it: it is refused, with
# the files as they were. The same for the tables of the referee and of the engine's own search. A
# sitting line of an earlier version, which noted the count and largest of the tables without a digest,
# still resumes.
set(digest "\\(digest [0-9a-f]+\\)")
foreach(case "referee|--tablebases|grown|tablebases: 4 tables, up to 3 pieces ${digest} then, 35 tables, up to 4 pieces ${digest} now"
             "search|--option|grown|search tablebases: 4 tables, up to 3 pieces ${digest} then, 35 tables, up to 4 pieces ${digest} now"
             "referee|--tablebases|swapped|tablebases: 4 tables, up to 3 pieces ${digest} then, 4 tables, up to 3 pieces ${digest} now"
             "search|--option|swapped|search tablebases: 4 tables, up to 3 pieces ${digest} then, 4 tables, up to 3 pieces ${digest} now"
             "search|--option|filled|search tablebases: none then, 35 tables, up to 4 pieces ${digest} now"
             "search|--option|emptied|search tablebases: 4 tables, up to 3 pieces ${digest} then, none now"
             "referee|--tablebases|earlier|-" "search|--option|earlier|-")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 user)
  list(GET parts 1 flag)
  list(GET parts 2 change)
  list(GET parts 3 why)
  set(name ${user}-${change})
  set(folder ${DIR}/${name}-tables)
  set(value ${folder})
  if(flag STREQUAL "--option")
    set(value "NebulaPath=${folder}")
  endif()
  file(MAKE_DIRECTORY ${folder})
  file(GLOB four ${TABLES}/K[BNQR]vK.*)
  if(NOT change STREQUAL "filled")
    file(COPY ${four} DESTINATION ${folder})
  endif()
  generate(${name} ${DIR}/endings.epd 2 ${flag} ${value})
  if(change STREQUAL "grown" OR change STREQUAL "filled")
    file(GLOB all ${TABLES}/*)
    file(COPY ${all} DESTINATION ${folder})
  elseif(change STREQUAL "swapped")
    file(GLOB gone ${folder}/KRvK.*)
    file(REMOVE ${gone})
    file(GLOB other ${TABLES}/KPvK.*)
    file(COPY ${other} DESTINATION ${folder})
  elseif(change STREQUAL "emptied")
    file(REMOVE_RECURSE ${folder})
    file(MAKE_DIRECTORY ${folder})
  else()
    file(READ ${DIR}/${name}.bin.runs runs)
    string(REGEX REPLACE "(tablebases [^|]*) \\(digest [0-9a-f]+\\)" "\\1" earlier "${runs}")
    if(earlier STREQUAL runs)
      message(FATAL_ERROR "the sitting with ${flag} ${value} noted no digest of its tables: ${runs}")
    endif()
    file(WRITE ${DIR}/${name}.bin.runs "${earlier}")
    generate(${name} ${DIR}/endings.epd 4 ${flag} ${value})
    continue()
  endif()
  foreach(ext "" ".games" ".runs")
    file(SHA256 ${DIR}/${name}.bin${ext} before${ext})
  endforeach()
  execute_process(COMMAND ${DATAGEN} --workers 1 --games 4 --nodes 400 --seed 5 --book ${DIR}/endings.epd
                          --random-plies 0 --opening-bound 100000 --out ${DIR}/${name}.bin ${flag} ${value}
    RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
  foreach(ext "" ".games" ".runs")
    file(SHA256 ${DIR}/${name}.bin${ext} after${ext})
    if(NOT before${ext} STREQUAL after${ext})
      message(FATAL_ERROR "the refused resume changed ${name}.bin${ext}")
    endif()
  endforeach()
  if(rc EQUAL 0 OR NOT err MATCHES "${why}")
    message(FATAL_ERROR "${flag} ${value}, its folder ${change} since: want a refusal matching '${why}', got exit "
                        "'${rc}'; stderr: ${err}")
  endif()
endforeach()
