#!/usr/bin/env python3
"""Checks what is delivered for applications of jp2codec.dll: every DLL that the codec
loads, directly or through another, lies beside it in the deliverables folder or is
part of Windows; the runtime DLLs carry no debug sections; the delivered headers are
the public headers, no more and no fewer; the import library names jp2codec.dll.

usage: check_package.py OBJDUMP DELIVERABLES PUBLIC_INCLUDE"""
import filecmp
import os
import re
import subprocess
import sys

# DLLs every Windows system has.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def imports(objdump, path):
    dump = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", dump)


def section_names(objdump, path):
    headers = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", headers, re.M)


def dll_problems(objdump, out):
    problems = []
    beside = {name.lower(): name for name in os.listdir(out)}
    seen, pending = set(), ["jp2codec.dll"]
    while pending:
        name = pending.pop()
        if name.lower() in seen:
            continue
        seen.add(name.lower())
        if name.lower() not in beside:
            problems.append("%s is not beside jp2codec.dll" % name)
            continue
        path = os.path.join(out, beside[name.lower()])
        if name.lower() != "jp2codec.dll":
            debug = [s for s in section_names(objdump, path) if s.startswith(".debug")]
            if debug:
                problems.append("%s keeps debug sections: %s" % (name, " ".join(debug)))
        for needed in imports(objdump, path):
            if needed.lower() not in SYSTEM_DLLS:
                pending.append(needed)
    return problems, sorted(seen - {"jp2codec.dll"} - SYSTEM_DLLS)


def sdk_problems(out, public_include):
    problems = []
    delivered = os.path.join(out, "jp2codec", "include", "jp2codec")
    source = os.path.join(public_include, "jp2codec")
    have = sorted(os.listdir(delivered)) if os.path.isdir(delivered) else []
    want = sorted(name for name in os.listdir(source) if name.endswith(".h"))
    if have != want:
        problems.append("delivered headers %s, public headers %s" % (have, want))
    else:
        problems += ["%s differs from the public header" % name for name in want
                     if not filecmp.cmp(os.path.join(delivered, name), os.path.join(source, name),
                                        shallow=False)]
    library = os.path.join(out, "jp2codec", "lib", "libjp2codec.dll.a")
    if not os.path.isfile(library):
        problems.append("no import library %s" % library)
    else:
        with open(library, "rb") as f:
            if b"jp2codec.dll" not in f.read():
                problems.append("the import library does not name jp2codec.dll")
    return problems


def main(objdump, out, public_include):
    problems, runtime = dll_problems(objdump, out)
    problems += sdk_problems(out, public_include)
    for problem in problems:
        print("jp2codec package: %s" % problem)
    if not problems:
        print("jp2codec package: headers, import library and runtime (%s) beside jp2codec.dll"
              % ", ".join(runtime))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
