#!/usr/bin/python3
"""Checks that the trainer's files mean to the engine what they mean to the trainer: a few self-play
games from the data generator, a small network of each activation trained on them for one epoch, and
for positions of those games the engine's network evaluation ("eval" with the file loaded) against the
integer evaluation the trainer computes from its own export. Any difference fails, and so does a
network that --init reads back and writes out changed.

    /usr/bin/python3 tools/train/check_export.py --engine build/vireo --datagen build/vireo_datagen

Without PyTorch and NumPy it reports a skip (the way the test framework does) and succeeds.
"""
import argparse
import os
import subprocess
import sys
import tempfile

NAME = "Trainer.ExportMatchesTheEngine"
PAWN = 248          # the engine's pawn in its own value units (endgame value)
BOUND = 10000 + 4 * PAWN  # the engine bounds the network's value at a known win plus four pawns


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", required=True)
    ap.add_argument("--datagen", required=True)
    args = ap.parse_args()
    print(f"[ RUN      ] {NAME}", flush=True)
    try:
        import numpy as np
        import torch  # noqa: F401
    except ImportError as e:
        print(f"{NAME}: Skipped\nthe trainer needs PyTorch and NumPy ({e})")
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    import train
    trainer = [sys.executable, os.path.join(here, "train.py")]

    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.bin")
        subprocess.run([args.datagen, "--out", data, "--workers", "2", "--games", "6",
                        "--nodes", "300", "--seed", "5"], check=True, stdout=subprocess.DEVNULL)
        recs = np.fromfile(data, dtype=train.RECORD)
        # Early positions only: with (nearly) all the material on the board the engine scales nothing.
        picks = [i for i in range(len(recs)) if recs["ply"][i] <= 16][:24]
        assert len(recs) > 50 and len(picks) >= 12, f"too little data: {len(recs)} records"
        dump = subprocess.run([args.datagen, "--dump", data, "--count", str(len(recs))], check=True,
                              capture_output=True, text=True).stdout
        fens = [line.split(" | ")[0] for line in dump.splitlines() if " | " in line]
        assert len(fens) == len(recs), f"{len(fens)} FENs for {len(recs)} records"
        failures = 0
        for activation in ("clipped", "squared"):
            path = os.path.join(tmp, activation + ".nnue")
            subprocess.run(trainer + ["--data", data, "--out", path, "--hidden", "32", "--epochs", "1",
                                      "--threads", "1", "--batch", "256", "--activation", activation],
                           check=True, stdout=subprocess.DEVNULL)
            # Going on from the file with a zero learning rate must write the same file back.
            again = os.path.join(tmp, activation + "-again.nnue")
            subprocess.run(trainer + ["--data", data, "--out", again, "--init", path, "--epochs", "1", "--lr", "0",
                                      "--threads", "1", "--batch", "256"],
                           check=True, stdout=subprocess.DEVNULL)
            with open(path, "rb") as a, open(again, "rb") as b:
                if a.read() != b.read():
                    print(f"{activation}: --init with a zero learning rate changed the network")
                    failures += 1
            net = train.load(path)
            outs = train.quantised_output(net, recs[picks])
            script = [f"setoption name EvalFile value {path}", "setoption name Use NNUE value true"]
            for i in picks:
                script += [f"position fen {fens[i]}", "eval"]
            reply = subprocess.run([args.engine], input="\n".join(script) + "\n", capture_output=True, text=True,
                                   timeout=120).stdout
            if f"loaded {path}" not in reply:
                print(f"{activation}: the engine did not load the file:\n{reply[:2000]}")
                failures += 1
                continue
            shown = [line.split()[2] for line in reply.splitlines() if line.startswith("Network evaluation:")]
            if len(shown) != len(picks):
                print(f"{activation}: {len(shown)} network evaluations for {len(picks)} positions")
                failures += 1
                continue
            qb = train.QB[activation]
            for i, out, got in zip(picks, outs, shown):
                v = train.div_toward_zero(out * train.SCALE * PAWN, 100 * train.QA * qb)
                v = max(-BOUND, min(BOUND, v))
                white = v if recs["stm"][i] == 0 else -v
                want = f"{white / PAWN:+.2f}"
                if got != want:
                    print(f"{activation}: {fens[i]}: engine {got}, trainer {want}")
                    failures += 1
            print(f"{activation}: {len(picks)} positions compared")
    print(f"[  {'FAILED' if failures else '    OK'}  ] {NAME}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
