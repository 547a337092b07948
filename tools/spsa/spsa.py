#!/usr/bin/python3
"""Local SPSA tuner: plays game pairs between two copies of the engine with perturbed values and moves
the values towards the side that scores better, on the schedule an OpenBench SPSA tune uses.

    /usr/bin/python3 tools/spsa/spsa.py --params params.txt --state tune.json --iterations 2000 \\
        [--engine build/vireo] [--match build/vireo_match] [--tc 8+0.08] [--concurrency 14] \\
        [--pairs 7] [--seed 1] [--option "Hash=16"] [--dry-run]
    /usr/bin/python3 tools/spsa/spsa.py --state tune.json --report
    /usr/bin/python3 tools/spsa/spsa.py --cpp values.txt      (a parameter list as C++ lines)

The parameter list has OpenBench's input format, one parameter a line:
    name, int, value, min, max, c_end, r_end        (float in place of int for a real value)
Blank lines and lines starting with # are skipped, and so is a first line without a comma (the banner
an engine prints before the list); any other line must be a parameter. "--params -" reads the list from
standard input.

Schedule, for N iterations, A = a_ratio * N (alpha 0.602, gamma 0.101, a_ratio 0.1 by default), and
per parameter:
    c     = c_end * N^gamma                 a_end = r_end * c_end^2       a = a_end * (A + N)^alpha
    c_k   = c / k^gamma                     a_k   = a / (A + k)^alpha     r_k = a_k / c_k^2
so that c_N = c_end and r_N = r_end. Iteration k (from 1) draws a sign d = +-1 per parameter, plays
`pairs` game pairs of theta+ = theta + c_k d against theta- = theta - c_k d (both clamped to
[min, max], integer parameters rounded when sent), and with R = wins - losses of theta+ over those games
    theta <- clamp(theta + r_k * c_k * R * d, min, max).
R adds up over the pairs of an iteration, so more pairs per iteration take proportionally longer steps.
The pairs of an iteration are played at once by one run of build/vireo_match (--concurrency games at a
time, all cores by default), theta+ as its engine 1, each parameter passed as an engine option.

The signs and the match seed of iteration k come from (seed, k) alone, and the state file (JSON, replaced
atomically after every iteration) holds everything else, so a tune stopped with Ctrl-C or SIGTERM (the
games of the iteration in progress are dropped) resumes exactly where it was with the same command.
The state file also keeps the engine and the match runner (by absolute paths, with a digest of each
file), the options set on both engines and the hash size: a resume plays with those whatever its command
line says, and says where the two differ (an engine or runner no longer where the state says is taken
from the command line, which tells its new place); a program whose file changed since (a rebuild in the
same place) is refused, and so is a file an option names (EvalFile, kept by its absolute path) whose
digest changed; a log an option names is written, not checked. It notes too whether the games are real
or the synthetic ones of --dry-run (with its --optimum), and a resume that would play on the other is refused. Beside the state the files are
named from <state>, its path without ".json": "tune" and "tune.json" write the same results, so a tune
holds a lock on <state>.lock, and a second tune of either name is refused, as is a new state beside an
existing one of the other name. A state file named by a link is the file the link names, saved and
locked there.
At the end (and with --report) the values are written next to the state file as C++ lines
(<state>.values.h) and as the parameter list with the new values (<state>.params.txt), under a short lock
on <state>.results.lock: a report reads the state under it, so that a report beside a tune never puts
older values over those of the tune's last iteration. A new tune whose results files are already there
(it made neither) does not start. A --params list
that is one of the tune's files (by name, or as the file standard input reads for -) is refused rather
than replaced, and so is an --option whose value (as the engine takes it, without the blanks before it)
names the list or a file of the tune. A schedule whose steps overflow is refused before the
first iteration, and a tune whose first iteration fails (a bad --option, say) removes its new state
file, so that the command mended starts afresh.
"""

import argparse
import hashlib
import json
import math
import os
import random
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

STATE_VERSION = 1
UMASK = os.umask(0o022)
os.umask(UMASK)
TUNING_KEYS = ("iterations", "pairs", "alpha", "gamma", "a_ratio", "seed", "tc")


class ParamError(ValueError):
    pass


def parse_params(text):
    """The parameters of an OpenBench-style list, as dicts; ParamError names the faulty line."""
    params = []
    lines = {}  # the line of each name, for the messages
    first = True
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if "," not in line and first:
            first = False
            continue
        first = False
        if "," not in line:
            raise ParamError(f"line {number}: not a parameter (name, int|float, value, min, max, c_end, r_end): "
                             f"{raw}")
        fields = [f.strip() for f in line.split(",")]
        if len(fields) != 7:
            raise ParamError(f"line {number}: {len(fields)} fields, want 7 "
                             f"(name, int|float, value, min, max, c_end, r_end): {raw}")
        name, kind = fields[0], fields[1]
        if not name:
            raise ParamError(f"line {number}: no name")
        # The name goes to the match runner as "NAME=VALUE", one argument of its command line.
        if "=" in name or any(ord(ch) < 32 or ord(ch) == 127 for ch in name):
            raise ParamError(f"line {number}: the name {name!r} holds '=' or a control character")
        if kind not in ("int", "float"):
            raise ParamError(f"line {number}: type {kind!r} is neither int nor float")
        try:
            value, lo, hi, c_end, r_end = (float(f) for f in fields[2:])
        except ValueError:
            raise ParamError(f"line {number}: not a number in {raw}") from None
        if not all(math.isfinite(x) for x in (value, lo, hi, c_end, r_end)):
            raise ParamError(f"line {number}: numbers must be finite")
        if not lo <= value <= hi:
            raise ParamError(f"line {number}: value {fields[2]} outside [{fields[3]}, {fields[4]}]")
        if c_end <= 0 or r_end <= 0:
            raise ParamError(f"line {number}: c_end and r_end must be positive")
        if any(p["name"] == name for p in params):
            raise ParamError(f"line {number}: {name} listed twice")
        same = [p["name"] for p in params if option_key(p["name"]) == option_key(name)]
        if same:
            raise ParamError(f"line {number}: {name} and {same[0]} (line {lines[same[0]]}) name one engine option (its "
                             "name is matched whatever its case)")
        lines[name] = number
        params.append({"name": name, "kind": kind, "start": value, "value": value, "min": lo, "max": hi,
                       "c_end": c_end, "r_end": r_end})
    if not params:
        raise ParamError("no parameters in the list")
    return params


def option_key(name):
    """An engine option's name as the engine compares it: without the blanks around it, and ASCII
    letters in either case are one."""
    return name.strip(" \t").encode().lower()


def check_option_names(params, options):
    """Each engine option is set once: by a tuned parameter or by one --option (ParamError otherwise)."""
    tuned = {}
    for p in params:  # a state of an earlier version may tune one option under two names
        if option_key(p["name"]) in tuned:
            raise ParamError(f"{p['name']} and {tuned[option_key(p['name'])]} name one engine option (its name is "
                             "matched whatever its case)")
        tuned[option_key(p["name"])] = p["name"]
    fixed = {}
    for option in options:
        key = option_key(option.split("=", 1)[0])
        if key in tuned:
            raise ParamError(f"--option {option} sets {tuned[key]}, a tuned parameter")
        if key in fixed:
            raise ParamError(f"--option {option} sets the option of --option {fixed[key]}")
        fixed[key] = option


def schedule(param, k, config):
    """(c_k, r_k) of a parameter at iteration k (1-based)."""
    n, alpha, gamma = config["iterations"], config["alpha"], config["gamma"]
    big_a = config["a_ratio"] * n
    c = param["c_end"] * n ** gamma
    a = param["r_end"] * param["c_end"] ** 2 * (big_a + n) ** alpha
    c_k = c / k ** gamma
    a_k = a / (big_a + k) ** alpha
    return c_k, a_k / c_k ** 2


def clamp(x, lo, hi):
    return min(max(x, lo), hi)


def sent_value(param, x):
    """The value handed to the engine: clamped, and rounded for an integer parameter."""
    x = clamp(x, param["min"], param["max"])
    if param["kind"] == "int":
        return int(math.floor(x + 0.5))
    return x


def iteration_rng(seed, k):
    return random.Random(f"spsa:{seed}:{k}")


def match_seed(seed, k):
    return (seed * 1000003 + k) % 2147483647


def fresh_state(params, config):
    return {"version": STATE_VERSION, "config": config, "params": params, "iteration": 0, "games": 0,
            "wins": 0, "draws": 0, "losses": 0, "seconds": 0.0, "history": []}


def write_state(path, state):
    """Replaces the state file in one step: a stop at any moment leaves the old file or the new one."""
    text = json.dumps(state, allow_nan=False)  # no indent: the C encoder, quick enough for every iteration
    replace_file(path, text)


# Marks the tuner's own saves, so that a resume can tell them from a user's files beside the state.
SAVE_TAG = ".spsa-save."


def replace_file(path, text):
    # A name of this process's own: --report takes no tune's lock and may save beside a running tune.
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path) or ".", prefix=os.path.basename(path) + SAVE_TAG,
                               suffix=".tmp")
    try:
        with open(fd, "w") as f:
            os.fchmod(fd, 0o666 & ~UMASK)  # as open() would make it, not mkstemp's owner-only mode
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException as e:
        # A full disk keeps the old file; the part of the new one would only take room.
        if os.path.exists(tmp):
            os.remove(tmp)
        if isinstance(e, OSError):
            raise SaveError(e.errno, f"{path}: not saved ({e.strerror or e}); the file is as it was") from None
        raise


def remove_partial_saves(state_path):
    """Removes the saves of the state (under either of its names) that a killed tune left before their
    rename; only a tune holding the state's lock writes them, so none of them is in use."""
    folder = os.path.dirname(state_path) or "."
    names = {os.path.basename(p) for p in (state_path, other_state_name(state_path))}
    # mkstemp's names: the prefix with the tuner's tag, eight characters of its alphabet, the suffix.
    pattern = re.compile("(?:" + "|".join(re.escape(n) for n in names) + ")" + re.escape(SAVE_TAG) +
                         r"[a-z0-9_]{8}\.tmp")
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if pattern.fullmatch(entry) and os.path.isfile(path) and not os.path.islink(path):
            os.remove(path)


class SaveError(OSError):
    def __str__(self):
        return self.strerror


def load_state(path):
    """The state file at path, checked field by field; ParamError names the file and the fault."""
    try:
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
    # ValueError holds the reader's other refusals (a number of too many digits); RecursionError, nesting
    # too deep for it.
    except (ValueError, RecursionError) as e:
        raise ParamError(f"{path}: not a state file of this tuner (not JSON: {e})") from None
    if not isinstance(state, dict) or state.get("version") != STATE_VERSION:
        version = state.get("version") if isinstance(state, dict) else None
        raise ParamError(f"{path}: state version {version}, want {STATE_VERSION}")
    try:
        check_state(state)
    except KeyError as e:
        raise ParamError(f"{path}: damaged state file: no {e}") from None
    except (TypeError, ValueError) as e:
        raise ParamError(f"{path}: damaged state file: {e}") from None
    return state


def is_state_file(path):
    try:
        load_state(path)
        return True
    except (ParamError, OSError):
        return False


def number(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool) and math.isfinite(x)


def check_config(config):
    """Refuses schedule settings that would divide by zero or poison the values with NaN."""
    for key in ("alpha", "gamma", "a_ratio"):
        if not number(config[key]):
            raise ValueError(f"--{key.replace('_', '-')} {config[key]} is not a finite number")
    if config["alpha"] <= 0 or config["gamma"] <= 0:
        raise ValueError("--alpha and --gamma must be positive")
    if config["a_ratio"] < 0:
        raise ValueError(f"--a-ratio {config['a_ratio']} is negative")
    for key in ("iterations", "pairs"):
        if not isinstance(config[key], int) or isinstance(config[key], bool) or config[key] < 1:
            raise ValueError(f"--{key} {config[key]} is not a whole number of at least 1")
    if not isinstance(config["seed"], int) or config["seed"] < 0:
        raise ValueError(f"--seed {config['seed']} is not a whole number of at least 0")
    if not isinstance(config["tc"], str) or not re.fullmatch(r"\d+(\.\d+)?(\+\d+(\.\d+)?)?", config["tc"]):
        raise ValueError(f"--tc {config['tc']!r} is not seconds+increment (as 8+0.08)")


def check_schedule(params, config):
    """Refuses a schedule whose gains overflow for a parameter (a huge --alpha, --gamma, --a-ratio or c_end):
    the largest and the smallest steps, at the first iteration and the last, must be finite numbers."""
    for p in params:
        for k in (1, config["iterations"]):
            try:
                c_k, r_k = schedule(p, k, config)
                step_size = r_k * c_k * 2 * config["pairs"]
            except (OverflowError, ZeroDivisionError):
                c_k = r_k = step_size = math.inf
            if not all(math.isfinite(x) and x > 0 for x in (c_k, r_k, step_size)):
                raise ValueError(f"parameter {p['name']}: the schedule gives no finite step at iteration {k} "
                                 f"(c_k {c_k:g}, r_k {r_k:g}); lower --alpha, --gamma, --a-ratio or its c_end, r_end")


def check_state(state):
    check_config(state["config"])
    # Each check names its field and what it may hold: the message is all a user has to mend the file by.
    for key in ("iteration", "games", "wins", "draws", "losses"):
        if not isinstance(state[key], int) or isinstance(state[key], bool) or state[key] < 0:
            raise ValueError(f"{key} {state[key]!r} is not a whole number of at least 0")
    if not number(state["seconds"]) or state["seconds"] < 0:
        raise ValueError(f"seconds {state['seconds']!r} is not a finite number of at least 0")
    if not isinstance(state["history"], list):
        raise ValueError(f"history {state['history']!r} is not a list")
    if not isinstance(state["params"], list) or not state["params"]:
        raise ValueError("no parameters")
    for p in state["params"]:
        if not isinstance(p["name"], str):
            raise ValueError(f"parameter name {p['name']!r} is not text")
        if p["kind"] not in ("int", "float"):
            raise ValueError(f"parameter {p['name']}: kind {p['kind']!r} is neither int nor float")
        for key in ("start", "value", "min", "max", "c_end", "r_end"):
            if not number(p[key]):
                raise ValueError(f"parameter {p['name']}: {key} {p[key]!r} is not a finite number")
        if p["min"] > p["max"]:
            raise ValueError(f"parameter {p['name']}: min {p['min']} is above max {p['max']}")
        if not p["min"] <= p["value"] <= p["max"]:
            raise ValueError(f"parameter {p['name']}: value {p['value']} outside [{p['min']}, {p['max']}]")
        for key in ("c_end", "r_end"):
            if p[key] <= 0:
                raise ValueError(f"parameter {p['name']}: {key} {p[key]} is not above 0")
    check_schedule(state["params"], state["config"])
    objective = state.get("objective")
    if objective is not None and (not isinstance(objective, dict) or not isinstance(objective["dry_run"], bool) or
                                  not isinstance(objective["optimum"], dict) or
                                  not all(number(x) for x in objective["optimum"].values())):
        raise ValueError("objective")
    match = state.get("match")
    if match is not None:
        def plain(text):  # something a command line can hold
            return isinstance(text, str) and "\0" not in text

        if not plain(match["engine"]) or not plain(match["match"]) or not isinstance(match["hash"], int) or \
                not isinstance(match["options"], list) or not all(plain(o) and "=" in o for o in match["options"]) or \
                not isinstance(match.get("digests", {}), dict) or \
                not all(d is None or isinstance(d, str) for d in match.get("digests", {}).values()) or \
                not isinstance(match.get("file_digests", {}), dict) or \
                not all(isinstance(d, str) for d in match.get("file_digests", {}).values()):
            raise ValueError("match settings")


def step(state, k, match):
    """Plays iteration k and updates the values in state. match(plus, minus, games, seed) returns the
    (wins, draws, losses) of the plus side."""
    config, params = state["config"], state["params"]
    rng = iteration_rng(config["seed"], k)
    signs = [1 if rng.random() < 0.5 else -1 for _ in params]
    plus, minus, steps = {}, {}, []
    for p, d in zip(params, signs):
        c_k, r_k = schedule(p, k, config)
        plus[p["name"]] = sent_value(p, p["value"] + c_k * d)
        minus[p["name"]] = sent_value(p, p["value"] - c_k * d)
        steps.append(r_k * c_k)
    wins, draws, losses = match(plus, minus, 2 * config["pairs"], match_seed(config["seed"], k))
    result = wins - losses
    values = [clamp(p["value"] + s * result * d, p["min"], p["max"]) for p, d, s in zip(params, signs, steps)]
    # A value that is not a number would be saved, and the state file lost with it.
    for p, x in zip(params, values):
        if not math.isfinite(x):
            raise ParamError(f"iteration {k} moved {p['name']} to {x}; the state is kept as it was after "
                             f"iteration {k - 1}")
    for p, x in zip(params, values):
        p["value"] = x
    state["iteration"] = k
    state["games"] += wins + draws + losses
    state["wins"] += wins
    state["draws"] += draws
    state["losses"] += losses
    state["history"].append([k, wins, draws, losses])


def format_duration(seconds):
    seconds = int(seconds)
    if seconds >= 3600:
        return f"{seconds // 3600}h{seconds % 3600 // 60:02d}m"
    return f"{seconds // 60}m{seconds % 60:02d}s"


def value_text(param, x=None):
    x = param["value"] if x is None else x
    return str(sent_value(param, x)) if param["kind"] == "int" else f"{x:.6g}"


def progress_line(state, run_iterations, run_seconds):
    config = state["config"]
    left = config["iterations"] - state["iteration"]
    eta = format_duration(run_seconds / run_iterations * left) if run_iterations else "?"
    # Integer parameters move by fractions between iterations: shown unrounded, they show the trend.
    values = " ".join(f"{p['name']}={p['value']:.6g}" for p in state["params"])
    return (f"iteration {state['iteration']}/{config['iterations']}, games {state['games']} "
            f"(+{state['wins']} ={state['draws']} -{state['losses']}), {format_duration(state['seconds'])}"
            f" so far, {eta} left | {values}")


def tune(state, state_path, match, out=None):
    """Runs the iterations the state still lacks, saving it after each one. Returns the state."""
    out = out or sys.stdout
    run_iterations, run_start = 0, time.monotonic()
    while state["iteration"] < state["config"]["iterations"]:
        start = time.monotonic()
        step(state, state["iteration"] + 1, match)
        state["seconds"] += time.monotonic() - start
        write_state(state_path, state)
        run_iterations += 1
        print(progress_line(state, run_iterations, time.monotonic() - run_start), file=out, flush=True)
    return state


def cpp_name(name):
    """A C++ identifier for an option name: "Slow Mover" becomes SlowMover."""
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        return name
    words = re.findall(r"[A-Za-z0-9]+", name)
    ident = "".join(w[:1].upper() + w[1:] for w in words) or "Param"
    return ident if not ident[0].isdigit() else "P" + ident


def cpp_lines(params):
    lines = []
    for p in params:
        if p["kind"] == "int":
            lines.append(f"constexpr int {cpp_name(p['name'])} = {sent_value(p, p['value'])};")
        else:
            lines.append(f"constexpr double {cpp_name(p['name'])} = {p['value']!r};")
    return lines


def param_list_lines(params):
    def num(p, x):
        return str(sent_value(p, x)) if p["kind"] == "int" else repr(x)

    def plain(x):
        return str(int(x)) if float(x).is_integer() else repr(x)

    return [f"{p['name']}, {p['kind']}, {num(p, p['value'])}, {plain(p['min'])}, {plain(p['max'])}, "
            f"{plain(p['c_end'])}, {plain(p['r_end'])}" for p in params]


def state_stem(state_path):
    """The name the files beside a state are made from: its path without ".json", so that "tune" and
    "tune.json", whose results have the same names, have one lock too."""
    return state_path[:-5] if state_path.endswith(".json") else state_path


def other_state_name(state_path):
    """The other name of a state with the same results: tune.json for tune, and tune for tune.json."""
    return state_path[:-5] if state_path.endswith(".json") else state_path + ".json"


def result_paths(state_path):
    """The files the results go to: the C++ lines and the parameter list with the new values."""
    base = state_stem(state_path)
    return base + ".values.h", base + ".params.txt"


def results_lock_path(state_path):
    return state_stem(state_path) + ".results.lock"


def lock_results(state_path, patience=30.0):
    """The lock under which the results are written, held for as long as that takes. A report reads the
    state under it, and a tune writes its results under it after its last save, so that a report can
    never put older values over a tune's final ones. None where the system has no such locks."""
    try:
        import fcntl
    except ImportError:
        return None
    path = results_lock_path(state_path)
    f = open(path, "a")
    deadline = time.monotonic() + patience
    while True:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return f
        except OSError:
            if time.monotonic() > deadline:
                f.close()
                raise ParamError(f"{path} has been held by another run for {patience:.0f} s; the results are "
                                 "not written") from None
            time.sleep(0.05)


def write_results(state, state_path, out=None, read_again=False):
    """Writes the results of state, or with read_again of the state file as it is once the lock is taken
    (a report, which may run beside a tune)."""
    out = out or sys.stdout
    cpp, plist = result_paths(state_path)
    lock = lock_results(state_path)
    try:
        if read_again:
            state = load_state(state_path)
        replace_file(cpp, f"// SPSA result after {state['iteration']} iterations, {state['games']} games.\n" +
                     "\n".join(cpp_lines(state["params"])) + "\n")
        replace_file(plist, "\n".join(param_list_lines(state["params"])) + "\n")
    finally:
        if lock:
            lock.close()
    print(f"after {state['iteration']} iterations and {state['games']} games (+{state['wins']} "
          f"={state['draws']} -{state['losses']}):", file=out)
    for p in state["params"]:
        exact = f" ({p['value']:.6g})" if p["kind"] == "int" else ""
        print(f"  {p['name']}: {value_text(p, p['start'])} -> {value_text(p)}{exact}", file=out)
    print(f"C++ lines in {cpp}, the parameter list with the new values in {plist}", file=out)


MACHINE_LINE = re.compile(r"^result games=(\d+) w=(\d+) d=(\d+) l=(\d+) .*illegal=(\d+) timeloss=(\d+) crash=(\d+)",
                          re.M)


class MatchError(RuntimeError):
    pass


def end_group(proc):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=5)
            return
        except subprocess.TimeoutExpired:
            pass


def runner_match(args):
    """The real match: one run of the project's match runner per iteration, theta+ as engine 1."""
    fixed = [o for option in args.option for o in ("--option", option)]

    def match(plus, minus, games, seed):
        cmd = [args.match, "--engine", args.engine, "--games", str(games), "--tc", args.tc,
               "--concurrency", str(args.concurrency), "--seed", str(seed), "--threads", "1",
               "--hash", str(args.hash), "--machine"] + fixed
        for name in plus:
            cmd += ["--option1", f"{name}={plus[name]}", "--option2", f"{name}={minus[name]}"]
        # The runner and its engines form a process group of their own, ended as one on a stop: engines
        # left without their runner do not all notice (each holds the others' pipes open).
        try:
            proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    start_new_session=True)
        except (OSError, ValueError) as e:  # a path or an option no command line can hold, say
            raise MatchError(f"cannot start the match runner {args.match}: {e}") from None
        try:
            stdout, stderr = proc.communicate()
        except BaseException:
            end_group(proc)
            raise
        found = MACHINE_LINE.search(stdout)
        if not found:
            raise MatchError(f"the match runner gave no result (exit {proc.returncode}): "
                             f"{(stderr or stdout).strip()[-500:]}")
        played, w, d, l, illegal, timeloss, crash = (int(x) for x in found.groups())
        if illegal or crash or played != games:
            raise MatchError(f"{illegal} illegal moves, {crash} crashes or hangs, {played} of {games} games; "
                             f"the values tried were {plus} and {minus}")
        if timeloss:
            print(f"warning: {timeloss} losses on time in this iteration (counted as losses)", flush=True)
        return w, d, l

    return match


def synthetic_match(params, optimum=None, draw_rate=0.4):
    """A stand-in for real games: a side's strength in Elo is -100 per (distance from the optimum in
    units of half the range)^2 summed over the parameters; each game is drawn at random from the Elo
    difference, seeded from the match seed. The optimum defaults to the middle of every range."""
    optimum = optimum or {}
    centre = {p["name"]: optimum.get(p["name"], (p["min"] + p["max"]) / 2) for p in params}
    width = {p["name"]: (p["max"] - p["min"]) / 2 or 1.0 for p in params}

    def elo(values):
        return -100.0 * sum(((values[n] - centre[n]) / width[n]) ** 2 for n in values)

    def match(plus, minus, games, seed):
        score = 1 / (1 + 10 ** (-(elo(plus) - elo(minus)) / 400))
        draw = min(draw_rate, 2 * min(score, 1 - score))
        rng = random.Random(seed)
        w = d = l = 0
        for _ in range(games):
            x = rng.random()
            if x < score - draw / 2:
                w += 1
            elif x < score + draw / 2:
                d += 1
            else:
                l += 1
        return w, d, l

    return match


def parse_named_values(items):
    values = {}
    for item in items:
        name, sep, value = item.rpartition("=")
        if not sep or not name:
            raise ParamError(f"--optimum: want NAME=VALUE, got {item!r}")
        try:
            values[name.strip()] = float(value)
        except ValueError:
            raise ParamError(f"--optimum {item}: {value!r} is not a number") from None
        if not math.isfinite(values[name.strip()]):
            raise ParamError(f"--optimum {item}: not a finite number")
    return values


def objective_of(args):
    """What the iterations are played on: games, or the synthetic objective of --dry-run and its optimum."""
    return {"dry_run": bool(args.dry_run), "optimum": parse_named_values(args.optimum) if args.dry_run else {}}


def objective_text(objective):
    if not objective["dry_run"]:
        return "with games"
    optimum = " ".join(f"{name}={x:g}" for name, x in sorted(objective["optimum"].items())) or "mid-range"
    return f"on the synthetic objective of --dry-run (optimum {optimum})"


def check_objective(state, args, path):
    """A resume plays on what the iterations so far were played on: values a dry run moved are no tune's.
    A state file of an earlier version takes it from the command line."""
    given = objective_of(args)
    stored = state.setdefault("objective", given)
    if stored != given:
        raise ParamError(f"{path} was tuned {objective_text(stored)}; this run would play "
                         f"{objective_text(given)}: give the flags it started with, or remove {path} to start afresh")


MATCH_KEYS = ("engine", "match", "options", "hash")


def absolute_option(option):
    """NAME=VALUE with a VALUE that names a file there by its absolute path (EvalFile=n.nnue, say), so
    that a resume from another folder plays with the same file."""
    value = engine_value(option)
    if not value or os.path.isabs(value) or not os.path.isfile(value):
        return option
    return option.split("=", 1)[0] + "=" + os.path.abspath(value)


def read_file_options(options):
    """The options whose value names a file the engines read: a log is written, so its digest would
    only change."""
    return [o for o in options if "log" not in o.split("=", 1)[0].lower() and os.path.isfile(engine_value(o))]


def file_digests(options):
    digests = {o: program_digest(engine_value(o)) for o in read_file_options(options)}
    return {o: d for o, d in digests.items() if d}


def match_settings(args):
    # The programs by absolute paths: a resume from another folder (another checkout) plays the same ones.
    return {"engine": os.path.abspath(args.engine), "match": os.path.abspath(args.match),
            "options": [absolute_option(o) for o in args.option], "hash": args.hash}


def program_digest(path):
    """The SHA-256 of a program's file; None where it is no file that can be read."""
    if not os.path.isfile(path):
        return None
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def note_digests(settings):
    """Keeps the digests of the engine and the runner that play, and of the files options name (a
    network), for a resume to check them against."""
    settings["digests"] = {key: program_digest(settings[key]) for key in ("engine", "match")}
    settings["file_digests"] = file_digests(settings["options"])


def check_digests(state, path):
    """A resume plays the very programs that played the iterations so far: a rebuild in the same place is
    another engine. A state file that names no digest takes those of the programs it now plays."""
    stored = state["match"]
    digests = stored.setdefault("digests", {})
    for key in ("engine", "match"):
        now, then = program_digest(stored[key]), digests.get(key)
        if now and then and now != then:
            raise ParamError(f"{stored[key]} is not the program that played the iterations of {path} so far (its "
                             f"file changed since); put that {key} back, or remove {path} to start afresh")
        if now and not then:
            digests[key] = now
    # A state of an earlier version names no such digests: it goes on with the files as they are now.
    for option, then in stored.setdefault("file_digests", file_digests(stored["options"])).items():
        if program_digest(engine_value(option)) != then:
            raise ParamError(f"{engine_value(option)} (--option {option}) is not the file the iterations of {path} "
                             "were played with (it changed since, or is gone); put it back, or remove "
                             f"{path} to start afresh")


def resume_settings(state, args, ap, out):
    """The match settings a resume plays with: the state file's, with a word on each that the command
    line gives otherwise. A state file of an earlier version takes them from the command line."""
    stored = state.get("match")
    given = match_settings(args)
    if stored is None:
        print(f"resuming {args.state}: the state file names no engine settings; using these: {given}", file=out)
        state["match"] = given
        return
    for key in MATCH_KEYS:
        default = [] if key == "options" else ap.get_default(key)
        if key in ("engine", "match"):
            default = os.path.abspath(default)
        if given[key] != stored[key] and given[key] != default:
            # A program that was moved is found only where the command line says it now is.
            if key in ("engine", "match") and not os.access(stored[key], os.X_OK) and os.access(given[key], os.X_OK):
                print(f"resuming {args.state}: its {key} {stored[key]!r} is gone; playing with {given[key]!r} as "
                      "given", file=out)
                stored[key] = given[key]
                continue
            print(f"resuming {args.state}: keeping its {key} {stored[key]!r} ({given[key]!r} given)", file=out)
    args.engine, args.match, args.option, args.hash = (stored[k] for k in MATCH_KEYS)


def state_lock_path(path):
    return state_stem(path) + ".lock"


def tune_files(state_path):
    """Every file a tune of state_path writes: the state under either name, its results and locks."""
    return [state_path, other_state_name(state_path), *result_paths(state_path), state_lock_path(state_path),
            results_lock_path(state_path)]


def tune_file_of_stream(fd, params, state_path):
    """The parameter list or file of the tune that the standard stream fd writes into (a slip: ">> tune.json"
    for ">> tune.log"), told by identity; None where it is none of them."""
    try:
        st = os.fstat(fd)
    except OSError:
        return None
    if not stat.S_ISREG(st.st_mode):
        return None
    files = tune_files(state_path) + ([params] if params and params != "-" else [])
    return next((path for path in files if same_identity(path, (st.st_dev, st.st_ino))), None)


def engine_value(option):
    """The value of NAME=VALUE as the engine takes it from "setoption ... value VALUE": without the
    blanks before it (those after it are kept, as part of a file name)."""
    return option.split("=", 1)[1].lstrip(" \t") if "=" in option else ""


def params_source(params):
    """The identity (device, inode) of the file the parameter list is read from, standard input's for -;
    None where there is no such file (a list yet to be given, a pipe)."""
    try:
        st = os.fstat(0) if params == "-" else os.stat(params)
    except (OSError, TypeError):
        return None
    return (st.st_dev, st.st_ino) if stat.S_ISREG(st.st_mode) else None


def same_identity(path, identity):
    try:
        st = os.stat(path)
    except OSError:
        return False
    return identity is not None and (st.st_dev, st.st_ino) == identity


def check_params_source(params, state_path):
    """The list is the user's: read from a file of the tune (by name or as standard input), it would be
    replaced by the results or written over by the state and its locks. ParamError."""
    source = params_source(params)
    if source is None:
        return
    for path in tune_files(state_path):
        if same_identity(path, source):
            given = f"--params -: standard input reads {path}," if params == "-" else f"--params {params} is"
            what = "where the results of {} go" if path in result_paths(state_path) else "a file of the tune of {}"
            raise ParamError(f"{given} {what.format(state_path)}; give the list another name or the state file "
                             "another one")


def check_option_files(options, state_path, params=None):
    """An engine option whose value names a file of the tune (a log file, say) or the parameter list
    would have every engine write into it: ParamError. Compared by identity where the file exists, by
    resolved path otherwise."""
    files = tune_files(state_path)
    real = {os.path.realpath(f) for f in files}
    source = params_source(params) if params else None
    folder = os.path.realpath(os.path.dirname(state_path) or ".")
    saves = re.compile("(?:" + "|".join(re.escape(os.path.basename(f)) for f in files) + ")" + re.escape(SAVE_TAG) +
                       r".*\.tmp")
    for option in options:
        value = engine_value(option)
        if not value:
            continue
        resolved = os.path.realpath(value)
        hit = resolved in real or (os.path.dirname(resolved) == folder and saves.fullmatch(os.path.basename(resolved)))
        if not hit and os.path.exists(value):
            hit = any(os.path.exists(f) and os.path.samefile(value, f) for f in files)
        if hit:
            raise ParamError(f"--option {option} names a file of the tune of {state_path}: the engines would "
                             "write into it")
        if same_identity(value, source) or (params and params != "-" and resolved == os.path.realpath(params)):
            raise ParamError(f"--option {option} names the parameter list of --params {params}: the engines would "
                             "write into it")


def lock_state(path):
    """An exclusive lock beside the state file, held while the process lives (the system drops it however
    the process ends): a second tune of the same state file is refused instead of overwriting it."""
    try:
        import fcntl
    except ImportError:  # no such lock on this system
        return None
    lock = state_lock_path(path)
    f = open(lock, "a")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        raise ParamError(f"{path} is being tuned by another run, or {other_state_name(path)} is (it holds "
                         f"{lock})") from None
    return f


def stop_on_sigterm(signum, frame):
    raise KeyboardInterrupt


class Once(argparse.Action):
    """A flag that takes one value: given twice (a script adding its own after the user's), the last one
    would win unseen."""

    def __call__(self, parser, namespace, values, option_string=None):
        given = parser.__dict__.setdefault("given_once", set())
        if self.dest in given:
            parser.error(f"{option_string} given twice")
        given.add(self.dest)
        setattr(namespace, self.dest, True if self.nargs == 0 else values)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Local SPSA tuner (see the module docstring for the formulas).")
    ap.register("action", None, Once)
    ap.register("action", "once_true", lambda *a, **k: Once(*a, nargs=0, **{**k, "default": False}))
    ap.add_argument("--params", help="parameter list file, - for standard input (not needed to resume)")
    ap.add_argument("--state", help="state file (JSON); an existing one is resumed")
    ap.add_argument("--iterations", type=int, default=1000)
    ap.add_argument("--pairs", type=int, help="game pairs per iteration (default: concurrency / 2)")
    ap.add_argument("--alpha", type=float, default=0.602)
    ap.add_argument("--gamma", type=float, default=0.101)
    ap.add_argument("--a-ratio", type=float, default=0.1, help="A as a fraction of the iterations")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--tc", default="8+0.08", help="time control of the match runner, seconds+increment")
    ap.add_argument("--engine", default="build/vireo")
    ap.add_argument("--match", default="build/vireo_match")
    ap.add_argument("--concurrency", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--hash", type=int, default=16)
    ap.add_argument("--option", action="append", default=[], help="NAME=VALUE set on both engines")
    ap.add_argument("--dry-run", action="once_true", help="play no games: a synthetic objective instead")
    ap.add_argument("--optimum", action="append", default=[],
                    help="NAME=VALUE, the synthetic objective's optimum (--dry-run; default mid-range)")
    ap.add_argument("--report", action="once_true", help="write the results of the state file and stop")
    ap.add_argument("--cpp", metavar="LIST", help="print a parameter list (such as the values of a tune on "
                    "OpenBench) as C++ lines and stop; - reads standard input")
    args = ap.parse_args(argv)
    if args.cpp:
        try:
            print("\n".join(cpp_lines(parse_params(read_text(args.cpp)))))
            return 0
        except (ParamError, OSError) as e:
            print(f"spsa: {e}", file=sys.stderr)
            return 2
    if not args.state:
        ap.error("--state is needed")
    # A link is the file it names: saved through it, the state would replace the link, and the lock
    # beside it would not hold off a tune of the file itself.
    if os.path.islink(args.state):
        args.state = os.path.realpath(args.state)
    for option in args.option:
        if "=" not in option or not option.split("=", 1)[0].strip():
            ap.error(f"--option {option!r}: want NAME=VALUE")
        # The runner refuses it too, but only once the state file is written.
        if any(ord(ch) < 32 or ord(ch) == 127 for ch in option):
            ap.error(f"--option {option!r} holds a control character (a newline would reach the engine as a command)")
    if args.optimum and not args.dry_run:
        ap.error("--optimum belongs to --dry-run")
    if args.concurrency < 1 or args.hash < 1 or (args.pairs is not None and args.pairs < 1):
        ap.error("--concurrency, --hash and --pairs must be at least 1")
    signal.signal(signal.SIGTERM, stop_on_sigterm)  # a tune started with nohup ... & is stopped so
    # Checked before anything is written; the refusal goes to the other stream where that one is not
    # such a file too.
    into = {fd: tune_file_of_stream(fd, args.params, args.state) for fd in (1, 2)}
    for fd in (1, 2):
        if into[fd]:
            if not into[3 - fd]:
                print(f"spsa: standard {'output' if fd == 1 else 'error'} is {into[fd]}, a file of this tune: its "
                      "lines would go into it; send it elsewhere", file=sys.stderr if fd == 1 else sys.stdout)
            return 2

    fresh = False
    try:
        # The results are written beside the state file; a parameter list of that name is the user's.
        if args.params:
            check_params_source(args.params, args.state)
        # A FIFO would be waited on, deaf to all but a stop; a folder is no state.
        for path in (args.state, state_lock_path(args.state), results_lock_path(args.state)):
            if os.path.exists(path) and not os.path.isfile(path):
                raise ParamError(f"{path} is not a regular file")
        lock = None if args.report else lock_state(args.state)  # noqa: F841 (held until the process ends)
        if lock is not None:
            remove_partial_saves(args.state)
        if os.path.exists(args.state):
            state = load_state(args.state)
            resume_settings(state, args, ap, sys.stderr)
            if not args.report:
                check_option_names(state["params"], args.option)
                check_option_files(args.option, args.state, args.params)
            if args.params:
                given = parse_params(read_text(args.params))
                keys = ("name", "kind", "min", "max", "c_end", "r_end")
                if [[p[k] for k in keys] for p in given] != [[p[k] for k in keys] for p in state["params"]]:
                    raise ParamError(f"{args.state} tunes another parameter list; remove it to start afresh")
            changed = [k for k in TUNING_KEYS if getattr(args, k) not in (None, ap.get_default(k))
                       and getattr(args, k) != state["config"][k]]
            if changed and not args.report:
                print(f"resuming {args.state}: keeping its {', '.join(changed)}", file=sys.stderr)
            print(f"resuming {args.state} after iteration {state['iteration']}", file=sys.stderr)
        elif args.report:
            raise ParamError(f"no state file {args.state}")
        elif not args.params:
            raise ParamError("--params is needed to start a tune")
        else:
            other = other_state_name(args.state)
            if os.path.isfile(other) and is_state_file(other):
                cpp, plist = result_paths(args.state)
                raise ParamError(f"{args.state}: {other} already writes its results to {cpp} and {plist}; give "
                                 "the new state another name")
            params = parse_params(read_text(args.params))
            check_option_names(params, args.option)
            check_option_files(args.option, args.state, args.params)
            # A new tune made none of them: one there is the user's (a list fed through a pipe, say).
            for path in result_paths(args.state):
                if os.path.lexists(path):
                    raise ParamError(f"{path} is already there, and a new tune of {args.state} would write its "
                                     "results over it; move it away or give the state another name")
            if args.iterations < 1:
                raise ParamError("--iterations must be at least 1")
            pairs = args.pairs or max(1, args.concurrency // 2)
            config = {"iterations": args.iterations, "pairs": pairs, "alpha": args.alpha, "gamma": args.gamma,
                      "a_ratio": args.a_ratio, "seed": args.seed, "tc": args.tc}
            try:
                check_config(config)
                check_schedule(params, config)
            except ValueError as e:
                raise ParamError(str(e)) from None
            state = fresh_state(params, config)
            state["match"] = match_settings(args)
            note_digests(state["match"])
            state["objective"] = objective_of(args)
            write_state(args.state, state)
            fresh = True
        if args.report:
            write_results(state, args.state, read_again=True)
            return 0
        args.tc = state["config"]["tc"]
        if state["iteration"] < state["config"]["iterations"]:  # a finished tune plays nothing more
            check_objective(state, args, args.state)
        if args.dry_run:
            match = synthetic_match(state["params"], parse_named_values(args.optimum))
        else:
            for path in (args.engine, args.match):
                if not os.access(path, os.X_OK):
                    raise ParamError(f"{path} is not an executable (build it, or give --engine/--match)")
            check_digests(state, args.state)
            match = runner_match(args)
        tune(state, args.state, match)
        write_results(state, args.state)
        return 0
    except (ParamError, MatchError, OSError, json.JSONDecodeError) as e:
        print(f"spsa: {e}", file=sys.stderr)
        # A tune that never finished an iteration leaves no state file: it would hold the settings that
        # failed (a bad --option, say) for every later run.
        if fresh and state["iteration"] == 0:
            os.remove(args.state)
            print(f"spsa: {args.state} removed: no iteration was played", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"\nspsa: stopped; the state after the last finished iteration is in {args.state} "
              "(run the same command to resume)", file=sys.stderr)
        return 130


def read_text(path):
    """The text of a file (or of standard input for -), without a byte-order mark."""
    try:
        if path == "-":
            text = sys.stdin.buffer.read().decode("utf-8")
        else:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8")
    except UnicodeDecodeError as e:
        raise ParamError(f"{path}: not UTF-8 text ({e})") from None
    return text[1:] if text.startswith("\ufeff") else text


if __name__ == "__main__":
    sys.exit(main())
