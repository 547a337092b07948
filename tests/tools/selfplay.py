#!/usr/bin/env python3
"""Plays the engine against itself through UCI under a real clock and checks every move.

A third engine process is the referee: "perft 1" on the game position lists the legal moves, so a
move outside that list is an illegal move, and an empty list ends the game (mate or stalemate).
A side whose clock runs below zero loses on time; an engine that stops answering within the clock
plus a grace period has hung. Games longer than --max-plies are adjudicated drawn.

  tests/tools/selfplay.py --engine build/vireo --games 10 --threads 1 --time 10000 --inc 100
"""
import argparse
import subprocess
import sys
import threading
import time
import queue
import re

MOVE_LINE = re.compile(r"^([a-h][1-8][a-h][1-8][nbrq]?): 1$")


class Engine:
    def __init__(self, path, options):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._reader, daemon=True).start()
        for name, value in options.items():
            self.send(f"setoption name {name} value {value}")
        self.send("isready")
        self.expect("readyok", 30)

    def _reader(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

    def expect(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no '{prefix}' within {timeout:.1f}s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise EOFError(f"engine ended while waiting for '{prefix}'")
            seen.append(line)
            if line.startswith(prefix):
                return line, seen

    def close(self):
        try:
            self.send("quit")
            return self.p.wait(timeout=10)
        except Exception:
            self.p.kill()
            return -1


def legal_moves(referee, moves):
    referee.send("position startpos moves " + " ".join(moves) if moves else "position startpos")
    referee.send("perft 1")
    _, seen = referee.expect("Nodes/second", 30)
    return {m.group(1) for m in map(MOVE_LINE.match, seen) if m}


def play(path, threads, hash_mb, base, inc, max_plies, referee):
    opts = {"Threads": threads, "Hash": hash_mb}
    engines = [Engine(path, opts), Engine(path, opts)]
    for e in engines:
        e.send("ucinewgame")
    clock = [base, base]
    moves = []
    result, reason = "1/2-1/2", "adjudicated"
    longest = 0.0
    try:
        while len(moves) < max_plies:
            legal = legal_moves(referee, moves)
            side = len(moves) % 2
            if not legal:
                # No legal move: the referee's position decides between mate and stalemate.
                referee.send("go depth 1")
                info, _ = referee.expect("info depth 0", 30)
                referee.expect("bestmove", 30)
                if "mate 0" in info:
                    result = "0-1" if side == 0 else "1-0"
                    reason = "mate"
                else:
                    reason = "stalemate"
                break
            e = engines[side]
            e.send("position startpos moves " + " ".join(moves) if moves else "position startpos")
            start = time.monotonic()
            e.send(f"go wtime {clock[0]} btime {clock[1]} winc {inc} binc {inc}")
            line, _ = e.expect("bestmove", clock[side] / 1000 + 5)
            used = int((time.monotonic() - start) * 1000)
            longest = max(longest, used / 1000)
            clock[side] -= used
            if clock[side] < 0:
                result = "0-1" if side == 0 else "1-0"
                reason = f"loss on time ({clock[side]} ms)"
                return result, reason, len(moves), False, longest
            clock[side] += inc
            move = line.split()[1]
            if move not in legal:
                return result, f"illegal move {move} after {' '.join(moves)}", len(moves), False, longest
            moves.append(move)
    except (TimeoutError, EOFError) as err:
        return result, f"engine failure: {err}", len(moves), False, longest
    finally:
        codes = [e.close() for e in engines]
    if any(c != 0 for c in codes):
        return result, f"exit codes {codes}", len(moves), False, longest
    return result, reason, len(moves), True, longest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default="build/vireo")
    ap.add_argument("--games", type=int, default=4)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--hash", type=int, default=16)
    ap.add_argument("--time", type=int, default=10000, help="ms per side")
    ap.add_argument("--inc", type=int, default=100, help="ms per move")
    ap.add_argument("--max-plies", type=int, default=300)
    args = ap.parse_args()

    referee = Engine(args.engine, {})
    failures = 0
    for g in range(args.games):
        result, reason, plies, ok, longest = play(args.engine, args.threads, args.hash, args.time, args.inc,
                                                  args.max_plies, referee)
        failures += not ok
        print(f"game {g + 1}: {result} {reason}, {plies} plies, longest move {longest:.2f}s"
              f"{'' if ok else '  <-- FAILURE'}", flush=True)
    referee.close()
    print(f"{args.games} games, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
