#!/usr/bin/env python3
"""Checks the PE layout of a catalogue DLL with objdump -p and -h.

usage: check_pe.py OBJDUMP DLL (--no-entry | --entry)
Both kinds: the export table names the file and lists the four functions in name order
under ordinals 1 to 4, and the image carries a .reloc section. --no-entry: entry point 0
and no imported DLL. --entry: a non-zero entry point.
"""
import os
import re
import subprocess
import sys

EXPORTS = ["GetMessageName", "GetMessageSystemVersion", "GetResourceID", "NumberOfMessages"]


def main(objdump, dll, kind):
    headers = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    sections = subprocess.run([objdump, "-h", dll], capture_output=True, text=True, check=True).stdout
    problems = []
    entry = int(re.search(r"AddressOfEntryPoint\s+([0-9a-fA-F]+)", headers).group(1), 16)
    imports = re.findall(r"DLL Name: (\S+)", headers)
    if kind == "--no-entry":
        if entry != 0:
            problems.append(f"entry point {entry:#x}, expected 0")
        if imports:
            problems.append(f"imports {imports}")
    elif entry == 0:
        problems.append("no entry point")

    name = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)", headers, re.M)
    if not name or name.group(1) != os.path.basename(dll):
        problems.append(f"export name {name.group(1) if name else None}")
    ordinals = re.findall(r"\[\s*(\d+)\] \+base\[\s*(\d+)\]", headers)
    names = re.findall(r"^\s+\[\s*\d+\] (\w+)$", headers.split("[Ordinal/Name Pointer] Table")[-1], re.M)
    if names != EXPORTS:
        problems.append(f"export names {names}")
    if [int(b) for _, b in ordinals] != [1, 2, 3, 4]:
        problems.append(f"ordinals {ordinals}")
    if not re.search(r"^\s*\d+\s+\.reloc\s", sections, re.M):
        problems.append("no .reloc section")

    for p in problems:
        print(f"{os.path.basename(dll)}: {p}")
    print(f"{os.path.basename(dll)}: {'bad' if problems else 'ok'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
