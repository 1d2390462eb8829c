#!/usr/bin/env python3
"""Writes the corpus the compression programs work on into <folder>: words.txt, about
40 KiB of text in lines of pseudo-words (LF line ends), and table.bin, 64 KiB of binary
records with runs, counters and noise. A fixed generator: the same bytes every time."""
import struct
import sys


def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        yield seed


def main(folder):
    rng = lcg(2027)
    syllables = ["va", "ul", "tex", "gloam", "hold", "ra", "ni", "sor", "ek", "th", "mo", "di"]
    lines = []
    size = 0
    while size < 40 * 1024:
        words = []
        for _ in range(3 + next(rng) % 9):
            words.append("".join(syllables[next(rng) % len(syllables)] for _ in range(1 + next(rng) % 4)))
        line = " ".join(words)
        lines.append(line)
        size += len(line) + 1
    with open(f"{folder}/words.txt", "wb") as f:
        f.write(("\n".join(lines) + "\n").encode("ascii"))

    table = bytearray()
    index = 0
    while len(table) < 64 * 1024:
        kind = next(rng) % 4
        if kind == 0:
            table += bytes([next(rng) & 0xFF]) * (1 + next(rng) % 200)
        elif kind == 1:
            table += struct.pack("<IIhh", index, index * 2654435761 & 0xFFFFFFFF, -index, index & 0x7FFF)
        else:
            table += bytes(next(rng) >> 7 & 0xFF for _ in range(1 + next(rng) % 24))
        index += 1
    with open(f"{folder}/table.bin", "wb") as f:
        f.write(bytes(table[: 64 * 1024]))


if __name__ == "__main__":
    main(sys.argv[1])
