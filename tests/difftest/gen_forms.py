#!/usr/bin/env python3
"""Writes the differential harness's test program: one function per
instruction form ("form; pushfd; ret"), called once each from the entry point
so that discovery finds them, and a table in .data of (entry, offset of the
RET) pairs that the harness reads.

usage: gen_forms.py <forms.txt> <objdump> <sample VAULTEX.EXE> <out.s> <out.tsv>

The forms are the table in forms.txt plus every distinct non-branch
instruction of the sample game."""
import re
import subprocess
import sys

BRANCHES = re.compile(r"^(j[a-z]+|call|ret|loop[a-z]*|jmp|iret|int|into|enter|hlt|lcall|ljmp)$")


def table_forms(path):
    forms = []
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        opts = ""
        m = re.match(r"^(smallecx|skip):\s*(.*)$", line)
        if m:
            opts, line = m.group(1), m.group(2)
        forms.append((opts, "asm", line))
    return forms


def sample_forms(objdump, exe):
    text = subprocess.run([objdump, "-d", "-M", "intel", "-j", ".text", exe], check=True,
                          capture_output=True, text=True).stdout
    insns = []
    for line in text.splitlines():
        m = re.match(r"^\s+([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$", line)
        if not m:
            continue
        raw = m.group(2).split()
        asm = m.group(3).strip()
        if not asm and insns:
            insns[-1][0].extend(raw)  # continuation of a long instruction
            continue
        insns.append([raw, asm])
    seen = set()
    forms = []
    for raw, asm in insns:
        words = asm.split()
        if not words or asm.startswith("(bad)"):
            continue
        prefix = words[0] in ("rep", "repz", "repnz", "repe", "repne")
        mnem = words[1] if prefix and len(words) > 1 else words[0]
        if BRANCHES.match(mnem) or mnem in ("int3", "nop", "xchg") and "ax,ax" in asm:
            continue
        if "fs:" in asm or "gs:" in asm:
            continue
        key = bytes(int(b, 16) for b in raw)
        if key in seen:
            continue
        seen.add(key)
        forms.append(("smallecx" if prefix else "", "bytes:" + "".join(raw), asm))
    return forms


def main():
    forms_txt, objdump, exe, out_s, out_tsv = sys.argv[1:6]
    forms = table_forms(forms_txt) + sample_forms(objdump, exe)
    s = [".intel_syntax noprefix", ".text", ".globl _start", "_start:"]
    for i in range(len(forms)):
        s.append("    call f%d" % i)
    s.append("    ret")
    for i, (opts, kind, text) in enumerate(forms):
        s.append(".p2align 4, 0xcc")
        s.append("f%d:" % i)
        if kind == "asm":
            s.append("    " + text)
        else:
            s.append("    .byte " + ", ".join("0x" + kind[6 + 2 * k:8 + 2 * k]
                                             for k in range((len(kind) - 6) // 2)))
        if opts == "skip":
            s.append("    lea eax, [eax+0x5a5a]")
            s.append("1:")
        s.append("    pushfd")
        s.append("r%d:" % i)
        s.append("    ret")
    s.append(".p2align 4, 0xcc")
    s.append(".data")
    s.append("form_table:")
    s.append("    .long %d" % len(forms))
    for i in range(len(forms)):
        s.append("    .long f%d, r%d - f%d" % (i, i, i))
    open(out_s, "w").write("\n".join(s) + "\n")
    with open(out_tsv, "w") as f:
        for opts, kind, text in forms:
            f.write("%s\t%s\t%s\n" % (opts or "-", "table" if kind == "asm" else "sample", text))


if __name__ == "__main__":
    main()
