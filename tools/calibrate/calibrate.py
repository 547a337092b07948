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
    lines = open(log).read().strip().splitlines() if os.path.exists(log) else []
    if args.reuse and lines and lines[0] == printable and lines[-1].startswith("result "):
        print(f"reusing: {log}", flush=True)
    else:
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
    res["penta"] = [int(v) for v in r["penta"].split(",")]
    res["command"] = printable
    res["log"] = log
    return res


def elo_of(score):
    if score <= 0:
        return -math.inf
    if score >= 1:
        return math.inf
    return -400 * math.log10(1 / score - 1)


def interval(penta):
    """The 95% interval of engine 1's Elo from the pentanomial counts; a bound is infinite where the
    normal approximation of the score leaves (0, 1)."""
    n = sum(penta)
    values = [0, 0.25, 0.5, 0.75, 1]
    mean = sum(v * c for v, c in zip(values, penta)) / n
    var = sum(c * (v - mean) ** 2 for v, c in zip(values, penta)) / n
    se = math.sqrt(var / n)
    return elo_of(mean - 1.96 * se), elo_of(mean + 1.96 * se)


def fmt_interval(lo, hi):
    return f"[{fmt_elo(lo)}, {fmt_elo(hi)}]"


def level_options(level):
    return [] if level >= 20 else [f"Skill Level={level}"]


def fmt_elo(x):
    return ("+inf" if x > 0 else "-inf") if math.isinf(x) else f"{x:+.0f}"


def ladder(args):
    levels = [int(v) for v in args.levels.split(",")]
    rating = {levels[0]: float(args.anchor)}
    error = {levels[0]: 0.0}
    rows = []
    for hi, lo in zip(levels, levels[1:]):
        r = run_match(args, level_options(lo), level_options(hi), f"ladder_{lo}_vs_{hi}")
        step = r["pelo"]  # engine 1 (the lower level) against engine 2
        bounds = interval(r["penta"])
        margin = (bounds[1] - bounds[0]) / 2
        rating[lo] = rating[hi] + step
        error[lo] = math.sqrt(error[hi] ** 2 + margin ** 2)
        rows.append((lo, hi, r))
        print(f"level {lo} vs {hi}: +{r['w']} ={r['d']} -{r['l']}, {fmt_elo(step)} {fmt_interval(*bounds)}",
              flush=True)
    print("\n| level | rating | opponent | games | W-D-L (level's view) | score | Elo vs opponent | "
          "95% interval | rating error (95%, chained) |")
    print("|---|---|---|---|---|---|---|---|---|")
    print(f"| {levels[0]} | {args.anchor} (anchor) | | | | | | | |")
    for lo, hi, r in rows:
        print(f"| {lo} | {rating[lo]:.0f} | {hi} | {r['games']} | {r['w']}-{r['d']}-{r['l']} | "
              f"{100 * r['score']:.1f}% | {fmt_elo(r['pelo'])} | {fmt_interval(*interval(r['penta']))} | "
              f"{'unbounded' if math.isinf(error[lo]) else f'+/- {error[lo]:.0f}'} |")
    pts = sorted(levels)
    print("\ncalibration points for src/search/skill.cpp:")
    print("constexpr double CalibLevel[%d] = {%s};" % (len(pts), ", ".join(str(p) for p in pts)))
    print("constexpr double CalibElo[%d] = {%s};" % (len(pts), ", ".join(f"{rating[p]:.0f}" for p in pts)))
    print("\ncommands:")
    for _, _, r in rows:
        print("  " + r["command"])


def report_stronger(name, r):
    """One table row from the stronger side's (engine 2's) view."""
    lo, hi = interval(r["penta"])
    print(f"| {name} | {r['games']} | +{r['l']} ={r['d']} -{r['w']} | {100 * (1 - r['score']):.1f}% | "
          f"{fmt_elo(-r['pelo'])} | {fmt_interval(-hi, -lo)} | `{r['command']}` |", flush=True)


def pairs(args):
    for p in args.pairs:
        lo, hi = (int(v) for v in p.split(":"))
        r = run_match(args, level_options(lo), level_options(hi), f"pair_{lo}_vs_{hi}")
        report_stronger(f"level {lo} vs {hi}", r)


def elo(args):
    elos = [int(v) for v in args.elos.split(",")]
    for lo, hi in zip(elos, elos[1:]):
        o1 = ["UCI_LimitStrength=true", f"UCI_Elo={lo}"]
        o2 = ["UCI_LimitStrength=true", f"UCI_Elo={hi}"]
        r = run_match(args, o1, o2, f"elo_{lo}_vs_{hi}")
        report_stronger(f"UCI_Elo {lo} vs {hi}", r)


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
    ap.add_argument("--reuse", action="store_true", help="take the result of a match from its log when the "
                    "log holds a finished match run with the same command")
    args = ap.parse_args()
    {"ladder": ladder, "pairs": pairs, "elo": elo}[args.mode](args)


if __name__ == "__main__":
    main()
