#!/usr/bin/env python3
"""Runs a command and reports its wall time and the peak memory of it and
every process it starts (quib's helper processes among them).

    bench/tree_memory.py COMMAND [ARGS...]

Every 0.05 s it sums the proportional set size (Pss, from
/proc/PID/smaps_rollup) over the process tree: memory two processes share
(a block quib hands to a helper) is counted once, which the peak RSS of each
process alone cannot say. Prints "W s  peak Pss M MB  processes P  status S"
(P the most processes seen at once). The command's output is discarded.
"""
import os
import subprocess
import sys
import time


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return found


def tree(pid):
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo += children(p)
    return seen


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    start = time.time()
    run = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak, most = 0, 1
    while run.poll() is None:
        processes = tree(run.pid)
        most = max(most, len(processes))
        peak = max(peak, sum(pss_kb(p) for p in processes))
        time.sleep(0.05)
    print(f"{time.time() - start:.2f} s  peak Pss {peak / 1024:.0f} MB  processes {most}  status {run.returncode}")


if __name__ == "__main__":
    main()
