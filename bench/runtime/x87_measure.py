#!/usr/bin/env python3
"""Times the three builds of x87.sh on each workload (the least CPU time of several
alternating runs, as measure.py does) and prints the ratios.

usage: x87_measure.py <work-folder> <sample rounds> <loop iterations>"""
import os
import sys

from measure import RunFailed, best

BUILDS = ("exact", "loose", "double")
GOALS = {"sample": 1.10, "loop": 1.25}


def main():
    work, rounds, iterations = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    failed = []
    for name, args in (("sample", ["--vulkan", "--game-dir", os.path.join(work, "sample"),
                                   "bench", str(rounds)]),
                       ("loop", ["--game-dir", os.path.join(work, "loop"), str(iterations)])):
        folder = os.path.join(work, name)
        runs = {b: ([os.path.join(folder, b, "umbra_recomp")] + args, folder) for b in BUILDS}
        try:
            t, out = best(runs, 5)
        except RunFailed as e:
            print("%s: not measured: %s" % (name, e))
            failed.append(name)
            continue
        print("%s:" % name)
        for b in BUILDS:
            print("  %-7s %8.3f s  %s" % (b, t[b], out[b].strip().splitlines()[-1]))
        ratio = t["exact"] / t["double"]
        print("  exact / double = %.3fx  (goal < %.2fx: %s)" %
              (ratio, GOALS[name], "met" if ratio < GOALS[name] else "NOT met"))
        print("  exact / loose  = %.3fx  (the options that keep the compiler from folding x87 "
              "arithmetic)" % (t["exact"] / t["loose"]))
    if failed:
        sys.exit("not measured: %s" % " ".join(failed))


if __name__ == "__main__":
    main()
