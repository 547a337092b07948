#!/bin/sh
# Plays the engine against itself at full strength and records, for every move, the mover's reported
# score, the material on the board and the game's result (the input of fit.py).
#
#   tools/wdl/generate.sh [GAMES] [TC] [CONCURRENCY] [OUT]     defaults: 600 2+0.02 4 wdl_games.txt
# Run from the repository root after "make build".
set -e
games=${1:-600}
tc=${2:-2+0.02}
concurrency=${3:-4}
out=${4:-wdl_games.txt}
exec build/vireo_match --engine build/vireo --games "$games" --tc "$tc" --concurrency "$concurrency" \
  --seed 11 --opening-plies 8 --record "$out" --machine
