#!/usr/bin/python3
"""Trains the evaluation network on the data generator's records and exports it for the engine.

Network: for each side, the pieces seen from that side (its own pieces first, squares flipped vertically
for Black and left to right when its king stands on files a-d, so that its king is always on files e-h),
one set of 768 inputs (6 piece types x 2 colours x 64 squares) for each king bucket, the bucket chosen by
where that side's king stands (--king-buckets). They feed one hidden layer of H neurons with weights
shared by both sides; the two clipped-ReLU halves (or their squares, --activation squared), side to move
first, feed one linear output chosen from B output buckets by the number of pieces on the board. The
output times SCALE is the evaluation in centipawns for the side to move.

While training, each king bucket's first-layer weights are the sum of its own and a set shared by all
buckets (a factoriser): a king square that the data seldom shows still learns what the pieces are worth.
The export writes the sums.

Loss: mean squared error between sigmoid(eval / K) and
      LAMBDA * sigmoid(score / K) + (1 - LAMBDA) * (result + 1) / 2.

    /usr/bin/python3 tools/train/train.py --data $DATA/r1.bin --out net.nnue --hidden 512
See tools/train/README.md for the options and docs/network.md for the file format and the runs.
"""
import argparse
import math
import os
import struct
import sys
import time
import zlib

import numpy as np
import torch

RECORD = np.dtype([("occ", "<u8"), ("pieces", "u1", (16,)), ("score", "<i2"), ("result", "i1"),
                   ("stm", "u1"), ("ply", "<u2"), ("rule50", "u1"), ("castling", "u1")])
assert RECORD.itemsize == 32

INPUTS = 768  # per king bucket
QA = 255      # first-layer weights, biases and the clipped activation are scaled by QA
QB = {"clipped": 256, "squared": 128}  # output weights are scaled by QB
ACTIVATIONS = {"clipped": 0, "squared": 1}  # the file's activation field
SCALE = 400   # output unit in centipawns
CLIP = 127.0 / 64  # every first-layer weight stays within +-CLIP so that the int16 sums cannot overflow
# The squared activation's output weights stay within +-127 / QB: the engine multiplies each activation
# (up to QA) by its weight in 16 bits.
OUT_CLIP = {"clipped": CLIP, "squared": 127.0 / QB["squared"]}
MAGIC = b"VNUE"
VERSION = 4
HIDDEN_SIZES = (256, 512, 768, 1024)  # the sizes the engine has kernels for
MAX_FT_ROWS_TIMES_HIDDEN = 8192 * INPUTS  # the engine's bound on king buckets x inputs x hidden

# King bucket of each square of the king's half (files e-h after the mirror), by rank from the first:
# index rank * 4 + file - 4 of the side's own view.
KING_LAYOUTS = {
    "1": [0] * 32,
    "2": [0] * 4 + [1] * 28,
    "4": [0, 0, 1, 1] + [2] * 4 + [3] * 24,
    "8": [0, 1, 2, 3] + [4, 4, 5, 5] + [6] * 8 + [7] * 16,
    "16": [0, 1, 2, 3] + [4, 5, 6, 7] + [8, 8, 9, 9] + [10, 10, 11, 11] + [12, 12, 13, 13] * 2
    + [14, 14, 15, 15] * 2,
}


def bucket_of(counts, buckets):
    """Output bucket by piece count (kings included), as the engine's nnue_bucket."""
    per = (32 + buckets - 1) // buckets
    return np.minimum(np.maximum(counts - 2, 0) // per, buckets - 1)


def orientation(ksq, black):
    """Square flips (xor masks) of each record's view for one side, from its king's square: vertical
    for Black, left to right when the king is on files a-d."""
    return np.where(black, 56, 0) ^ np.where((ksq & 7) < 4, 7, 0)


def decode(recs, layout):
    """Feature indices of a batch of records.

    Returns (stm_idx, nstm_idx, offsets, counts): flat int64 index arrays (king bucket x 768 + piece x
    64 + square) for the side to move and the other side, the start of each record's features (the same
    for both, as both see every piece) and each record's piece count.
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
    ksq = np.zeros((2, n), dtype=np.int64)
    for colour, code in ((0, 6), (1, 14)):
        at = pcs == code
        ksq[colour, rows[at]] = sqs[at]
    ptype = (pcs & 7) - 1
    colour = pcs >> 3
    table = np.asarray(layout, dtype=np.int64)
    feats = []
    for side in (0, 1):
        flip = orientation(ksq[side], side == 1)
        own = ksq[side] ^ flip
        kb = table[(own >> 3) * 4 + (own & 7) - 4]
        feats.append(kb[rows] * INPUTS + ((colour != side) * 6 + ptype) * 64 + (sqs ^ flip[rows]))
    stm = recs["stm"][rows].astype(bool)
    stm_idx = np.where(stm, feats[1], feats[0])
    nstm_idx = np.where(stm, feats[0], feats[1])
    counts = bits.sum(axis=1)
    offsets = np.zeros(n, dtype=np.int64)
    offsets[1:] = np.cumsum(counts)[:-1]
    return torch.from_numpy(stm_idx), torch.from_numpy(nstm_idx), torch.from_numpy(offsets), counts


class FeatureTransform(torch.autograd.Function):
    """The accumulators (without bias) of a batch of bags of feature indices, one row per bag, with each
    king bucket's weights plus the shared factor. The weight gradient is one sparse-times-dense product
    (much faster on the CPU than the generic embedding-bag backward); the factor's is its sum over the
    buckets."""

    @staticmethod
    def forward(ctx, weight, factor, idx, offsets):
        ctx.save_for_backward(idx, offsets)
        ctx.shape = weight.shape
        kb = weight.shape[0] // INPUTS
        merged = (weight.view(kb, INPUTS, -1) + factor).view(weight.shape)
        return torch.nn.functional.embedding_bag(idx, merged, offsets, mode="sum")

    @staticmethod
    def backward(ctx, grad):
        idx, offsets = ctx.saved_tensors
        n = grad.shape[0]
        counts = torch.diff(offsets, append=torch.tensor([len(idx)]))
        rows = torch.repeat_interleave(torch.arange(n), counts)
        st = torch.sparse_coo_tensor(torch.stack([idx, rows]), torch.ones(len(idx)), (ctx.shape[0], n))
        g = torch.sparse.mm(st, grad)
        return g, g.view(-1, INPUTS, g.shape[1]).sum(0), None, None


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
    def __init__(self, hidden, buckets, activation="squared", layout=KING_LAYOUTS["4"]):
        super().__init__()
        self.buckets = buckets
        self.activation = activation
        self.layout = list(layout)
        kb = max(self.layout) + 1
        # The shared factor starts where a network without king buckets would; each bucket's own part at
        # zero, so that every bucket begins as the same network.
        self.ft_weight = torch.nn.Parameter(torch.zeros(kb * INPUTS, hidden))
        self.ft_factor = torch.nn.Parameter(torch.randn(INPUTS, hidden) * 0.05)
        self.ft_bias = torch.nn.Parameter(torch.full((hidden,), 0.1))
        self.out = torch.nn.Linear(2 * hidden, buckets)
        with torch.no_grad():
            self.out.weight.normal_(0.0, 0.05)
            self.out.bias.zero_()

    @property
    def king_buckets(self):
        return max(self.layout) + 1

    @property
    def hidden(self):
        return self.ft_bias.shape[0]

    def forward(self, stm_idx, nstm_idx, offsets, counts):
        # Both sides' accumulators in one batch of 2n rows: the side to move's, then the other's.
        idx = torch.cat([stm_idx, nstm_idx])
        x = FeatureTransform.apply(self.ft_weight, self.ft_factor, idx, torch.cat([offsets, offsets + len(stm_idx)]))
        x = Activation.apply(x, self.ft_bias, self.activation == "squared")
        bucket = torch.from_numpy(bucket_of(counts, self.buckets))
        return BucketOutput.apply(x, self.out.weight, self.out.bias, bucket)

    def merged_weights(self):
        """Each king bucket's first-layer weights as the engine sees them, within +-CLIP."""
        with torch.no_grad():
            kb = self.king_buckets
            w = self.ft_weight.view(kb, INPUTS, -1) + self.ft_factor
            return w.reshape(kb * INPUTS, -1).clamp(-CLIP, CLIP).numpy()

    def clip(self):
        with torch.no_grad():
            # What the engine gets is each bucket's weights plus the factor: that sum stays within +-CLIP.
            self.ft_factor.clamp_(-CLIP, CLIP)
            w = self.ft_weight.view(self.king_buckets, INPUTS, -1)
            w.copy_(torch.max(torch.min(w, CLIP - self.ft_factor), -CLIP - self.ft_factor))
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


def loss_of(net, recs, k, lam):
    s, o, off, cnt = decode(recs, net.layout)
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


def quantised(net):
    """The integer weights of the export: (first layer [kb * 768][H], its bias, output [B][2H], output
    bias [B]), int64."""
    qb = QB[net.activation]
    w1 = np.round(net.merged_weights() * QA).astype(np.int64)
    b1 = np.round(net.ft_bias.detach().numpy() * QA).astype(np.int64)
    w2 = np.round(net.out.weight.detach().numpy() * qb).astype(np.int64)
    b2 = np.round(net.out.bias.detach().numpy().astype(np.float64) * QA * qb).astype(np.int64)
    return w1, b1, w2, b2


def export(net, path):
    """Integer network file, version 4 (little endian; docs/network.md):
    magic "VNUE", uint32 version, hidden H, king buckets KB, output buckets B, activation (0 clipped,
    1 squared), int32 QA, QB, SCALE, uint8 king bucket of each square of the king's half [32],
    int16 first-layer weights [KB][768][H], int16 first-layer biases [H], int16 output weights [B][2H]
    (side to move's half first), int32 output biases [B], then uint32 CRC-32 of every byte before it.
    """
    w1, b1, w2, b2 = quantised(net)
    if net.activation == "squared":
        # The engine sums a * a * w in 32 bits: it refuses a file where that could overflow.
        worst = np.abs(w2).sum(axis=1) * QA * QA
        if worst.max() >= 2 ** 31:
            raise SystemExit(f"output weights too large for the squared activation (bound {worst.max()})")
    body = MAGIC + struct.pack("<IIIIIiii", VERSION, net.hidden, net.king_buckets, net.buckets,
                               ACTIVATIONS[net.activation], QA, QB[net.activation], SCALE)
    body += bytes(net.layout)
    body += w1.astype("<i2").tobytes() + b1.astype("<i2").tobytes()
    body += w2.astype("<i2").tobytes() + b2.astype("<i4").tobytes()
    body += struct.pack("<I", zlib.crc32(body))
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
    s, o, off, cnt = decode(recs, net.layout)
    w1, b1, w2all, b2all = quantised(net)
    buckets = bucket_of(cnt, net.buckets)
    ends = list(off.numpy()[1:]) + [len(s)]
    out = []
    h = len(b1)
    for i, start in enumerate(off.numpy()):
        w2, b2 = w2all[buckets[i]], int(b2all[buckets[i]])
        # The engine's int16 sums wrap; the clip keeps them within range, so these never do.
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


def load(path, hidden=None, layout=None):
    """A network file back as a Net: a version-4 file as it is (the factor zero); a version-3 file (768
    inputs, no king buckets, no mirror) as the shared factor of a king-bucketed network with the given
    layout, its hidden layer widened to `hidden` with neurons whose output weights are zero, so that the
    new network starts where the old one was (up to the mirror, which the old one learned nearly)."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:4] != MAGIC:
        raise SystemExit(f"{path}: not a network file")
    version = struct.unpack("<I", b[4:8])[0]
    if version == 4:
        h, kb, buckets, activation, qa, qb, scale = struct.unpack("<IIIIiii", b[8:36])
        file_layout = list(b[36:68])
        at = 68
    elif version == 3:
        inputs, h, qa, qb, scale, buckets, activation = struct.unpack("<IIiiiII", b[8:36])
        assert inputs == INPUTS
        kb, file_layout, at = 1, [0] * 32, 36
    else:
        raise SystemExit(f"{path}: version {version} files are not read (version 3 and 4 are)")
    assert qa == QA and scale == SCALE and qb > 0  # earlier files may have another QB; exports use ours
    name = {v: k for k, v in ACTIVATIONS.items()}[activation]
    w1 = np.frombuffer(b, "<i2", kb * INPUTS * h, at).reshape(kb * INPUTS, h)
    at += 2 * kb * INPUTS * h
    b1 = np.frombuffer(b, "<i2", h, at)
    at += 2 * h
    w2 = np.frombuffer(b, "<i2", buckets * 2 * h, at).reshape(buckets, 2 * h)
    at += 4 * buckets * h
    b2 = np.frombuffer(b, "<i4", buckets, at)
    if version == 4:
        net = Net(h, buckets, name, file_layout)
        with torch.no_grad():
            net.ft_weight.copy_(torch.from_numpy(w1 / qa))
            net.ft_factor.zero_()
            net.ft_bias.copy_(torch.from_numpy(b1 / qa))
            net.out.weight.copy_(torch.from_numpy(w2 / qb))
            net.out.bias.copy_(torch.from_numpy(b2 / (qa * qb)))
        return net
    hidden = max(hidden or h, h)
    net = Net(hidden, buckets, name, layout or KING_LAYOUTS["4"])
    with torch.no_grad():
        net.ft_weight.zero_()
        net.ft_factor[:, :h].copy_(torch.from_numpy(w1 / qa))
        net.ft_bias[:h].copy_(torch.from_numpy(b1 / qa))
        net.out.weight.zero_()
        net.out.weight[:, :h].copy_(torch.from_numpy(w2[:, :h] / qb))
        net.out.weight[:, hidden:hidden + h].copy_(torch.from_numpy(w2[:, h:] / qb))
        net.out.bias.copy_(torch.from_numpy(b2 / (qa * qb)))
    return net


def learning_rate(args, step, total):
    """Linear warm-up over the first --warmup of the steps, then a cosine from --lr down to
    --lr * --lr-end at the last step."""
    warm = max(1, int(total * args.warmup))
    if step < warm:
        return args.lr * (step + 1) / warm
    t = min(1.0, (step - warm) / max(1, total - warm))
    return args.lr * (args.lr_end + (1.0 - args.lr_end) * 0.5 * (1.0 + math.cos(math.pi * t)))


def save_checkpoint(path, state):
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True, nargs="+", help="record files of the data generator")
    ap.add_argument("--out", required=True, help="network file to write (after every epoch)")
    ap.add_argument("--hidden", type=int, default=512, choices=HIDDEN_SIZES)
    ap.add_argument("--king-buckets", default="4", choices=sorted(KING_LAYOUTS, key=int),
                    help="layout of the king buckets (the number of buckets)")
    ap.add_argument("--buckets", type=int, default=8, help="output buckets by piece count (1..16)")
    ap.add_argument("--activation", choices=sorted(ACTIVATIONS), default="squared",
                    help="hidden layer: clamp(x, 0, 1) or its square")
    ap.add_argument("--epochs", type=int, default=10)
    ap.add_argument("--batch", type=int, default=16384)
    ap.add_argument("--lr", type=float, default=2e-3, help="peak learning rate")
    ap.add_argument("--warmup", type=float, default=0.02, help="fraction of the steps of linear warm-up")
    ap.add_argument("--lr-end", type=float, default=0.05, help="final learning rate as a fraction of --lr")
    ap.add_argument("--k", type=float, default=400.0, help="sigmoid scale in centipawns")
    ap.add_argument("--lam", type=float, default=1.0, help="weight of the search score against the result")
    ap.add_argument("--holdout", type=float, default=0.02, help="fraction of games held out")
    ap.add_argument("--max-score", type=int, default=3000, help="records scored beyond this are left out")
    ap.add_argument("--min-ply", type=int, default=0)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=int, default=0, help="use only the first N records of each file")
    ap.add_argument("--init", help="start from this network file instead of random weights (a version-3 "
                    "file becomes the shared factor of --king-buckets, widened to --hidden)")
    ap.add_argument("--checkpoint", help="training state written after every epoch and every "
                    "--checkpoint-minutes (default: OUT.ckpt)")
    ap.add_argument("--checkpoint-minutes", type=float, default=10.0)
    ap.add_argument("--resume", action="store_true", help="go on from --checkpoint with its own settings")
    ap.add_argument("--max-steps", type=int, default=0, help="stop after this many steps of this sitting "
                    "(0: no limit); for measuring throughput")
    args = ap.parse_args()
    ckpt_path = args.checkpoint or args.out + ".ckpt"

    state = None
    if args.resume:
        state = torch.load(ckpt_path)
        # The run goes on as it was started: same data, network, schedule. Only the threads may differ.
        threads, max_steps = args.threads, args.max_steps
        args = argparse.Namespace(**state["args"])
        args.threads, args.max_steps = threads, max_steps
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)

    # Only whole records present at the start: the files may still be growing. A resumed run reads
    # exactly the records the first sitting read.
    if state:
        counts = state["counts"]
    else:
        counts = [os.path.getsize(p) // RECORD.itemsize for p in args.data]
        if args.limit:
            counts = [min(c, args.limit) for c in counts]
        args.counts = counts
    parts = [np.memmap(p, dtype=RECORD, mode="r", shape=(c,)) for p, c in zip(args.data, counts)]
    data = np.concatenate(parts) if len(parts) > 1 else np.asarray(parts[0])
    keep = (np.abs(data["score"].astype(np.int32)) <= args.max_score) & (data["ply"] >= args.min_ply)
    all_idx = np.nonzero(keep)[0]
    # Held out by game: a game's records are contiguous and a new game starts where the ply drops, so
    # whole games go to one side and no position leaks from a training game into the test.
    game = np.cumsum(np.concatenate([[1], (np.diff(data["ply"].astype(np.int32)) < 0).astype(np.int64)]))
    test_game = np.random.default_rng(args.seed).random(int(game[-1]) + 1) < args.holdout
    is_test = test_game[game[all_idx]]
    train_idx, test_idx = all_idx[~is_test], all_idx[is_test]

    layout = state["args"]["layout"] if state else KING_LAYOUTS[args.king_buckets]
    if args.init and not state:
        net = load(args.init, args.hidden, layout)
        args.hidden, args.buckets, args.activation = net.hidden, net.buckets, net.activation
        args.king_buckets = str(net.king_buckets)
        layout = net.layout
    else:
        net = Net(args.hidden, args.buckets, args.activation, layout)
    args.layout = layout
    if net.king_buckets * INPUTS * net.hidden > MAX_FT_ROWS_TIMES_HIDDEN:
        raise SystemExit("king buckets x hidden beyond what the engine reads (8192)")
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    steps_per_epoch = (len(train_idx) + args.batch - 1) // args.batch
    total_steps = steps_per_epoch * args.epochs
    epoch, batch_at, step = 1, 0, 0
    if state:
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        epoch, batch_at, step = state["epoch"], state["batch"], state["step"]
        torch.set_rng_state(state["torch_rng"])
    print(f"records {len(data)} ({'+'.join(map(str, counts))}), kept {len(all_idx)}, games {int(game[-1])}, "
          f"train {len(train_idx)}, held out {len(test_idx)}; hidden {net.hidden} ({net.activation}), "
          f"king buckets {net.king_buckets}, output buckets {net.buckets}, K {args.k}, lambda {args.lam}, "
          f"{steps_per_epoch} steps an epoch" + (f", from {args.init}" if args.init else "")
          + (f"; resumed at epoch {epoch}, batch {batch_at}" if state else ""), flush=True)

    def checkpoint(epoch_, batch_):
        save_checkpoint(ckpt_path, {"net": net.state_dict(), "opt": opt.state_dict(), "epoch": epoch_,
                                    "batch": batch_, "step": step, "torch_rng": torch.get_rng_state(),
                                    "args": vars(args), "counts": counts})

    t0 = time.time()
    last_save = t0
    sitting_steps = 0
    if not state:
        print(f"epoch 0: held-out loss {evaluate(net, data, test_idx, args.k, args.lam, args.batch):.6f}",
              flush=True)
    while epoch <= args.epochs:
        # Each epoch's order depends on the seed and the epoch alone, so that a resumed epoch goes on
        # with the batches it had not seen.
        perm = np.random.default_rng([args.seed, epoch]).permutation(train_idx)
        total, count, te = 0.0, 0, time.time()
        for b in range(batch_at, steps_per_epoch):
            recs = data[np.sort(perm[b * args.batch:(b + 1) * args.batch])]
            for g in opt.param_groups:
                g["lr"] = learning_rate(args, step, total_steps)
            loss = loss_of(net, recs, args.k, args.lam)
            opt.zero_grad()
            loss.backward()
            opt.step()
            net.clip()
            step += 1
            sitting_steps += 1
            total += float(loss) * len(recs)
            count += len(recs)
            if args.max_steps and sitting_steps >= args.max_steps:
                rate = count / (time.time() - te)
                print(f"stopped after {sitting_steps} steps: {rate:.0f} records/s, train loss "
                      f"{total / count:.6f}", flush=True)
                checkpoint(epoch, b + 1)
                return 0
            if time.time() - last_save > 60 * args.checkpoint_minutes:
                checkpoint(epoch, b + 1)
                last_save = time.time()
        test = evaluate(net, data, test_idx, args.k, args.lam, args.batch)
        rate = count / max(time.time() - te, 1e-9)
        print(f"epoch {epoch}: train loss {total / max(count, 1):.6f}, held-out loss {test:.6f}, "
              f"lr {opt.param_groups[0]['lr']:.2e}, {rate:.0f} records/s, {time.time() - t0:.0f}s", flush=True)
        size = export(net, args.out)
        epoch, batch_at = epoch + 1, 0
        checkpoint(epoch, 0)
        last_save = time.time()
    size = export(net, args.out)
    print(f"wrote {args.out} ({size} bytes)", flush=True)

    # The export against the float network on a few held-out positions: they must agree to rounding.
    sample = data[np.sort(test_idx[:8])] if len(test_idx) else data[:8]
    with torch.no_grad():
        s, o, off, cnt = decode(sample, net.layout)
        flt = (net(s, o, off, cnt) * SCALE).numpy()
    for f, q, rec in zip(flt, quantised_eval(net, sample), sample):
        print(f"  float {f:8.1f} cp, integer {q:6d} cp, search {int(rec['score']):6d} cp")
    return 0


if __name__ == "__main__":
    sys.exit(main())
