#!/usr/bin/env python3
"""Times each workload lifted with and without the resumption of non-local
transfers (see run.sh) and prints the ratio.

usage: measure.py <work-folder> <sample rounds> <third-party KiB>"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))
from measure import best  # noqa: E402  (least CPU time of alternating runs)


def main():
    work, rounds, kib = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    game = lambda name, form: os.path.join(work, name, form, "umbra_recomp")
    sample = os.path.join(work, "sample")
    cases = [("sample", "round", rounds, sample, lambda form: [game("sample", form), "--game-dir", sample,
                                                                "bench", str(rounds)])]
    for program in ("zlib_test", "lz4_test"):
        folder = os.path.join(work, "thirdparty", "gcc-O2", program)
        cases.append((program, "KiB", kib, folder,
                      lambda form, p=program, f=folder: [game(p, form), "--game-dir", f, str(kib)]))
    worst = 0.0
    for name, unit, size, folder, argv in cases:
        t, out = best({form: (argv(form), folder) for form in ("with", "without")}, 5)
        if out["with"] != out["without"]:
            sys.exit("%s: outputs differ:\n with    %s without %s" % (name, out["with"], out["without"]))
        r = t["with"] / t["without"]
        worst = max(worst, r)
        print("%s:" % name)
        print("  with resumption     %9.3f ms/%s" % (1000.0 * t["with"] / size, unit))
        print("  without (--no-resume) %7.3f ms/%s" % (1000.0 * t["without"] / size, unit))
        print("  with / without = %5.3fx" % r)
    print("worst with / without = %.3fx" % worst)


if __name__ == "__main__":
    main()
