#!/usr/bin/python3
"""Fits the win/draw/loss model of src/search/wdl.cpp to recorded games and reports how well it predicts
games it was not fitted on.

The model: with x the mover's score in centipawns and t = material / 78 (pawn 1, minor 3, rook 5, queen 9,
both sides), P(win) = s((x - a(t)) / b(t)), P(loss) = s((-x - a(t)) / b(t)), P(draw) = the rest, where s
is the logistic function and a, b are cubic polynomials in t. Fitted by maximum likelihood (Adam on the
mean log-loss, then Newton steps). Five-fold cross-validation by game number tells how well the model
predicts games it was not fitted on; the coefficients printed at the end are fitted on all games.

    /usr/bin/python3 tools/wdl/fit.py wdl_games.txt [more files...]

Input lines (from vireo_match --record): game ply side cp|mate value material w|d|l.
"""
import os
import sys

# One thread: the sums are small, and a shared machine is slower with many threads.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402


def load(paths):
    rows = []
    for fileno, path in enumerate(paths):
        with open(path) as f:
            for line in f:
                p = line.split()
                if len(p) != 7 or p[3] != "cp":
                    continue  # mate scores are certain and need no model
                game, ply, cp, mat = int(p[0]), int(p[1]), float(p[4]), float(p[5])
                res = "wdl".index(p[6])
                rows.append((fileno * 1000000 + game, ply, cp, mat, res))
    a = np.array(rows, dtype=float)
    return a[:, 0].astype(int), a[:, 1], a[:, 2], a[:, 3], a[:, 4].astype(int)


def probabilities(theta, x, t):
    a = theta[0] + t * (theta[1] + t * (theta[2] + t * theta[3]))
    b = theta[4] + t * (theta[5] + t * (theta[6] + t * theta[7]))
    b = np.maximum(b, 1.0)
    pw = 1.0 / (1.0 + np.exp(-(x - a) / b))
    pl = 1.0 / (1.0 + np.exp(-(-x - a) / b))
    pd = np.clip(1.0 - pw - pl, 1e-6, 1.0)
    return np.stack([pw, pd, pl], axis=1)


def log_loss(theta, x, t, res):
    p = probabilities(theta, x, t)
    return -np.mean(np.log(np.clip(p[np.arange(len(res)), res], 1e-9, 1.0)))


def gradient(theta, x, t, res):
    """The gradient of the mean log-loss with respect to the eight coefficients."""
    powers = np.stack([np.ones_like(t), t, t * t, t * t * t], axis=1)
    a = powers @ theta[:4]
    b = np.maximum(powers @ theta[4:], 1.0)
    zw, zl = (x - a) / b, (-x - a) / b
    pw, pl = 1.0 / (1.0 + np.exp(-zw)), 1.0 / (1.0 + np.exp(-zl))
    pd = np.clip(1.0 - pw - pl, 1e-6, 1.0)
    sw, sl = pw * (1 - pw), pl * (1 - pl)
    win, draw, loss = res == 0, res == 1, res == 2
    da = np.where(win, (1 - pw) / b, np.where(loss, (1 - pl) / b, -(sw + sl) / (b * pd)))
    db = np.where(win, (1 - pw) * zw / b, np.where(loss, (1 - pl) * zl / b, -(sw * zw + sl * zl) / (b * pd)))
    return np.concatenate([powers.T @ da, powers.T @ db]) / len(res)


def fit(x, t, res, steps=1500, newton=30):
    """Adam to get close, then damped Newton steps (Hessian from differences of the gradient)."""
    theta = np.array([150.0, 0.0, 0.0, 0.0, 80.0, 0.0, 0.0, 0.0])
    m = np.zeros_like(theta)
    v = np.zeros_like(theta)
    lr, b1, b2 = 1.0, 0.9, 0.999
    for step in range(1, steps + 1):
        g = gradient(theta, x, t, res)
        m = b1 * m + (1 - b1) * g
        v = b2 * v + (1 - b2) * g * g
        theta -= lr * (m / (1 - b1**step)) / (np.sqrt(v / (1 - b2**step)) + 1e-12)
    loss = log_loss(theta, x, t, res)
    print(f"after Adam: train log-loss {loss:.5f}", file=sys.stderr)
    for it in range(newton):
        g = gradient(theta, x, t, res)
        h = np.zeros((8, 8))
        for i in range(8):
            e = np.zeros(8)
            e[i] = 1e-3
            h[:, i] = (gradient(theta + e, x, t, res) - gradient(theta - e, x, t, res)) / 2e-3
        h = (h + h.T) / 2
        step = np.linalg.solve(h + 1e-9 * np.eye(8) * np.trace(h), g)
        scale = 1.0
        while scale > 1e-4:
            candidate = theta - scale * step
            new = log_loss(candidate, x, t, res)
            if new < loss:
                break
            scale /= 2
        if scale <= 1e-4 or loss - new < 1e-9:
            break
        theta, loss = candidate, new
    print(f"after Newton: train log-loss {loss:.5f}", file=sys.stderr)
    return theta


def calibration(theta, x, t, res):
    """Predicted against observed win and draw rates, in bins of the predicted chance."""
    p = probabilities(theta, x, t)
    for k, name in ((0, "win"), (1, "draw")):
        for lo in np.arange(0, 1, 0.2):
            sel = (p[:, k] >= lo) & (p[:, k] < lo + 0.2)
            if sel.sum():
                print(f"  predicted {name} {lo:.1f}-{lo + 0.2:.1f}: {sel.sum():6d} positions, mean predicted "
                      f"{p[sel, k].mean():.3f}, observed {np.mean(res[sel] == k):.3f}")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    game, ply, cp, mat, res = load(sys.argv[1:])
    x = np.clip(cp, -2000, 2000)
    t = np.clip(mat, 0, 78) / 78.0
    print(f"{len(res)} positions with a centipawn score from {len(set(game))} games")

    # Five folds by game number: each fold's games are predicted by a model fitted on the other four.
    flat = np.log(3.0)
    held_losses, base_losses, sizes = [], [], []
    held_x, held_t, held_res, held_theta = [], [], [], []
    for fold in range(5):
        held = game % 5 == fold
        train = ~held
        theta = fit(x[train], t[train], res[train])
        freq = np.bincount(res[train], minlength=3) / train.sum()
        held_losses.append(log_loss(theta, x[held], t[held], res[held]))
        base_losses.append(-np.mean(np.log(freq[res[held]])))
        sizes.append(held.sum())
        print(f"fold {fold}: {held.sum():6d} held-out positions ({len(set(game[held]))} games), log-loss "
              f"{held_losses[-1]:.4f}, result frequencies {base_losses[-1]:.4f}, flat 1/3 {flat:.4f}")
        if fold == 0:
            held_x, held_t, held_res, held_theta = x[held], t[held], res[held], theta
    w = np.array(sizes) / np.sum(sizes)
    print(f"held-out log-loss over the five folds: {np.dot(w, held_losses):.4f} (spread "
          f"{min(held_losses):.4f}..{max(held_losses):.4f}); result frequencies {np.dot(w, base_losses):.4f}; "
          f"flat 1/3 {flat:.4f}")
    print("calibration on fold 0's held-out games:")
    calibration(held_theta, held_x, held_t, held_res)

    theta = fit(x, t, res)
    print(f"all games: log-loss {log_loss(theta, x, t, res):.4f}; coefficients for src/search/wdl.cpp:")
    print("constexpr double MidpointCoeff[4] = {%.3f, %.3f, %.3f, %.3f};" % tuple(theta[:4]))
    print("constexpr double WidthCoeff[4] = {%.3f, %.3f, %.3f, %.3f};" % tuple(theta[4:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
