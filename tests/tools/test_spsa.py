#!/usr/bin/python3
"""Tests of the SPSA tuner (tools/spsa/spsa.py): the parameter list, the schedule and the update rule,
convergence on a synthetic objective, exact resumption from the state file, bounds, the result files,
and one real iteration through the match runner.

    /usr/bin/python3 tests/tools/test_spsa.py [--match build/vireo_match --engine build/vireo]
"""

import io
import math
import os
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "spsa"))
import spsa  # noqa: E402

BINARIES = {}

LIST = """Vireo 270317 64 by the Vireo developers
# a comment
Slow Mover, int, 89, 10, 1000, 10, 0.002

Drift, float, 0.25, -1.5, 1.5, 0.05, 0.002
"""


def config(iterations, seed=1, pairs=4):
    return {"iterations": iterations, "pairs": pairs, "alpha": 0.602, "gamma": 0.101, "a_ratio": 0.1,
            "seed": seed, "tc": "1+0.01"}


class Scratch(unittest.TestCase):
    """A scratch directory for the state file, in memory where the system has one, and without syncs
    to disk: over a few hundred iterations they cost seconds, and durability is not what is checked."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.path = os.path.join(self.dir.name, "tune.json")
        self.no_sync = mock.patch("os.fsync")
        self.no_sync.start()

    def tearDown(self):
        self.no_sync.stop()
        self.dir.cleanup()


class ParameterList(unittest.TestCase):
    def test_reads_the_list_and_skips_what_is_not_a_parameter(self):
        params = spsa.parse_params(LIST)
        self.assertEqual([p["name"] for p in params], ["Slow Mover", "Drift"])
        self.assertEqual([p["kind"] for p in params], ["int", "float"])
        self.assertEqual([(p["value"], p["min"], p["max"], p["c_end"], p["r_end"]) for p in params],
                         [(89, 10, 1000, 10, 0.002), (0.25, -1.5, 1.5, 0.05, 0.002)])

    def test_faulty_lines_are_named(self):
        cases = [
            ("A, int, 1, 0, 2, 1", "line 1: 6 fields"),
            ("A, int, 1, 0, 2, 1, 0.002\nB, double, 1, 0, 2, 1, 0.002", "line 2: type 'double'"),
            ("A, int, x, 0, 2, 1, 0.002", "line 1: not a number"),
            ("A, int, 5, 0, 2, 1, 0.002", "line 1: value 5 outside [0, 2]"),
            ("A, int, 1, 0, 2, 0, 0.002", "c_end and r_end must be positive"),
            ("A, float, nan, 0, 2, 1, 0.002", "finite"),
            ("A, int, 1, 0, 2, 1, 0.002\nA, int, 1, 0, 2, 1, 0.002", "listed twice"),
            # The engine matches option names whatever their case: these are one option, tuned twice.
            ("Contempt, int, 1, 0, 2, 1, 0.002\ncontempt, int, 1, 0, 2, 1, 0.002",
             "line 2: contempt and Contempt (line 1) name one engine option"),
            ("Slow Mover, int, 1, 0, 2, 1, 0.002\nSLOW MOVER, int, 1, 0, 2, 1, 0.002", "line 2: SLOW MOVER and Slow"),
            ("A\x00B, int, 1, 0, 2, 1, 0.002", "line 1: the name 'A\\x00B' holds '=' or a control character"),
            ("A=B, int, 1, 0, 2, 1, 0.002", "holds '=' or a control character"),
            ("just a banner", "no parameters"),
            # Only the first line may be a banner: a later line without commas is a damaged parameter.
            ("A, int, 1, 0, 2, 1, 0.002\nB int 1 0 2 1 0.002", "line 2: not a parameter"),
            ("banner\nA, int, 1, 0, 2, 1, 0.002\nB", "line 3: not a parameter"),
        ]
        for text, message in cases:
            with self.assertRaises(spsa.ParamError, msg=text) as caught:
                spsa.parse_params(text)
            self.assertIn(message, str(caught.exception))


class Schedule(unittest.TestCase):
    def test_ends_at_c_end_and_r_end(self):
        for p in spsa.parse_params(LIST):
            c_k, r_k = spsa.schedule(p, 500, config(500))
            self.assertAlmostEqual(c_k, p["c_end"], places=12)
            self.assertAlmostEqual(r_k, p["r_end"], places=12)
            c_1, r_1 = spsa.schedule(p, 1, config(500))
            self.assertAlmostEqual(c_1, p["c_end"] * 500 ** 0.101, places=9)
            self.assertGreater(r_1, r_k)  # the steps shrink as the run goes on

    def test_one_iteration_follows_the_formulas(self):
        params = spsa.parse_params(LIST)
        state = spsa.fresh_state(params, config(100, seed=7))
        seen = {}

        def match(plus, minus, games, seed):
            seen.update(plus=plus, minus=minus, games=games, seed=seed)
            return 5, 1, 2  # wins - losses = 3

        spsa.step(state, 1, match)
        rng = spsa.iteration_rng(7, 1)
        signs = [1 if rng.random() < 0.5 else -1 for _ in params]
        self.assertEqual(seen["games"], 8)
        self.assertEqual(seen["seed"], spsa.match_seed(7, 1))
        for p, d in zip(state["params"], signs):
            c_1, r_1 = spsa.schedule(p, 1, state["config"])
            plus, minus = p["start"] + c_1 * d, p["start"] - c_1 * d
            if p["kind"] == "int":
                plus, minus = math.floor(plus + 0.5), math.floor(minus + 0.5)
                self.assertIsInstance(seen["plus"][p["name"]], int)
            self.assertEqual(seen["plus"][p["name"]], plus)
            self.assertEqual(seen["minus"][p["name"]], minus)
            self.assertAlmostEqual(p["value"], p["start"] + r_1 * c_1 * 3 * d, places=12)
        self.assertEqual((state["iteration"], state["games"], state["history"]), (1, 8, [[1, 5, 1, 2]]))


class Tuning(Scratch):
    START = "A, int, 20, 0, 100, 5, 0.05\nB, float, 1.8, 0.0, 2.0, 0.1, 0.05\n"

    def run_tune(self, text, iterations, seed, optimum, match=None):
        params = spsa.parse_params(text)
        state = spsa.fresh_state(params, config(iterations, seed))
        return spsa.tune(state, self.path, match or spsa.synthetic_match(params, optimum), out=io.StringIO())

    def test_converges_on_a_synthetic_objective(self):
        for seed in (1, 2, 3):
            state = self.run_tune(self.START, 600, seed, {"A": 70, "B": 0.5})
            a, b = (p["value"] for p in state["params"])
            self.assertLess(abs(a - 70), 15, f"seed {seed}: A ended at {a}, from 20")
            self.assertLess(abs(b - 0.5), 0.35, f"seed {seed}: B ended at {b}, from 1.8")

    def test_resumes_exactly_after_a_stop(self):
        whole = self.run_tune(self.START, 60, 5, {"A": 70, "B": 0.5})
        synthetic = spsa.synthetic_match(spsa.parse_params(self.START), {"A": 70, "B": 0.5})
        calls = []

        def stopped_in_iteration_25(plus, minus, games, seed):
            calls.append(seed)
            if len(calls) == 25:
                raise KeyboardInterrupt
            return synthetic(plus, minus, games, seed)

        with self.assertRaises(KeyboardInterrupt):
            self.run_tune(self.START, 60, 5, {"A": 70, "B": 0.5}, stopped_in_iteration_25)
        saved = spsa.load_state(self.path)
        self.assertEqual(saved["iteration"], 24)
        resumed = spsa.tune(saved, self.path, synthetic, out=io.StringIO())
        for key in ("params", "history", "games", "wins", "draws", "losses", "iteration"):
            self.assertEqual(resumed[key], whole[key], key)

    def test_values_stay_inside_their_bounds(self):
        params = spsa.parse_params(self.START)
        state = spsa.fresh_state(params, config(400, seed=3))
        synthetic = spsa.synthetic_match(params, {"A": 250, "B": -3})  # both beyond the range
        sent, held = [], []

        def watched(plus, minus, games, seed):
            sent.extend([plus, minus])
            held.append([p["value"] for p in state["params"]])
            return synthetic(plus, minus, games, seed)

        spsa.tune(state, self.path, watched, out=io.StringIO())
        for values in sent:
            self.assertTrue(0 <= values["A"] <= 100 and isinstance(values["A"], int), values)
            self.assertTrue(0.0 <= values["B"] <= 2.0, values)
        for a, b in held:
            self.assertTrue(0 <= a <= 100 and 0.0 <= b <= 2.0, (a, b))
        # The values reach the bounds and stay close to them.
        self.assertIn(100, [a for a, _ in held])
        self.assertIn(0.0, [b for _, b in held])
        a, b = (p["value"] for p in state["params"])
        self.assertGreater(a, 95)
        self.assertLess(b, 0.1)

    def test_a_failed_save_keeps_the_previous_state(self):
        state = self.run_tune(self.START, 3, 1, {"A": 70, "B": 0.5})
        with mock.patch("os.replace", side_effect=OSError("disk full")):
            with self.assertRaises(OSError):
                spsa.step(state, 4, spsa.synthetic_match(state["params"]))
                spsa.write_state(self.path, state)
        self.assertEqual(spsa.load_state(self.path)["iteration"], 3)
        self.assertEqual([n for n in os.listdir(self.dir.name) if n.endswith(".tmp")], [],
                         "the part of the new file is taken back")

    def test_a_state_file_named_by_a_link_is_the_file_it_names(self):
        # Saved through the link, the state would replace the link by a file of its own and leave the
        # file it names behind; locked beside the link, a tune of the file itself would not be refused.
        plist = os.path.join(self.dir.name, "params.txt")
        with open(plist, "w") as f:
            f.write(self.START)
        link = os.path.join(self.dir.name, "link.json")
        os.symlink(self.path, link)
        with mock.patch("sys.stdout", io.StringIO()), mock.patch("sys.stderr", io.StringIO()):
            self.assertEqual(spsa.main(["--params", plist, "--state", link, "--dry-run", "--iterations", "2"]), 0)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(spsa.load_state(self.path)["iteration"], 2)
            holder = spsa.lock_state(self.path)
            if holder is None:
                return  # no file locks on this system
            state = spsa.load_state(self.path)
            state["config"]["iterations"] = 4
            spsa.write_state(self.path, state)
            self.assertEqual(spsa.main(["--state", link, "--dry-run"]), 2)
            holder.close()
        self.assertEqual(spsa.load_state(self.path)["iteration"], 2)


class CommandLine(Scratch):
    def test_dry_run_writes_values_for_the_source_and_a_new_list(self):
        plist = os.path.join(self.dir.name, "params.txt")
        with open(plist, "w") as f:
            f.write(LIST)
        out = io.StringIO()
        with mock.patch("sys.stdout", out), mock.patch("sys.stderr", io.StringIO()):
            code = spsa.main(["--params", plist, "--state", self.path, "--iterations", "20", "--pairs", "2",
                              "--dry-run", "--optimum", "Slow Mover=300"])
        self.assertEqual(code, 0, out.getvalue())
        self.assertIn("iteration 20/20, games 80", out.getvalue())
        self.assertIn("left | Slow Mover=", out.getvalue())
        state = spsa.load_state(self.path)
        mover, drift = state["params"]
        with open(os.path.join(self.dir.name, "tune.values.h")) as f:
            cpp = f.read()
        self.assertIn(f"constexpr int SlowMover = {math.floor(mover['value'] + 0.5)};\n", cpp)
        self.assertIn(f"constexpr double Drift = {drift['value']!r};\n", cpp)
        with open(os.path.join(self.dir.name, "tune.params.txt")) as f:
            again = spsa.parse_params(f.read())
        self.assertEqual([p["value"] for p in again], [math.floor(mover["value"] + 0.5), drift["value"]])
        self.assertEqual([(p["min"], p["max"], p["c_end"], p["r_end"]) for p in again],
                         [(10, 1000, 10, 0.002), (-1.5, 1.5, 0.05, 0.002)])

        # A list as a tune on OpenBench shows it, with fractions in integer values, into C++ lines.
        with open(plist, "w") as f:
            f.write("Slow Mover, int, 91.62, 10, 1000, 10, 0.002\nDrift, float, -0.125, -1.5, 1.5, 0.05, 0.002\n")
        out = io.StringIO()
        with mock.patch("sys.stdout", out):
            self.assertEqual(spsa.main(["--cpp", plist]), 0)
        self.assertEqual(out.getvalue(), "constexpr int SlowMover = 92;\nconstexpr double Drift = -0.125;\n")

        # A finished tune resumed does nothing more; another list is refused.
        with mock.patch("sys.stdout", io.StringIO()), mock.patch("sys.stderr", io.StringIO()):
            self.assertEqual(spsa.main(["--state", self.path, "--dry-run"]), 0)
        with open(plist, "w") as f:
            f.write("Other, int, 1, 0, 2, 1, 0.002\n")
        err = io.StringIO()
        with mock.patch("sys.stderr", err):
            self.assertEqual(spsa.main(["--params", plist, "--state", self.path, "--dry-run"]), 2)
        self.assertIn("another parameter list", err.getvalue())
        self.assertEqual(spsa.load_state(self.path)["iteration"], 20)


class Refusals(Scratch):
    """Bad flags and damaged files: one line naming the fault, exit code 2, no traceback, and the state
    file as it was (or none made)."""

    def run_main(self, argv):
        err = io.StringIO()
        with mock.patch("sys.stdout", io.StringIO()), mock.patch("sys.stderr", err):
            try:
                code = spsa.main(argv)
            except SystemExit as e:  # argparse's refusals
                code = e.code
        return code, err.getvalue()

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_schedule_flags_that_would_poison_the_state(self):
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        cases = [(["--alpha", "nan"], "--alpha nan is not a finite number"),
                 (["--gamma", "inf"], "--gamma inf is not a finite number"),
                 (["--alpha", "0"], "must be positive"),
                 (["--a-ratio", "-1"], "--a-ratio -1.0 is negative"),
                 (["--iterations", "0"], "at least 1"),
                 (["--pairs", "0"], "at least 1"),
                 (["--tc", "fast"], "--tc 'fast' is not seconds+increment"),
                 (["--option", "NoValue"], "want NAME=VALUE"),
                 # A flag given twice (a script adding its own after the user's): the last would win unseen.
                 (["--iterations", "3", "--iterations", "5"], "--iterations given twice"),
                 (["--state", self.path + ".b"], "--state given twice"),
                 (["--dry-run"], "--dry-run given twice"),
                 (["--option", "B=1\nsetoption name Threads value 8"], "holds a control character"),
                 # A fixed option on a tuned parameter, or two on one option: one of them is overridden.
                 (["--option", "a=3"], "--option a=3 sets A, a tuned parameter"),
                 (["--option", "A=3"], "--option A=3 sets A, a tuned parameter"),
                 (["--option", "Hash=16", "--option", "hash=32"], "--option hash=32 sets the option of --option Hash=16"),
                 (["--option", "Hash =16", "--option", " hash=32"], "--option  hash=32 sets the option of --option Hash =16"),
                 (["--option", "A =3"], "--option A =3 sets A, a tuned parameter"),
                 (["--optimum", "A=x"], "is not a number"),
                 # Finite flags whose gains overflow: a step of NaN or a traceback at the first iteration.
                 (["--a-ratio", "1e308"], "A: the schedule gives no finite step at iteration 1"),
                 (["--alpha", "500"], "A: the schedule gives no finite step"),
                 (["--gamma", "400"], "A: the schedule gives no finite step"),
                 (["--params", self.write("huge.txt", b"A, int, 20, 0, 100, 1e200, 0.05\n")],
                  "A: the schedule gives no finite step")]
        # An engine told to log into a file of the tune writes over it during every iteration.
        for name in ("tune.json", "./tune.json", "tune", "tune.values.h", "tune.params.txt", "tune.lock",
                     "tune.results.lock", "tune.json.spsa-save.k3x_9aq1.tmp"):
            cases.append((["--option", "Debug Log File=" + os.path.join(self.dir.name, name)], "a file of the tune"))
        # The engine drops the blanks before a value: the file is the one it will write.
        cases.append((["--option", "Debug Log File= " + self.path], "a file of the tune"))
        cases.append((["--option", "Debug Log File=" + plist], "names the parameter list of --params"))
        cases.append((["--option", "Debug Log File=  " + plist], "names the parameter list of --params"))
        for extra, message in cases:
            given = [] if "--params" in extra else ["--params", plist]
            code, err = self.run_main(given + ["--state", self.path, "--dry-run"] + extra)
            self.assertEqual(code, 2, extra)
            self.assertIn(message, err, extra)
            self.assertNotIn("Traceback", err)
            self.assertFalse(os.path.exists(self.path), extra)
        # An optimum without --dry-run would be ignored while the tune plays real games.
        code, err = self.run_main(["--params", plist, "--state", self.path, "--optimum", "A=30"])
        self.assertEqual(code, 2)
        self.assertIn("--optimum belongs to --dry-run", err)
        self.assertFalse(os.path.exists(self.path))

    def test_results_never_replace_the_parameter_list(self):
        plist = self.write("tune.params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        code, err = self.run_main(["--params", plist, "--state", self.path, "--dry-run", "--iterations", "2"])
        self.assertEqual(code, 2)
        self.assertIn("is where the results of", err)
        self.assertFalse(os.path.exists(self.path))
        with open(plist, "rb") as f:
            self.assertEqual(f.read(), b"A, int, 20, 0, 100, 5, 0.05\n")
        # Nor the list read as standard input, found by what standard input is, not by a name; nor is
        # the list a file the engines may be told to write into.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "spsa", "spsa.py")
        mine = self.write("mine.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        cases = [(plist, [], "--params -: standard input reads " + plist + ", where the results of"),
                 (mine, ["--option", "Debug Log File=" + mine], "names the parameter list of --params -"),
                 (mine, ["--option", "Debug Log File=" + os.path.relpath(mine)], "names the parameter list")]
        for stdin, extra, message in cases:
            with open(stdin, "rb") as f:
                run = subprocess.run([sys.executable, script, "--params", "-", "--state", self.path, "--dry-run",
                                      "--iterations", "2"] + extra, stdin=f, capture_output=True, text=True,
                                     timeout=60)
            self.assertEqual(run.returncode, 2, message)
            self.assertIn(message, run.stderr)
            self.assertFalse(os.path.exists(self.path), message)
            with open(stdin, "rb") as f:
                self.assertEqual(f.read(), b"A, int, 20, 0, 100, 5, 0.05\n")
        # Results files there before a new tune are someone's (the list through a pipe, which has no
        # identity to compare): the tune does not start, and both stay as they were.
        header = self.write("tune.values.h", b"// mine\n")
        for given in (plist, header):
            others = [p for p in spsa.result_paths(self.path) if p != given]
            for p in others:
                if os.path.exists(p):
                    os.rename(p, p + ".aside")
            run = subprocess.run(["sh", "-c", f"cat '{mine}' | exec '{sys.executable}' '{script}' --params - "
                                  f"--state '{self.path}' --dry-run --iterations 2"], capture_output=True, text=True,
                                 timeout=60)
            self.assertEqual(run.returncode, 2, given)
            self.assertIn(f"{given} is already there", run.stderr)
            self.assertFalse(os.path.exists(self.path), given)
            with open(given, "rb") as f:
                self.assertEqual(f.read(), b"// mine\n" if given == header else b"A, int, 20, 0, 100, 5, 0.05\n")
            for p in others:
                if os.path.exists(p + ".aside"):
                    os.rename(p + ".aside", p)

    def test_standard_streams_into_the_list_or_a_file_of_the_tune_are_refused(self):
        # Appended into, the list or the state would no longer read: refused before anything is written.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "spsa", "spsa.py")
        plist = self.write("p.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        base = [sys.executable, script, "--state", self.path, "--dry-run"]
        self.assertEqual(subprocess.run(base + ["--params", plist, "--iterations", "1"], capture_output=True,
                                        timeout=60).returncode, 0)
        stem = self.path[:-len(".json")]
        cases = [(plist, "stdout", ["--params", plist]), (self.path, "stdout", []), (self.path, "stderr", []),
                 (stem + ".values.h", "stdout", []), (stem + ".lock", "stderr", [])]
        for path, stream, extra in cases:
            with open(path, "ab") as f, open(path, "rb") as was:
                before = was.read()
                other = "stderr" if stream == "stdout" else "stdout"
                run = subprocess.run(base + extra, **{stream: f, other: subprocess.PIPE}, timeout=60)
            self.assertEqual(run.returncode, 2, (path, stream))
            self.assertIn(b"a file of this tune", getattr(run, other))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), before, (path, stream))

    def test_a_report_leaves_the_files_a_running_tune_is_writing_alone(self):
        # --report takes no lock, so that it can look at a tune under way; the temporary files of that
        # tune's last save must be neither replaced nor moved into place half written.
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        self.assertEqual(self.run_main(["--params", plist, "--state", self.path, "--dry-run", "--iterations", "2"])[0], 0)
        held = {}
        for path in spsa.result_paths(self.path) + (self.path,):
            held[path + ".tmp"] = self.write(os.path.basename(path) + ".tmp", b"half of another run's save")
        self.assertEqual(self.run_main(["--state", self.path, "--report"])[0], 0)
        for tmp in held:
            with open(tmp, "rb") as f:
                self.assertEqual(f.read(), b"half of another run's save", tmp)
        for path in spsa.result_paths(self.path):
            with open(path, "rb") as f:
                self.assertNotIn(b"another run", f.read(), path)

    def test_a_report_never_puts_older_results_over_a_tunes_last_ones(self):
        # The report reads the state at iteration 2; before it writes, the tune saves iteration 3, its
        # last, and writes its results. What stays must be the results of iteration 3.
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\nB, float, 1.8, 0.0, 2.0, 0.1, 0.05\n")
        tune = ["--params", plist, "--state", self.path, "--dry-run", "--iterations", "3"]
        synthetic = spsa.synthetic_match

        def stopped_in_iteration_3(params, optimum=None):
            match, calls = synthetic(params, optimum), []

            def stopping(plus, minus, games, seed):
                calls.append(seed)
                if len(calls) == 3:
                    raise KeyboardInterrupt
                return match(plus, minus, games, seed)
            return stopping

        with mock.patch("spsa.synthetic_match", stopped_in_iteration_3):
            self.assertEqual(self.run_main(tune)[0], 130)
        self.assertEqual(spsa.load_state(self.path)["iteration"], 2)
        load, ended = spsa.load_state, []

        def the_tune_ends_meanwhile(path):
            state = load(path)
            if not ended:  # the report's first read, not the tune's own
                ended.append(None)
                ended[0] = self.run_main(tune)[0]
            return state

        with mock.patch("spsa.load_state", the_tune_ends_meanwhile):
            self.assertEqual(self.run_main(["--state", self.path, "--report"])[0], 0)
        self.assertEqual(ended, [0])
        final = spsa.load_state(self.path)
        self.assertEqual(final["iteration"], 3)
        cpp, plist_out = spsa.result_paths(self.path)
        with open(cpp) as f:
            self.assertTrue(f.read().startswith("// SPSA result after 3 iterations"))
        with open(plist_out) as f:
            self.assertEqual(f.read(), "\n".join(spsa.param_list_lines(final["params"])) + "\n")

    def test_a_save_that_fails_names_its_file(self):
        # A full disk: the message must say which file (the state, or one of the results) was not saved.
        import errno
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        self.assertEqual(self.run_main(["--params", plist, "--state", self.path, "--dry-run", "--iterations", "2"])[0], 0)
        state = spsa.load_state(self.path)
        state["config"]["iterations"] = 3
        spsa.write_state(self.path, state)
        full = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        for argv, name in ((["--state", self.path, "--dry-run"], self.path),
                           (["--state", self.path, "--report"], spsa.result_paths(self.path)[0])):
            with mock.patch("os.replace", side_effect=full):
                code, err = self.run_main(argv)
            self.assertEqual(code, 2, argv)
            self.assertIn(f"spsa: {name}: not saved ({os.strerror(errno.ENOSPC)})", err, argv)
            self.assertEqual(spsa.load_state(self.path)["iteration"], 2)

    def test_a_tune_whose_first_match_fails_leaves_no_state(self):
        # The settings of a first iteration that fails (here a runner that refuses its flags) would be
        # kept by every later run of the same state file.
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        tool = sys.executable
        code, err = self.run_main(["--params", plist, "--state", self.path, "--match", tool, "--engine", tool,
                                   "--iterations", "2", "--pairs", "1"])
        self.assertEqual(code, 2)
        self.assertIn("the match runner gave no result", err)
        self.assertFalse(os.path.exists(self.path))
        code, err = self.run_main(["--params", plist, "--state", self.path, "--dry-run", "--iterations", "2"])
        self.assertEqual(code, 0, err)
        self.assertNotIn("resuming", err)

    def test_damaged_state_files_are_named_not_a_traceback(self):
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        self.assertEqual(self.run_main(["--params", plist, "--state", self.path, "--dry-run", "--iterations", "2"])[0], 0)
        with open(self.path, "rb") as f:
            good = f.read()
        cases = [(good[:40], "not JSON"), (b"\x00\xff\xfe", "not JSON"), (b"[1, 2]", "state version None"),
                 (good.replace(b'"config"', b'"konfig"'), "no 'config'"),
                 (good.replace(b'"iteration": 2', b'"iteration": "two"'), "iteration 'two'"),
                 # Each check names its own field and what the field may hold.
                 (good.replace(b'"iteration": 2', b'"iteration": true'), "iteration True is not a whole number of at least 0"),
                 (good.replace(b'"c_end": 5.0', b'"c_end": 0.0'), "parameter A: c_end 0.0 is not above 0"),
                 (good.replace(b'"r_end": 0.05', b'"r_end": -1'), "parameter A: r_end -1 is not above 0"),
                 (good.replace(b'"min": 0.0', b'"min": 200.0'), "parameter A: min 200.0 is above max 100.0"),
                 (good.replace(b'"max": 100.0', b'"max": 10.0'), "outside [0.0, 10.0]"),
                 (good.replace(b'"kind": "int"', b'"kind": "bool"'), "kind 'bool' is neither int nor float"),
                 (good.replace(b'"history": [', b'"history": 7, "x": ['), "history 7 is not a list"),
                 (good.replace(b'"seconds": ', b'"seconds": -'), "is not a finite number of at least 0"),
                 (good.replace(b'"alpha": 0.602', b'"alpha": NaN'), "--alpha nan"),
                 (good.replace(b'"params": [', b'"params": [7, '), "damaged state file"),
                 (good.replace(b'"options": []', b'"options": ["A\\u0000B=1"]'), "match settings"),
                 (good.replace(b'"options": []', b'"options": "Hash=1"'), "match settings"),
                 # What the reader itself cannot hold: a number of 5000 digits, arrays nested 100000 deep.
                 (good.replace(b'"iteration": 2', b'"iteration": ' + b"9" * 5000), "not JSON"),
                 (b"[" * 100000 + b"]" * 100000, "not JSON")]
        for data, message in cases:
            path = self.write("damaged.json", data)
            for argv in (["--state", path, "--report"], ["--state", path, "--dry-run"]):
                code, err = self.run_main(argv)
                self.assertEqual(code, 2, data)
                self.assertIn(f"spsa: {path}: ", err)
                self.assertIn(message, err, data)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_a_state_file_or_lock_that_is_no_file_is_refused_at_once(self):
        # A FIFO would keep the tune waiting for a writer; the run goes in a process of its own with a
        # time limit, so that a tuner that waits fails the test instead of hanging it.
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "spsa", "spsa.py")
        for name in ("fifo.json", "fifo.lock", "fifo.results.lock", "folder.json"):
            path = os.path.join(self.dir.name, name)
            os.mkdir(path) if name.startswith("folder") else os.mkfifo(path)
            state = os.path.join(self.dir.name, "fifo.json") if name.endswith(".lock") else path
            try:
                run = subprocess.run([sys.executable, script, "--params", plist, "--state", state, "--dry-run",
                                      "--iterations", "2"], capture_output=True, text=True, timeout=20)
            except subprocess.TimeoutExpired:
                self.fail(f"{name}: the tuner waited on it")
            finally:
                os.rmdir(path) if name.startswith("folder") else os.remove(path)
            self.assertEqual(run.returncode, 2, name)
            self.assertIn(f"spsa: {path} is not a regular file", run.stderr, name)
            self.assertNotIn("Traceback", run.stderr)
            self.assertFalse(os.path.exists(spsa.result_paths(state)[0]), name)

    def test_a_tune_removes_the_partial_saves_a_killed_run_left(self):
        # A kill -9 between writing a save and its rename leaves it; the tune that holds the lock next
        # removes the saves of its state (of either name), and nothing else.
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        stale = [self.write(name, b"{") for name in ("tune.json.spsa-save.k3x_9aq1.tmp", "tune.spsa-save.1abcdefg.tmp")]
        # A user's dated copies have the shape of mkstemp's names but not the tuner's tag.
        kept = [self.write(name, b"{") for name in ("tune.json.notes.tmp", "tune.json.ab.cdefgh.tmp",
                                                     "tune.json.20270104.tmp", "tune.20270104.tmp",
                                                     "tune.values.h.spsa-save.abcdefgh.tmp",
                                                     "other.json.spsa-save.abcdefgh.tmp")]
        code, err = self.run_main(["--params", plist, "--state", self.path, "--dry-run", "--iterations", "2"])
        self.assertEqual(code, 0, err)
        self.assertEqual([os.path.exists(p) for p in stale], [False, False])
        self.assertEqual([os.path.exists(p) for p in kept], [True] * len(kept))

    def test_a_second_tune_of_one_state_file_is_refused(self):
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        holder = spsa.lock_state(self.path)
        if holder is None:
            self.skipTest("no file locks on this system")
        code, err = self.run_main(["--params", plist, "--state", self.path, "--dry-run"])
        holder.close()
        self.assertEqual(code, 2)
        self.assertIn("is being tuned by another run", err)
        self.assertFalse(os.path.exists(self.path))

    def test_a_state_named_with_or_without_json_is_one_state(self):
        # tune and tune.json write the same results: a tune of one holds off a tune of the other, and a
        # new state beside an existing one of the other name is refused, its results left as they were.
        plist = self.write("params.txt", b"A, int, 20, 0, 100, 5, 0.05\n")
        bare = self.path[:-len(".json")]
        for held, started in ((bare, self.path), (self.path, bare)):
            holder = spsa.lock_state(held)
            if holder is None:
                self.skipTest("no file locks on this system")
            code, err = self.run_main(["--params", plist, "--state", started, "--dry-run"])
            holder.close()
            self.assertEqual(code, 2, started)
            self.assertIn("is being tuned by another run", err)
            self.assertFalse(os.path.exists(started), started)
        for old, new in ((self.path, bare), (bare, self.path)):
            for path in (old, *spsa.result_paths(old)):  # the earlier round's (a new tune makes its own)
                if os.path.exists(path):
                    os.remove(path)
            self.assertEqual(self.run_main(["--params", plist, "--state", old, "--dry-run", "--iterations", "2"])[0], 0)
            results = {}
            for path in spsa.result_paths(old):
                with open(path, "rb") as f:
                    results[path] = f.read()
            code, err = self.run_main(["--params", plist, "--state", new, "--dry-run", "--iterations", "3"])
            self.assertEqual(code, 2, new)
            self.assertIn(f"{new}: {old} already writes its results to", err)
            self.assertFalse(os.path.exists(new), new)
            for path, data in results.items():
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data, path)
            # The existing state still resumes and reports as before.
            self.assertEqual(self.run_main(["--state", old, "--report"])[0], 0)
            os.remove(old)

    def test_a_byte_order_mark_is_no_part_of_a_name(self):
        plist = self.write("params.txt", b"\xef\xbb\xbfSlow Mover, int, 89, 10, 1000, 10, 0.002\n")
        out = io.StringIO()
        with mock.patch("sys.stdout", out):
            self.assertEqual(spsa.main(["--cpp", plist]), 0)
        self.assertEqual(out.getvalue(), "constexpr int SlowMover = 89;\n")


class ResumedSettings(Scratch):
    def test_a_resume_plays_with_the_engine_and_options_it_started_with(self):
        plist = os.path.join(self.dir.name, "params.txt")
        with open(plist, "w") as f:
            f.write("A, int, 20, 0, 100, 5, 0.05\n")
        seen = []

        def fake_runner(args):
            seen.append((args.engine, args.match, list(args.option), args.hash))
            return spsa.synthetic_match(spsa.parse_params("A, int, 20, 0, 100, 5, 0.05\n"))

        tool = sys.executable  # any program that exists and runs stands for the engine and the runner
        first = ["--params", plist, "--state", self.path, "--engine", tool, "--match", tool, "--hash", "8",
                 "--option", "Use NNUE=true", "--pairs", "1", "--tc", "1+0.01"]
        err = io.StringIO()
        with mock.patch("spsa.runner_match", fake_runner), mock.patch("sys.stdout", io.StringIO()), \
                mock.patch("sys.stderr", err):
            self.assertEqual(spsa.main(first + ["--iterations", "2"]), 0)
            # Two more iterations to play, as a tune stopped halfway would have.
            state = spsa.load_state(self.path)
            state["config"]["iterations"] = 4
            spsa.write_state(self.path, state)
            # Resumed without the option and with another hash: the state's settings are played with, and
            # the difference is named.
            self.assertEqual(spsa.main(["--state", self.path, "--engine", tool, "--match", tool, "--hash", "32"]), 0)
        self.assertEqual(seen, [(tool, tool, ["Use NNUE=true"], 8)] * 2)
        self.assertIn("keeping its hash 8 (32 given)", err.getvalue())
        self.assertEqual(spsa.load_state(self.path)["match"]["options"], ["Use NNUE=true"])

        # An engine that is no longer where the state says (moved) is looked for where the command line
        # says, and the state keeps its new place; one still in its place is kept whatever is given.
        state = spsa.load_state(self.path)
        state["config"]["iterations"] = 5
        state["match"]["engine"] = os.path.join(self.dir.name, "moved-away")
        spsa.write_state(self.path, state)
        err = io.StringIO()
        with mock.patch("spsa.runner_match", fake_runner), mock.patch("sys.stdout", io.StringIO()), \
                mock.patch("sys.stderr", err):
            self.assertEqual(spsa.main(["--state", self.path, "--engine", tool, "--match", "/bin/sh"]), 0)
        self.assertIn("moved-away' is gone; playing with", err.getvalue())
        self.assertIn("keeping its match", err.getvalue())
        self.assertEqual(seen[-1], (tool, tool, ["Use NNUE=true"], 8))
        self.assertEqual(spsa.load_state(self.path)["match"]["engine"], tool)

    def test_a_resume_from_another_folder_plays_the_engine_it_started_with(self):
        # The default engine and runner are paths relative to where the tune runs: a resume from another
        # checkout must not take that checkout's programs.
        folders = [os.path.join(self.dir.name, name) for name in ("first", "other")]
        for folder in folders:
            os.makedirs(os.path.join(folder, "build"))
            for program in ("vireo", "vireo_match"):
                path = os.path.join(folder, "build", program)
                with open(path, "w") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(path, 0o755)
        with open(os.path.join(folders[0], "params.txt"), "w") as f:
            f.write("A, int, 20, 0, 100, 5, 0.05\n")
        seen = []

        def fake_runner(args):
            seen.append((os.path.realpath(args.engine), os.path.realpath(args.match)))
            return spsa.synthetic_match(spsa.parse_params("A, int, 20, 0, 100, 5, 0.05\n"))

        here = os.getcwd()
        try:
            with mock.patch("spsa.runner_match", fake_runner), mock.patch("sys.stdout", io.StringIO()), \
                    mock.patch("sys.stderr", io.StringIO()):
                os.chdir(folders[0])
                self.assertEqual(spsa.main(["--params", "params.txt", "--state", self.path, "--iterations", "2",
                                            "--pairs", "1"]), 0)
                state = spsa.load_state(self.path)
                state["config"]["iterations"] = 3
                spsa.write_state(self.path, state)
                os.chdir(folders[1])
                self.assertEqual(spsa.main(["--state", self.path]), 0)
        finally:
            os.chdir(here)
        first = tuple(os.path.realpath(os.path.join(folders[0], "build", p)) for p in ("vireo", "vireo_match"))
        self.assertEqual(seen, [first, first])

    def test_a_resume_keeps_to_the_games_or_the_synthetic_objective_it_started_with(self):
        # Values that a dry run moved without a game must not go on as a real tune's, nor the reverse, nor
        # a dry run towards another optimum.
        plist = os.path.join(self.dir.name, "params.txt")
        with open(plist, "w") as f:
            f.write("A, int, 20, 0, 100, 5, 0.05\n")
        fake_runner = lambda args: spsa.synthetic_match(spsa.parse_params("A, int, 20, 0, 100, 5, 0.05\n"))
        real = ["--engine", sys.executable, "--match", sys.executable]
        cases = [(real, ["--dry-run"], "with games"),
                 (["--dry-run"], real, "on the synthetic objective of --dry-run"),
                 (["--dry-run", "--optimum", "A=30"], ["--dry-run", "--optimum", "A=70"],
                  "on the synthetic objective of --dry-run (optimum A=30)")]
        for started, resumed, message in cases:
            for path in (self.path, *spsa.result_paths(self.path)):
                if os.path.exists(path):
                    os.remove(path)
            err = io.StringIO()
            with mock.patch("spsa.runner_match", fake_runner), mock.patch("sys.stdout", io.StringIO()), \
                    mock.patch("sys.stderr", err):
                self.assertEqual(spsa.main(["--params", plist, "--state", self.path, "--iterations", "2",
                                            "--pairs", "1"] + started), 0)
                state = spsa.load_state(self.path)
                state["config"]["iterations"] = 3
                spsa.write_state(self.path, state)
                self.assertEqual(spsa.main(["--state", self.path] + resumed), 2, started)
                self.assertIn(f"spsa: {self.path} was tuned {message}", err.getvalue())
                self.assertEqual(spsa.load_state(self.path)["iteration"], 2)
                self.assertEqual(spsa.main(["--state", self.path] + started), 0, err.getvalue())
            self.assertEqual(spsa.load_state(self.path)["iteration"], 3)

    def test_a_resume_with_another_program_in_the_engines_place_is_refused(self):
        # A rebuild at the same path is another engine: the values tuned so far belong to the first one.
        plist = os.path.join(self.dir.name, "params.txt")
        with open(plist, "w") as f:
            f.write("A, int, 20, 0, 100, 5, 0.05\n")
        engine = os.path.join(self.dir.name, "engine")

        def build(text):
            with open(engine, "w") as f:
                f.write(text)
            os.chmod(engine, 0o755)

        build("#!/bin/sh\necho one\n")
        fake_runner = lambda args: spsa.synthetic_match(spsa.parse_params("A, int, 20, 0, 100, 5, 0.05\n"))
        common = ["--state", self.path, "--engine", engine, "--match", sys.executable]
        err = io.StringIO()
        with mock.patch("spsa.runner_match", fake_runner), mock.patch("sys.stdout", io.StringIO()), \
                mock.patch("sys.stderr", err):
            self.assertEqual(spsa.main(common + ["--params", plist, "--iterations", "2", "--pairs", "1"]), 0)
            state = spsa.load_state(self.path)
            state["config"]["iterations"] = 3
            spsa.write_state(self.path, state)
            build("#!/bin/sh\necho two\n")
            self.assertEqual(spsa.main(common), 2)
            self.assertIn(f"{engine} is not the program that played", err.getvalue())
            self.assertEqual(spsa.load_state(self.path)["iteration"], 2)
            build("#!/bin/sh\necho one\n")
            self.assertEqual(spsa.main(common), 0)
        self.assertEqual(spsa.load_state(self.path)["iteration"], 3)

    def test_a_resume_with_another_file_in_an_options_place_is_refused(self):
        # A network replaced under the name EvalFile gives is another engine too, from whatever folder
        # the resume runs in; a log the engines write is no such file, and a state of an earlier
        # version, which names no file digests, goes on as before.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.dir.name)
        os.mkdir("elsewhere")
        for name, text in (("params.txt", "A, int, 20, 0, 100, 5, 0.05\n"), ("n.nnue", "net one"), ("e.log", "")):
            with open(name, "w") as f:
                f.write(text)
        fake_runner = lambda args: spsa.synthetic_match(spsa.parse_params("A, int, 20, 0, 100, 5, 0.05\n"))
        common = ["--state", self.path, "--engine", sys.executable, "--match", sys.executable]
        net = os.path.join(self.dir.name, "n.nnue")

        def resume(net_text, iterations):
            with open(net, "w") as f:
                f.write(net_text)
            with open("e.log", "a") as f:
                f.write("the engines' lines\n")
            state = spsa.load_state(self.path)
            state["config"]["iterations"] = iterations
            spsa.write_state(self.path, state)
            return spsa.main(common)

        err = io.StringIO()
        with mock.patch("spsa.runner_match", fake_runner), mock.patch("sys.stdout", io.StringIO()), \
                mock.patch("sys.stderr", err):
            self.assertEqual(spsa.main(common + ["--params", "params.txt", "--iterations", "2", "--pairs", "1",
                                                 "--option", "EvalFile=n.nnue", "--option", "Debug Log File=e.log"]), 0)
            self.assertIn("EvalFile=" + net, spsa.load_state(self.path)["match"]["options"])
            os.chdir("elsewhere")
            self.assertEqual(resume("net two", 3), 2)
            self.assertIn(f"{net} (--option EvalFile={net}) is not the file the iterations", err.getvalue())
            self.assertEqual(spsa.load_state(self.path)["iteration"], 2)
            os.chdir(self.dir.name)
            self.assertEqual(resume("net one", 3), 0, err.getvalue())
            state = spsa.load_state(self.path)
            del state["match"]["file_digests"]
            spsa.write_state(self.path, state)
            self.assertEqual(resume("net two", 4), 0, err.getvalue())
        self.assertEqual(spsa.load_state(self.path)["iteration"], 4)


class Stopping(unittest.TestCase):
    def test_a_stop_ends_the_runner_and_every_process_it_started(self):
        # Children that would outlive their parent, as engines left holding each other's pipes do.
        proc = subprocess.Popen(["sh", "-c", "sleep 60 & sleep 60 & wait"], start_new_session=True)
        time.sleep(0.2)
        self.assertEqual(len(live_members(proc.pid)), 3)
        spsa.end_group(proc)
        time.sleep(0.2)
        self.assertEqual(live_members(proc.pid), [])


def live_members(group):
    """Processes of a group that have not exited (those that have may linger unreaped)."""
    members = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(pid))
    return members


class RealMatchRunner(Scratch):
    def test_one_iteration_against_an_engine_option(self):
        if not BINARIES.get("match") or not BINARIES.get("engine"):
            self.skipTest("no --match and --engine given")
        plist = os.path.join(self.dir.name, "params.txt")
        with open(plist, "w") as f:
            f.write("Contempt, int, 0, -100, 100, 10, 0.002\n")
        out = io.StringIO()
        with mock.patch("sys.stdout", out), mock.patch("sys.stderr", io.StringIO()):
            code = spsa.main(["--params", plist, "--state", self.path, "--iterations", "1", "--pairs", "1",
                              "--concurrency", "2", "--tc", "1+0.01", "--match", BINARIES["match"],
                              "--engine", BINARIES["engine"]])
        self.assertEqual(code, 0, out.getvalue())
        state = spsa.load_state(self.path)
        [k, w, d, l] = state["history"][0]
        self.assertEqual((k, w + d + l, state["games"]), (1, 2, 2))
        p = state["params"][0]
        c_1, r_1 = spsa.schedule(p, 1, state["config"])
        sign = 1 if spsa.iteration_rng(1, 1).random() < 0.5 else -1
        self.assertAlmostEqual(p["value"], r_1 * c_1 * (w - l) * sign, places=12)


if __name__ == "__main__":
    args = sys.argv[1:]
    for flag in ("--match", "--engine"):
        if flag in args:
            i = args.index(flag)
            BINARIES[flag[2:]] = args[i + 1]
            del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
