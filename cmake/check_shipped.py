#!/usr/bin/env python3
"""Checks a shipped file: it carries no debug information, its .gnu_debuglink names the
debug file kept beside the build and matches that file's CRC-32, the debug file holds the
debug information, and the copy in the deliverables folder is the very file the tests run.

usage: check_shipped.py OBJDUMP FILE DEBUG_FILE DELIVERED
"""
import os
import re
import subprocess
import sys
import zlib


def section_names(objdump, path):
    headers = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", headers, re.M)


def section_bytes(objdump, path, name):
    dump = subprocess.run([objdump, "-s", "-j", name, path], capture_output=True, text=True, check=True).stdout
    data = bytearray()
    for line in dump.splitlines():
        match = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line)
        if match:
            data += bytes.fromhex("".join(match.group(1).split()))
    return bytes(data)


def main(objdump, shipped, debug_file, delivered):
    problems = []
    names = section_names(objdump, shipped)
    debug_sections = [n for n in names if n.startswith(".debug")]
    if debug_sections:
        problems.append(f"debug sections left: {' '.join(debug_sections)}")
    if ".gnu_debuglink" not in names:
        problems.append("no .gnu_debuglink section")
    else:
        link = section_bytes(objdump, shipped, ".gnu_debuglink")
        name = link[:link.index(b"\0")].decode()
        crc = int.from_bytes(link[-4:], "little")
        if name != os.path.basename(debug_file):
            problems.append(f"the debug link names {name}, not {os.path.basename(debug_file)}")
        with open(debug_file, "rb") as f:
            if zlib.crc32(f.read()) != crc:
                problems.append("the debug link's CRC does not match the debug file")
    if ".debug_info" not in section_names(objdump, debug_file):
        problems.append(f"{os.path.basename(debug_file)} holds no .debug_info")
    with open(shipped, "rb") as a, open(delivered, "rb") as b:
        if a.read() != b.read():
            problems.append(f"{delivered} is not the file the tests run")
    for p in problems:
        print(f"{os.path.basename(shipped)}: {p}")
    if not problems:
        print(f"{os.path.basename(shipped)}: shipped stripped, debug information in {debug_file}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
