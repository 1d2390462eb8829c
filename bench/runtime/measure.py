#!/usr/bin/env python3
"""Times the three builds of the sample's workload (see run.sh) and prints the
ratios. Each timing is the least CPU time (user + system) of several runs, so
that load from other programs on the machine disturbs it as little as
possible.

usage: measure.py <work-folder> <rounds>"""
import os
import resource
import subprocess
import sys


def cpu_seconds(argv, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(argv, cwd=cwd, check=True, capture_output=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), out


def best(argv, cwd, repeats):
    times, outs = [], set()
    for _ in range(repeats):
        t, out = cpu_seconds(argv, cwd)
        times.append(t)
        outs.add(out)
    if len(outs) != 1:
        sys.exit("runs of %s disagree: %s" % (argv[0], outs))
    return min(times), outs.pop()


def main():
    work, rounds = sys.argv[1], int(sys.argv[2])
    sample = os.path.join(work, "sample")
    emu_rounds = max(1, rounds // 10)
    native = [os.path.join(sample, "sample_native"), "bench", str(rounds)]
    lifted = [os.path.join(work, "game", "umbra_recomp"), "--vulkan", "--game-dir", sample,
              "bench", str(rounds)]
    emulated = [os.path.join(work, "unicorn_runner"), os.path.join(sample, "VAULTEX.EXE"),
                "bench", str(emu_rounds)]

    # Native and lifted runs alternate, so that changing load on the machine
    # affects both alike.
    t_native = t_lifted = float("inf")
    outs = set()
    for _ in range(7):
        t, out_native = best(native, sample, 1)
        t_native = min(t_native, t)
        t, out_lifted = best(lifted, sample, 1)
        t_lifted = min(t_lifted, t)
        outs.add((out_native, out_lifted))
    if len(outs) != 1:
        sys.exit("runs disagree: %s" % outs)
    t_emu, out_emu = best(emulated, sample, 3)
    _, out_lifted_small = best(lifted[:-1] + [str(emu_rounds)], sample, 1)
    if out_native != out_lifted or out_emu != out_lifted_small:
        sys.exit("outputs differ:\n native  %s lifted  %s unicorn %s lifted  %s" %
                 (out_native, out_lifted, out_emu, out_lifted_small))

    per = lambda t, n: 1000.0 * t / n
    print("workload: %s" % out_native.strip())
    print("native   %8.3f ms/round  (%d rounds)" % (per(t_native, rounds), rounds))
    print("lifted   %8.3f ms/round  (%d rounds)" % (per(t_lifted, rounds), rounds))
    print("unicorn  %8.3f ms/round  (%d rounds)" % (per(t_emu, emu_rounds), emu_rounds))
    r1 = per(t_lifted, rounds) / per(t_native, rounds)
    r2 = per(t_emu, emu_rounds) / per(t_lifted, rounds)
    print("lifted / native  = %5.2fx  (target <= 3x: %s)" % (r1, "met" if r1 <= 3 else "NOT met"))
    print("unicorn / lifted = %5.2fx  (target >= 5x: %s)" % (r2, "met" if r2 >= 5 else "NOT met"))


if __name__ == "__main__":
    main()
