#!/usr/bin/python3
"""Checks that the trainer's files mean to the engine what they mean to the trainer: a few self-play
games from the data generator, a small network of each activation trained on them for one epoch, and
for positions of those games the engine's network evaluation ("eval" with the file loaded) against the
integer evaluation the trainer computes from its own export, positions mirrored left to right among
them. Any difference fails, and so does a network that --init reads back and writes out changed, or a
run stopped part of the way and resumed that ends with another file than the same run in one go.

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


FULL_SET = [(p, 2) for p in "NBRnbr"] + [("Q", 1), ("q", 1)]


def king_files(fen):
    """The files of both kings in a FEN."""
    files = set()
    for rank in fen.split()[0].split("/"):
        f = 0
        for ch in rank:
            if ch.isdigit():
                f += int(ch)
                continue
            if ch in "Kk":
                files.add("abcdefgh"[f])
            f += 1
    return files


def mirror_fen(fen):
    """The FEN with files a-h reversed and no castling rights (en passant square mirrored too)."""
    board, side, _castling, ep, *rest = fen.split()
    board = "/".join(rank[::-1] for rank in board.split("/"))
    if ep != "-":
        ep = "abcdefgh"[7 - "abcdefgh".index(ep[0])] + ep[1]
    return " ".join([board, side, "-", ep] + rest)


def mirror_records(recs):
    """The records with files a-h reversed: occupancy and piece nibbles rewritten, castling rights
    dropped."""
    import numpy as np
    out = recs.copy()
    for r in range(len(recs)):
        occ = int(recs["occ"][r])
        nib = recs["pieces"][r]
        codes = [(nib[k // 2] >> (4 * (k % 2))) & 15 for k in range(32)]
        squares = [s for s in range(64) if occ >> s & 1]
        placed = sorted((s ^ 7, codes[k]) for k, s in enumerate(squares))
        packed = np.zeros(16, dtype=np.uint8)
        for k, (_, code) in enumerate(placed):
            packed[k // 2] |= code << (4 * (k % 2))
        out["occ"][r] = sum(1 << s for s, _ in placed)
        out["pieces"][r] = packed
        out["castling"][r] = 0
    return out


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
        subprocess.run([args.datagen, "--out", data, "--workers", "2", "--games", "10",
                        "--nodes", "300", "--seed", "5"], check=True, stdout=subprocess.DEVNULL)
        recs = np.fromfile(data, dtype=train.RECORD)
        dump = subprocess.run([args.datagen, "--dump", data, "--count", str(len(recs))], check=True,
                              capture_output=True, text=True).stdout
        fens = [line.split(" | ")[0] for line in dump.splitlines() if " | " in line]
        assert len(fens) == len(recs), f"{len(fens)} FENs for {len(recs)} records"
        # Every knight, bishop, rook and queen still on the board: the engine then scales nothing. Those
        # in game order, and each of them mirrored (files a-h reversed), which puts the kings on the other
        # wing: the view the engine and the trainer mirror back.
        full = [i for i in range(len(recs)) if all(fens[i].split()[0].count(p) == n for p, n in FULL_SET)]
        assert len(recs) > 50 and len(full) >= 12, f"too little data: {len(recs)} records, {len(full)} usable"
        base = full[::max(1, len(full) // 12)][:12]
        recs = np.concatenate([recs[base], mirror_records(recs[base])])
        fens = [fens[i] for i in base] + [mirror_fen(fens[i]) for i in base]
        picks = list(range(len(recs)))
        mirrored = [i for i in picks if king_files(fens[i]) & set("abcd")]
        failures = 0
        # Two epochs in one go, and stopped after 5 steps then resumed: the same
        # network, byte for byte.
        common = ["--data", data, "--hidden", "256", "--epochs", "2", "--threads", "1", "--batch", "256"]
        whole, parts = os.path.join(tmp, "whole.nnue"), os.path.join(tmp, "parts.nnue")
        subprocess.run(trainer + common + ["--out", whole], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(trainer + common + ["--out", parts, "--max-steps", "5"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(trainer + common + ["--out", parts, "--resume"], check=True, stdout=subprocess.DEVNULL)
        with open(whole, "rb") as a, open(parts, "rb") as b:
            if a.read() != b.read():
                print("a run stopped and resumed ended with another network than the same run in one go")
                failures += 1
        print(f"{len(picks)} positions, {len([i for i in picks if i in mirrored])} with a king on files a-d")
        for activation, king_buckets in (("clipped", "4"), ("squared", "16")):
            path = os.path.join(tmp, activation + ".nnue")
            subprocess.run(trainer + ["--data", data, "--out", path, "--hidden", "256", "--epochs", "1",
                                      "--king-buckets", king_buckets, "--threads", "1", "--batch", "256",
                                      "--activation", activation],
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
