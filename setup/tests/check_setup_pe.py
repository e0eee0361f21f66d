#!/usr/bin/env python3
"""Checks setup.exe with objdump: a 32-bit (PE32) Windows GUI program that exports the four
catalogue functions by name under ordinals 1 to 4 and carries base relocations.

usage: check_setup_pe.py OBJDUMP SETUP_EXE [--pe32]
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "msgmodules", "tests"))
import check_pe  # noqa: E402  the catalogue modules' export checks


def main(objdump, program, *flags):
    headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    problems = []
    magic = re.search(r"^Magic\s+(\w+)", headers, re.M).group(1)
    if "--pe32" in flags and magic != "010b":
        problems.append(f"optional-header magic {magic}, expected 010b (PE32)")
    subsystem = re.search(r"^Subsystem\s+(\w+)", headers, re.M).group(1)
    if int(subsystem, 16) != 2:
        problems.append(f"subsystem {subsystem}, expected 2 (Windows GUI)")
    if "DLL" in re.search(r"^Characteristics[^\n]*\n((?:\t[^\n]*\n)*)", headers, re.M).group(1).upper().split():
        problems.append("marked as a DLL")
    for p in problems:
        print(f"{os.path.basename(program)}: {p}")
    return check_pe.main(objdump, program, "--entry") | (1 if problems else 0)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
