#!/usr/bin/python3
"""How close an engine's static evaluation comes to the search scores of data-generator records.

Reads records through `vireo_datagen --dump`, keeps every STEP-th one, asks the engine's "eval" command
for each position (with the given UCI options), and prints the mean squared error between
sigmoid(eval / K) and sigmoid(score / K), and against the training target with result weight 1 - LAMBDA.
Records the network was trained on should be left out (take them from beyond the training range).

    /usr/bin/python3 tools/train/compare_eval.py --engine build/vireo --datagen build/vireo_datagen \\
        --data $DATA/data.bin --from 6000000 --count 28000 --option "Use NNUE=true"
"""
import argparse
import math
import re
import subprocess
import sys


def sigmoid(x, k):
    return 1.0 / (1.0 + math.exp(-x / k))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", required=True)
    ap.add_argument("--datagen", required=True, help="the vireo_datagen program (for --dump)")
    ap.add_argument("--data", required=True)
    ap.add_argument("--from", dest="start", type=int, default=0)
    ap.add_argument("--count", type=int, default=28000)
    ap.add_argument("--step", type=int, default=7, help="keep every STEP-th record (one per few plies of a game)")
    ap.add_argument("--option", action="append", default=[], help="NAME=VALUE, set before evaluating")
    ap.add_argument("--k", type=float, default=400.0)
    ap.add_argument("--lam", type=float, default=0.7)
    args = ap.parse_args()

    dump = subprocess.run([args.datagen, "--dump", args.data, "--from", str(args.start), "--count", str(args.count)],
                          capture_output=True, text=True, check=True).stdout.splitlines()
    recs = []
    for line in dump:
        m = re.match(r"(.*) \| score (-?\d+) result (-?\d+) ply", line)
        if m:
            recs.append((m.group(1), int(m.group(2)), int(m.group(3))))
    recs = recs[::args.step]
    if not recs:
        print("no records in that range", file=sys.stderr)
        return 1

    commands = []
    for opt in args.option:
        name, _, value = opt.partition("=")
        commands.append(f"setoption name {name} value {value}")
    commands += [f"position fen {fen}\neval" for fen, _, _ in recs]
    out = subprocess.run([args.engine], input="\n".join(commands) + "\nquit\n", capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("info string NNUE"):
            print(line)
    evals = [float(x) for x in re.findall(r"Final evaluation: ([-+]?[\d.]+)", out)]
    if len(evals) != len(recs):
        print(f"the engine answered {len(evals)} of {len(recs)} positions", file=sys.stderr)
        return 1

    to_score = to_target = 0.0
    for (fen, score, result), pawns in zip(recs, evals):
        cp = pawns * 100 if fen.split()[1] == "w" else -pawns * 100  # "eval" prints White's side
        pred = sigmoid(cp, args.k)
        to_score += (pred - sigmoid(score, args.k)) ** 2
        to_target += (pred - (args.lam * sigmoid(score, args.k) + (1 - args.lam) * (result + 1) / 2)) ** 2
    n = len(recs)
    print(f"{n} positions: against the search score {to_score / n:.5f}, "
          f"against lambda {args.lam} targets {to_target / n:.5f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
