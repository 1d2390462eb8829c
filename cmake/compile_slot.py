#!/usr/bin/env python3
"""Runs a compiler once one of a fixed number of compile slots is free, so that builds running
side by side (the sections of scripts/test.sh, each with its own Ninja) together run no more
compilers than the machine has cores. Used as CMake's compiler launcher:

    CMAKE_C_COMPILER_LAUNCHER=cmake/compile_slot.py  (and CMAKE_CXX_COMPILER_LAUNCHER)
    UMBRA_COMPILE_SLOTS=<count> UMBRA_COMPILE_SLOT_DIR=<folder>

A slot is a lock on one file of the folder, held by the compiler and what it starts, and given
back when they end. Without both variables the compiler runs at once."""
import fcntl
import os
import random
import sys
import time


def main() -> None:
    command = sys.argv[1:]
    if not command:
        sys.exit("usage: compile_slot.py <compiler> [arguments...]")
    folder = os.environ.get("UMBRA_COMPILE_SLOT_DIR", "")
    try:
        slots = int(os.environ.get("UMBRA_COMPILE_SLOTS", "0"))
    except ValueError:
        slots = 0
    if folder and slots > 0:
        os.makedirs(folder, exist_ok=True)
        delay = 0.01
        while True:
            for i in random.sample(range(slots), slots):
                fd = os.open(os.path.join(folder, f"slot-{i}"), os.O_CREAT | os.O_RDWR, 0o644)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    os.close(fd)
                    continue
                os.set_inheritable(fd, True)
                os.execvp(command[0], command)
            time.sleep(delay)
            delay = min(delay * 2, 0.2)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
