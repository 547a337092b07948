#!/usr/bin/python3
"""Trains the evaluation network on the data generator's records and exports it for the engine.

Network: for each side, 768 inputs (6 piece types x 2 colours x 64 squares, seen from that side: its
own pieces first, squares flipped vertically for Black) into one hidden layer of H neurons with shared
weights; the two clipped-ReLU halves (or their squares, --activation squared), side to move first, feed
one linear output chosen from B output buckets by the number of pieces on the board. The output times
SCALE is the evaluation in centipawns
for the side to move.

Loss: mean squared error between sigmoid(eval / K) and
      LAMBDA * sigmoid(score / K) + (1 - LAMBDA) * (result + 1) / 2.

    /usr/bin/python3 tools/train/train.py --data /work/nnue-data/data.bin --out vireo.nnue
See tools/train/README.md for every option and the file format of the export.
"""
import argparse
import math
import os
import struct
import sys
import time

import numpy as np
import torch

RECORD = np.dtype([("occ", "<u8"), ("pieces", "u1", (16,)), ("score", "<i2"), ("result", "i1"),
                   ("stm", "u1"), ("ply", "<u2"), ("rule50", "u1"), ("castling", "u1")])
assert RECORD.itemsize == 32

INPUTS = 768
QA = 255      # first-layer weights, biases and the clipped activation are scaled by QA
QB = {"clipped": 256, "squared": 128}  # output weights are scaled by QB
ACTIVATIONS = {"clipped": 0, "squared": 1}  # the file's activation field
SCALE = 400   # output unit in centipawns
CLIP = 127.0 / 64  # every weight stays within +-CLIP so that the integer sums cannot overflow
# The squared activation's output weights stay within +-127 / QB: the engine multiplies each activation
# (up to QA) by its weight in 16 bits.
OUT_CLIP = {"clipped": CLIP, "squared": 127.0 / QB["squared"]}
MAGIC = b"VNUE"
VERSION = 3


def bucket_of(counts, buckets):
    """Output bucket by piece count (kings included), as the engine's nnue_bucket."""
    per = (32 + buckets - 1) // buckets
    return np.minimum(np.maximum(counts - 2, 0) // per, buckets - 1)


def decode(recs, mirror=None):
    """Feature indices of a batch of records; records whose flag in mirror is set are mirrored left to
    right (files a..h reversed), which leaves a position without castling rights its own equal.

    Returns (stm_idx, nstm_idx, offsets, counts): flat int64 index arrays for the side to move and the
    other side, the start of each record's features (the same for both, as both see every piece) and
    each record's piece count.
    """
    n = len(recs)
    occ = recs["occ"].astype("<u8").view(np.uint8).reshape(n, 8)
    bits = np.unpackbits(occ, axis=1, bitorder="little").astype(bool)          # (n, 64) by square
    nib = recs["pieces"]
    nibbles = np.empty((n, 32), dtype=np.uint8)
    nibbles[:, 0::2] = nib & 15
    nibbles[:, 1::2] = nib >> 4
    order = np.cumsum(bits, axis=1) - 1                                          # nibble of each square
    rows, sqs = np.nonzero(bits)                                                 # row-major: by record
    pcs = nibbles[rows, np.minimum(order[rows, sqs], 31)].astype(np.int64)
    if mirror is not None:
        sqs = np.where(mirror[rows], sqs ^ 7, sqs)
    ptype = (pcs & 7) - 1
    colour = pcs >> 3
    white = (colour * 6 + ptype) * 64 + sqs
    black = ((1 - colour) * 6 + ptype) * 64 + (sqs ^ 56)
    stm = recs["stm"][rows].astype(bool)
    stm_idx = np.where(stm, black, white)
    nstm_idx = np.where(stm, white, black)
    counts = bits.sum(axis=1)
    offsets = np.zeros(n, dtype=np.int64)
    offsets[1:] = np.cumsum(counts)[:-1]
    return torch.from_numpy(stm_idx), torch.from_numpy(nstm_idx), torch.from_numpy(offsets), counts


class FeatureTransform(torch.autograd.Function):
    """The accumulators (without bias) of a batch of bags of feature indices, one row per bag. The
    weight gradient is one sparse-times-dense product, much faster on the CPU than the generic
    embedding-bag backward."""

    @staticmethod
    def forward(ctx, weight, idx, offsets):
        ctx.save_for_backward(idx, offsets)
        ctx.shape = weight.shape
        return torch.nn.functional.embedding_bag(idx, weight, offsets, mode="sum")

    @staticmethod
    def backward(ctx, grad):
        idx, offsets = ctx.saved_tensors
        n = grad.shape[0]
        counts = torch.diff(offsets, append=torch.tensor([len(idx)]))
        rows = torch.repeat_interleave(torch.arange(n), counts)
        st = torch.sparse_coo_tensor(torch.stack([idx, rows]), torch.ones(len(idx)), (ctx.shape[0], n))
        return torch.sparse.mm(st, grad), None, None


class Activation(torch.autograd.Function):
    """clamp(x + bias, 0, 1), squared when asked, in fewer passes over the batch than the separate
    operations and their gradients take."""

    @staticmethod
    def forward(ctx, x, bias, squared):
        y = torch.add(x, bias).clamp_(0.0, 1.0)
        ctx.save_for_backward(y)
        ctx.squared = squared
        return y * y if squared else y

    @staticmethod
    def backward(ctx, grad):
        (y,) = ctx.saved_tensors
        if ctx.squared:
            grad_x = torch.mul(grad, y).mul_(2.0).masked_fill_(y >= 1.0, 0.0)
        else:
            grad_x = grad.masked_fill((y <= 0.0) | (y >= 1.0), 0.0)
        return grad_x, grad_x.sum(0), None


class BucketOutput(torch.autograd.Function):
    """The output of each position's bucket from its two activated halves: rows 0..n-1 of x are the
    side to move's, rows n..2n-1 the other side's. The weight gradient is summed per bucket with
    index_add: as a matrix product it has 8 rows and a batch-long inner dimension, which the CPU's
    BLAS does several times slower."""

    @staticmethod
    def forward(ctx, x, weight, bias, bucket):
        n, h = len(bucket), x.shape[1]
        out = (x[:n] @ weight[:, :h].t() + x[n:] @ weight[:, h:].t()).gather(1, bucket.unsqueeze(1)).squeeze(1)
        ctx.save_for_backward(x, weight, bucket)
        return out + bias[bucket]

    @staticmethod
    def backward(ctx, grad):
        x, weight, bucket = ctx.saved_tensors
        n, h = len(bucket), x.shape[1]
        g = grad.unsqueeze(1)
        grad_x = torch.empty_like(x)
        torch.mul(weight[:, :h][bucket], g, out=grad_x[:n])
        torch.mul(weight[:, h:][bucket], g, out=grad_x[n:])
        grad_w = torch.zeros_like(weight)
        grad_w[:, :h].index_add_(0, bucket, x[:n] * g)
        grad_w[:, h:].index_add_(0, bucket, x[n:] * g)
        grad_bias = torch.zeros(weight.shape[0], dtype=grad.dtype).index_add_(0, bucket, grad)
        return grad_x, grad_w, grad_bias, None


class Net(torch.nn.Module):
    def __init__(self, hidden, buckets, activation="clipped"):
        super().__init__()
        self.buckets = buckets
        self.activation = activation
        self.ft_weight = torch.nn.Parameter(torch.randn(INPUTS, hidden) * 0.05)
        self.ft_bias = torch.nn.Parameter(torch.full((hidden,), 0.1))
        self.out = torch.nn.Linear(2 * hidden, buckets)
        with torch.no_grad():
            self.out.weight.normal_(0.0, 0.05)
            self.out.bias.zero_()

    def forward(self, stm_idx, nstm_idx, offsets, counts):
        # Both sides' accumulators in one batch of 2n rows: the side to move's, then the other's.
        idx = torch.cat([stm_idx, nstm_idx])
        x = FeatureTransform.apply(self.ft_weight, idx, torch.cat([offsets, offsets + len(stm_idx)]))
        x = Activation.apply(x, self.ft_bias, self.activation == "squared")
        bucket = torch.from_numpy(bucket_of(counts, self.buckets))
        return BucketOutput.apply(x, self.out.weight, self.out.bias, bucket)

    def clip(self):
        with torch.no_grad():
            self.ft_weight.clamp_(-CLIP, CLIP)
            self.ft_bias.clamp_(-CLIP, CLIP)
            self.out.weight.clamp_(-OUT_CLIP[self.activation], OUT_CLIP[self.activation])
            if self.activation == "squared":
                # The engine sums a * a * w in 32 bits (a up to QA): each bucket's weights are kept
                # within that sum's bound, with a margin for rounding.
                limit = 0.99 * 2 ** 31 / (QA * QA * QB["squared"])
                l1 = self.out.weight.abs().sum(dim=1, keepdim=True)
                self.out.weight.mul_(torch.clamp(limit / torch.clamp(l1, min=1e-9), max=1.0))


def targets(recs, k, lam):
    score = torch.from_numpy(recs["score"].astype(np.float32))
    result = torch.from_numpy((recs["result"].astype(np.float32) + 1.0) / 2.0)
    return lam * torch.sigmoid(score / k) + (1.0 - lam) * result


def loss_of(net, recs, k, lam, mirror=None):
    s, o, off, cnt = decode(recs, mirror)
    pred = torch.sigmoid(net(s, o, off, cnt) * SCALE / k)
    return torch.mean((pred - targets(recs, k, lam)) ** 2)


def evaluate(net, data, idx, k, lam, batch):
    net.eval()
    total, count = 0.0, 0
    with torch.no_grad():
        for i in range(0, len(idx), batch):
            recs = data[np.sort(idx[i:i + batch])]
            total += float(loss_of(net, recs, k, lam)) * len(recs)
            count += len(recs)
    net.train()
    return total / max(count, 1)


def fnv1a(data):
    h = 0x811C9DC5
    arr = np.frombuffer(data, dtype=np.uint8)
    # Byte-serial by definition; numpy keeps it fast enough for a few hundred kilobytes.
    for b in arr.tolist():
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def export(net, path):
    """Integer network file (little endian):
    magic "VNUE", uint32 version, uint32 inputs, uint32 hidden, int32 QA, int32 QB, int32 SCALE,
    uint32 buckets, uint32 activation (0 clipped, 1 squared), int16 ft weights [inputs][hidden],
    int16 ft biases [hidden], int16 output weights
    [buckets][2*hidden] (side to move's half first), int32 output biases [buckets], then uint32 FNV-1a
    of every byte before it.
    """
    hidden = net.ft_bias.shape[0]
    qb = QB[net.activation]
    w1 = np.round(net.ft_weight.detach().numpy() * QA).astype("<i2")
    b1 = np.round(net.ft_bias.detach().numpy() * QA).astype("<i2")
    w2 = np.round(net.out.weight.detach().numpy() * qb).astype("<i2")
    b2 = np.round(net.out.bias.detach().numpy().astype(np.float64) * QA * qb).astype("<i4")
    if net.activation == "squared":
        # The engine sums a * a * w in 32 bits: it refuses a file where that could overflow.
        worst = np.abs(w2.astype(np.int64)).sum(axis=1) * QA * QA
        if worst.max() >= 2 ** 31:
            raise SystemExit(f"output weights too large for the squared activation (bound {worst.max()})")
    w2 = w2.reshape(-1)
    body = MAGIC + struct.pack("<IIIiiiII", VERSION, INPUTS, hidden, QA, qb, SCALE, net.buckets,
                               ACTIVATIONS[net.activation])
    body += w1.tobytes() + b1.tobytes() + w2.tobytes() + b2.tobytes()
    body += struct.pack("<I", fnv1a(body))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(body)
    os.replace(tmp, path)
    return len(body)


def div_toward_zero(a, b):
    """a / b for b > 0, rounded toward zero as the engine's integer division rounds."""
    return abs(a) // b if a >= 0 else -(abs(a) // b)


def quantised_output(net, recs):
    """The integer output of each record's position exactly as the engine computes it: in units of
    1 / (QA * QB) of the network's output, for the side to move."""
    s, o, off, cnt = decode(recs)
    w1 = np.round(net.ft_weight.detach().numpy() * QA).astype(np.int64)
    b1 = np.round(net.ft_bias.detach().numpy() * QA).astype(np.int64)
    qb = QB[net.activation]
    w2all = np.round(net.out.weight.detach().numpy() * qb).astype(np.int64)
    b2all = np.round(net.out.bias.detach().numpy().astype(np.float64) * QA * qb).astype(np.int64)
    buckets = bucket_of(cnt, net.buckets)
    ends = list(off.numpy()[1:]) + [len(s)]
    out = []
    h = len(b1)
    for i, start in enumerate(off.numpy()):
        w2, b2 = w2all[buckets[i]], int(b2all[buckets[i]])
        a = np.clip(b1 + w1[s.numpy()[start:ends[i]]].sum(axis=0), 0, QA)
        b = np.clip(b1 + w1[o.numpy()[start:ends[i]]].sum(axis=0), 0, QA)
        if net.activation == "squared":
            t = int((a * a) @ w2[:h] + (b * b) @ w2[h:])
            out.append(div_toward_zero(t, QA) + b2)
        else:
            out.append(int(a @ w2[:h] + b @ w2[h:]) + b2)
    return out


def quantised_eval(net, recs):
    """Integer evaluation in centipawns (for checking the export)."""
    qb = QB[net.activation]
    return [div_toward_zero(v * SCALE, QA * qb) for v in quantised_output(net, recs)]


def load(path):
    """A network file written by export, back as a Net."""
    with open(path, "rb") as f:
        b = f.read()
    version, inputs, hidden, qa, qb, scale, buckets, activation = struct.unpack("<IIIiiiII", b[4:36])
    assert b[:4] == MAGIC and version == VERSION and inputs == INPUTS and qa == QA and scale == SCALE
    name = {v: k for k, v in ACTIVATIONS.items()}[activation]
    assert qb > 0  # earlier files may have another QB; exports use this trainer's
    net = Net(hidden, buckets, name)
    at = 36
    w1 = np.frombuffer(b, "<i2", inputs * hidden, at).reshape(inputs, hidden)
    at += 2 * inputs * hidden
    b1 = np.frombuffer(b, "<i2", hidden, at)
    at += 2 * hidden
    w2 = np.frombuffer(b, "<i2", buckets * 2 * hidden, at).reshape(buckets, 2 * hidden)
    at += 4 * buckets * hidden
    b2 = np.frombuffer(b, "<i4", buckets, at)
    with torch.no_grad():
        net.ft_weight.copy_(torch.from_numpy(w1 / qa))
        net.ft_bias.copy_(torch.from_numpy(b1 / qa))
        net.out.weight.copy_(torch.from_numpy(w2 / qb))
        net.out.bias.copy_(torch.from_numpy(b2 / (qa * qb)))
    return net


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True, nargs="+", help="record files of the data generator")
    ap.add_argument("--out", required=True, help="network file to write")
    ap.add_argument("--hidden", type=int, default=256)
    ap.add_argument("--buckets", type=int, default=8, help="output buckets by piece count (1..16)")
    ap.add_argument("--activation", choices=sorted(ACTIVATIONS), default="squared",
                    help="hidden layer: clamp(x, 0, 1) or its square")
    ap.add_argument("--epochs", type=int, default=30)
    ap.add_argument("--batch", type=int, default=16384)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--lr-drop", type=float, default=0.3, help="learning-rate factor at 50%% and 80%% of the epochs")
    ap.add_argument("--k", type=float, default=400.0, help="sigmoid scale in centipawns")
    ap.add_argument("--lam", type=float, default=1.0, help="weight of the search score against the result")
    ap.add_argument("--holdout", type=float, default=0.02, help="fraction of games held out")
    ap.add_argument("--max-score", type=int, default=3000, help="records scored beyond this are left out")
    ap.add_argument("--min-ply", type=int, default=0)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=int, default=0, help="use only the first N records of each file")
    ap.add_argument("--mirror", type=int, default=1, help="mirror half of the castling-free positions (0: off)")
    ap.add_argument("--init", help="start from this network file (its size and activation) instead of random weights")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)

    if args.init:
        net = load(args.init)
        args.hidden, args.buckets, args.activation = net.ft_weight.shape[1], net.buckets, net.activation
    else:
        net = Net(args.hidden, args.buckets, args.activation)

    parts = []
    for path in args.data:
        n = os.path.getsize(path) // RECORD.itemsize
        if args.limit:
            n = min(n, args.limit)
        parts.append(np.memmap(path, dtype=RECORD, mode="r", shape=(n,)))
    data = np.concatenate(parts) if len(parts) > 1 else np.asarray(parts[0])
    keep = (np.abs(data["score"].astype(np.int32)) <= args.max_score) & (data["ply"] >= args.min_ply)
    all_idx = np.nonzero(keep)[0]
    # Held out by game: a game's records are contiguous and a new game starts where the ply drops, so
    # whole games go to one side and no position leaks from a training game into the test.
    game = np.cumsum(np.concatenate([[1], (np.diff(data["ply"].astype(np.int32)) < 0).astype(np.int64)]))
    test_game = (rng.random(int(game[-1]) + 1) < args.holdout)
    is_test = test_game[game[all_idx]]
    train_idx, test_idx = all_idx[~is_test], all_idx[is_test]
    print(f"records {len(data)}, kept {len(all_idx)}, games {int(game[-1])}, train {len(train_idx)}, "
          f"held out {len(test_idx)}; hidden {args.hidden} ({args.activation}), buckets {args.buckets}, K {args.k}, lambda {args.lam}"
          + (f", from {args.init}" if args.init else ""), flush=True)

    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    drops = {int(args.epochs * 0.5), int(args.epochs * 0.8)}
    t0 = time.time()
    print(f"epoch 0: held-out loss {evaluate(net, data, test_idx, args.k, args.lam, args.batch):.6f}", flush=True)
    for epoch in range(1, args.epochs + 1):
        if epoch - 1 in drops and epoch > 1:
            for g in opt.param_groups:
                g["lr"] *= args.lr_drop
        perm = rng.permutation(train_idx)
        total, count = 0.0, 0
        for i in range(0, len(perm), args.batch):
            recs = data[np.sort(perm[i:i + args.batch])]
            # Half of the positions without castling rights are seen mirrored: twice the data for free.
            mirror = (recs["castling"] == 0) & (rng.random(len(recs)) < 0.5) if args.mirror else None
            loss = loss_of(net, recs, args.k, args.lam, mirror)
            opt.zero_grad()
            loss.backward()
            opt.step()
            net.clip()
            total += float(loss) * len(recs)
            count += len(recs)
        test = evaluate(net, data, test_idx, args.k, args.lam, args.batch)
        print(f"epoch {epoch}: train loss {total / count:.6f}, held-out loss {test:.6f}, "
              f"lr {opt.param_groups[0]['lr']:.2e}, {time.time() - t0:.0f}s", flush=True)
        size = export(net, args.out)
    print(f"wrote {args.out} ({size} bytes)", flush=True)

    # The export against the float network on a few held-out positions: they must agree to rounding.
    sample = data[np.sort(test_idx[:8])] if len(test_idx) else data[:8]
    with torch.no_grad():
        s, o, off, cnt = decode(sample)
        flt = (net(s, o, off, cnt) * SCALE).numpy()
    for f, q, rec in zip(flt, quantised_eval(net, sample), sample):
        print(f"  float {f:8.1f} cp, integer {q:6d} cp, search {int(rec['score']):6d} cp")


if __name__ == "__main__":
    sys.exit(main())
