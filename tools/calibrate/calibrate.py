#!/usr/bin/python3
"""Measures the strength of the skill levels with the match runner and turns it into a rating scale.

Three kinds of runs, one match at a time (each with --concurrency games in parallel):

  ladder   adjacent levels of --levels play each other; the ratings are chained from the top level,
           which is pinned to --anchor (full strength is level 20). Prints the table for the README and
           the calibration points for src/search/skill.cpp.
  pairs    matches between the levels given as LOW:HIGH pairs (e.g. 10:20 0:5), each reported alone.
  elo      UCI_LimitStrength on, adjacent ratings of --elos against each other.

    /usr/bin/python3 tools/calibrate/calibrate.py ladder --levels 20,17,14,11,8,5,2,0
    /usr/bin/python3 tools/calibrate/calibrate.py pairs 10:20 0:5
    /usr/bin/python3 tools/calibrate/calibrate.py elo --elos 1800,2200,2600,3000

Run from the repository root after "make build". Every match's full output goes to --logs.
"""
import argparse
import math
import os
import shlex
import subprocess
import sys


def run_match(args, opts1, opts2, tag):
    cmd = [args.match, "--engine", args.engine, "--games", str(args.games), "--tc", args.tc,
           "--concurrency", str(args.concurrency), "--seed", str(args.seed), "--machine"]
    for o in opts1:
        cmd += ["--option1", o]
    for o in opts2:
        cmd += ["--option2", o]
    os.makedirs(args.logs, exist_ok=True)
    log = os.path.join(args.logs, tag + ".log")
    printable = " ".join(shlex.quote(c) for c in cmd)
    print(f"running: {printable}", flush=True)
    with open(log, "w") as f:
        f.write(printable + "\n")
        f.flush()
        subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, check=False)
    last = open(log).read().strip().splitlines()[-1]
    if not last.startswith("result "):
        sys.exit(f"match failed, see {log}")
    r = dict(kv.split("=", 1) for kv in last.split()[1:])
    res = {k: float(r[k]) for k in ("score", "pelo", "pelo95", "elo", "elo95")}
    res.update({k: int(r[k]) for k in ("games", "w", "d", "l", "illegal", "timeloss", "crash")})
    res["command"] = printable
    res["log"] = log
    return res


def level_options(level):
    return [] if level >= 20 else [f"Skill Level={level}"]


def fmt_elo(x):
    return "inf" if math.isinf(x) else f"{x:+.0f}"


def ladder(args):
    levels = [int(v) for v in args.levels.split(",")]
    rating = {levels[0]: float(args.anchor)}
    error = {levels[0]: 0.0}
    rows = []
    for hi, lo in zip(levels, levels[1:]):
        r = run_match(args, level_options(lo), level_options(hi), f"ladder_{lo}_vs_{hi}")
        step, margin = r["pelo"], r["pelo95"]  # engine 1 (the lower level) against engine 2
        rating[lo] = rating[hi] + step
        error[lo] = math.sqrt(error[hi] ** 2 + margin ** 2) if not math.isinf(margin) else math.inf
        rows.append((lo, hi, r))
        print(f"level {lo} vs {hi}: +{r['w']} ={r['d']} -{r['l']}, {fmt_elo(step)} +/- {margin:.0f}", flush=True)
    print("\n| level | rating | opponent | games | W-D-L (level's view) | score | Elo vs opponent (95%) | "
          "rating error (95%, chained) |")
    print("|---|---|---|---|---|---|---|---|")
    print(f"| {levels[0]} | {args.anchor} (anchor) | | | | | | |")
    for lo, hi, r in rows:
        print(f"| {lo} | {rating[lo]:.0f} | {hi} | {r['games']} | {r['w']}-{r['d']}-{r['l']} | "
              f"{100 * r['score']:.1f}% | {fmt_elo(r['pelo'])} +/- {r['pelo95']:.0f} | +/- {error[lo]:.0f} |")
    pts = sorted(levels)
    print("\ncalibration points for src/search/skill.cpp:")
    print("constexpr double CalibLevel[%d] = {%s};" % (len(pts), ", ".join(str(p) for p in pts)))
    print("constexpr double CalibElo[%d] = {%s};" % (len(pts), ", ".join(f"{rating[p]:.0f}" for p in pts)))
    print("\ncommands:")
    for _, _, r in rows:
        print("  " + r["command"])


def pairs(args):
    for p in args.pairs:
        lo, hi = (int(v) for v in p.split(":"))
        r = run_match(args, level_options(lo), level_options(hi), f"pair_{lo}_vs_{hi}")
        print(f"| {lo} vs {hi} | {r['games']} | +{r['l']} ={r['d']} -{r['w']} | {100 * (1 - r['score']):.1f}% | "
              f"{fmt_elo(-r['pelo'])} +/- {r['pelo95']:.0f} | `{r['command']}` |", flush=True)


def elo(args):
    elos = [int(v) for v in args.elos.split(",")]
    for lo, hi in zip(elos, elos[1:]):
        o1 = ["UCI_LimitStrength=true", f"UCI_Elo={lo}"]
        o2 = ["UCI_LimitStrength=true", f"UCI_Elo={hi}"]
        r = run_match(args, o1, o2, f"elo_{lo}_vs_{hi}")
        print(f"| {lo} vs {hi} | {r['games']} | +{r['l']} ={r['d']} -{r['w']} | {100 * (1 - r['score']):.1f}% | "
              f"{fmt_elo(-r['pelo'])} +/- {r['pelo95']:.0f} | `{r['command']}` |", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["ladder", "pairs", "elo"])
    ap.add_argument("pairs", nargs="*", help="LOW:HIGH level pairs for the pairs mode")
    ap.add_argument("--engine", default="build/vireo")
    ap.add_argument("--match", default="build/vireo_match")
    ap.add_argument("--games", type=int, default=100)
    ap.add_argument("--tc", default="5+0.05")
    ap.add_argument("--concurrency", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--levels", default="20,17,14,11,8,5,2,0")
    ap.add_argument("--anchor", type=int, default=3190)
    ap.add_argument("--elos", default="1800,2200,2600,3000")
    ap.add_argument("--logs", default="calibration-logs")
    args = ap.parse_args()
    {"ladder": ladder, "pairs": pairs, "elo": elo}[args.mode](args)


if __name__ == "__main__":
    main()
