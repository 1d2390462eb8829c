#!/usr/bin/env python3
"""Times the builds of each workload (see run.sh) and prints the ratios. Each
timing is the least CPU time (user + system) of several runs, so that load from
other programs on the machine disturbs it as little as possible; native and
lifted runs alternate, so that changing load affects both alike.

usage: measure.py <work-folder> <sample rounds> <third-party KiB>"""
import os
import re
import resource
import subprocess
import sys

# zlib's example prints its compile flags, which encode the target's type sizes.
FLAGS = re.compile(r"(compile flags = )0x[0-9a-f]+")


class RunFailed(Exception):
    pass


def cpu_seconds(argv, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if run.returncode != 0:
        last = (run.stderr.strip().splitlines() or ["(no message)"])[-1]
        raise RunFailed("%s exited with %d: %s" % (os.path.basename(argv[0]), run.returncode, last))
    out = run.stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), \
        FLAGS.sub(r"\1(target)", out)


SPREAD = {}  # name -> (greatest - least) / least of its last measured runs


def best(runs, repeats):
    """Least time of each argv in `runs` (name -> (argv, cwd)), alternating."""
    times = {name: float("inf") for name in runs}
    worst = {name: 0.0 for name in runs}
    outs = {name: set() for name in runs}
    for _ in range(repeats):
        for name, (argv, cwd) in runs.items():
            t, out = cpu_seconds(argv, cwd)
            times[name] = min(times[name], t)
            worst[name] = max(worst[name], t)
            outs[name].add(out)
    for name in runs:
        SPREAD[name] = (worst[name] - times[name]) / times[name] if times[name] > 0 else 0.0
    for name, seen in outs.items():
        if len(seen) != 1:
            sys.exit("runs of %s disagree: %s" % (name, seen))
    return times, {name: seen.pop() for name, seen in outs.items()}


def workloads(work, rounds, kib):
    """(name, unit, size, emulated size, folder, argv for a size per build)."""
    sample = os.path.join(work, "sample")
    game = lambda d, build="game": os.path.join(work, d, build, "umbra_recomp")
    unicorn = os.path.join(work, "unicorn_runner")
    yield ("sample", "round", rounds, max(1, rounds // 10), sample, {
        "native": lambda n: [os.path.join(sample, "sample_native"), "bench", str(n)],
        "lifted": lambda n: [game("sample"), "--vulkan", "--game-dir", sample, "bench", str(n)],
        "plain": lambda n: [game("sample", "game-plain"), "--vulkan", "--game-dir", sample, "bench",
                            str(n)],
        "locals": lambda n: [game("sample", "game-locals"), "--vulkan", "--game-dir", sample, "bench",
                             str(n)],
        "unicorn": lambda n: [unicorn, os.path.join(sample, "VAULTEX.EXE"), "bench", str(n)],
    })
    for program in ("zlib_test", "lz4_test"):
        folder = os.path.join(work, "thirdparty", "gcc-O2", program)
        yield (program, "KiB", kib, max(16, kib // 32), folder, {
            "native": lambda n, p=program: [os.path.join(work, "thirdparty", "native", p), str(n)],
            "lifted": lambda n, p=program, f=folder: [game(p), "--game-dir", f, str(n)],
            "plain": lambda n, p=program, f=folder: [game(p, "game-plain"), "--game-dir", f, str(n)],
            "locals": lambda n, p=program, f=folder: [game(p, "game-locals"), "--game-dir", f, str(n)],
            "unicorn": lambda n, f=folder: [unicorn, os.path.join(f, "VAULTEX.EXE"), str(n)],
        })
    # Lua imports the C runtime, which the emulator runner does not have: no unicorn build.
    lua = os.path.join(work, "lua", "game")
    script = os.path.join("Data", "bench.lua")
    yield ("lua", "round", rounds, 0, lua, {
        "native": lambda n: [os.path.join(work, "lua", "lua_native"), script, str(n)],
        "lifted": lambda n: [game("lua"), "--game-dir", lua, script, str(n)],
        "plain": lambda n: [game("lua", "game-plain"), "--game-dir", lua, script, str(n)],
        "locals": lambda n: [game("lua", "game-locals"), "--game-dir", lua, script, str(n)],
    })


def main():
    work, rounds, kib = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    ratios, locals_ratios, spreads, failed = [], [], [], []
    for name, unit, size, emu_size, folder, argv in workloads(work, rounds, kib):
        try:
            t, out = best({b: (argv[b](size), folder) for b in ("native", "lifted", "locals", "plain")}, 5)
            te, oute = best({b: (argv[b](emu_size), folder) for b in ("lifted", "unicorn")}, 2) \
                if emu_size else (None, None)
        except RunFailed as e:
            print("%s: not measured: %s" % (name, e))
            failed.append(name)
            continue
        if len({out["native"], out["lifted"], out["locals"], out["plain"]}) != 1 or \
                (oute and oute["lifted"] != oute["unicorn"]):
            sys.exit("%s: outputs differ:\n native  %s lifted  %s locals  %s plain   %s emulated %s" %
                     (name, out["native"], out["lifted"], out["locals"], out["plain"], oute))
        per = lambda t, n: 1000.0 * t / n
        print("%s: %s" % (name, out["native"].strip().splitlines()[-1]))
        spread = SPREAD["native"]
        spreads.append(spread)
        print("  native   %9.3f ms/%s  (%d)  (runs spread %.1f %%)" % (per(t["native"], size), unit, size,
                                                                    100 * spread))
        print("  lifted   %9.3f ms/%s  (%d)" % (per(t["lifted"], size), unit, size))
        print("  locals   %9.3f ms/%s  (%d)  (lifted, registers in locals)" %
              (per(t["locals"], size), unit, size))
        print("  plain    %9.3f ms/%s  (%d)  (lifted, game build untuned)" %
              (per(t["plain"], size), unit, size))
        if te:
            print("  unicorn  %9.3f ms/%s  (%d)" % (per(te["unicorn"], emu_size), unit, emu_size))
        r1 = t["lifted"] / t["native"]
        ratios.append(r1)
        print("  lifted / native  = %5.2fx  (goal <= 1.5x: %s)" % (r1, "met" if r1 <= 1.5 else "NOT met"))
        r3 = t["locals"] / t["native"]
        locals_ratios.append(r3)
        # A call-heavy interpreter has the wider bound; where native runs spread by more than
        # 5 %, the machine is too noisy to tell, and the bounds are 1.5 and 2.
        goal = (1.6 if name == "lua" else 1.3) if spread <= 0.05 else (2.0 if name == "lua" else 1.5)
        print("  locals / native  = %5.2fx  (goal <= %.1fx: %s)" % (r3, goal, "met" if r3 <= goal else "NOT met"))
        print("  plain / native   = %5.2fx" % (t["plain"] / t["native"]))
        if te:
            r2 = te["unicorn"] / te["lifted"]
            print("  unicorn / lifted = %5.2fx  (goal >= 5x: %s)" % (r2, "met" if r2 >= 5 else "NOT met"))
    if ratios:
        print("worst lifted / native = %.2fx" % max(ratios))
        print("worst locals / native = %.2fx" % max(locals_ratios))
        print("widest spread of native runs = %.1f %%" % (100 * max(spreads)))
    if failed:
        sys.exit("not measured: %s" % " ".join(failed))


if __name__ == "__main__":
    main()
