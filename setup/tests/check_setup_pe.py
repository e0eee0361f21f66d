#!/usr/bin/env python3
"""Checks setup.exe with objdump: a 32-bit (PE32) Windows GUI program that exports the four
catalogue functions by name under ordinals 1 to 4 and carries base relocations. Its import
tables: msi.dll, version.dll and wintrust.dll are delay-loaded, never imported at load time
(a static import would be searched in the program's folder first), and msi.dll only by the
ordinals of the Windows Installer functions setup calls.

usage: check_setup_pe.py OBJDUMP SETUP_EXE [--pe32]
"""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "msgmodules", "tests"))
import check_pe  # noqa: E402  the catalogue modules' export checks


DELAY_LOADED = ("msi.dll", "version.dll", "wintrust.dll")
MSI_ORDINALS = [8, 19, 20, 31, 70, 78, 82, 92, 111, 115, 117, 150, 159, 160, 205]


class PeImage:
    """The sections and data directories of a PE file, read by relative virtual address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        count, = struct.unpack_from("<H", self.data, pe + 6)
        optional_size, = struct.unpack_from("<H", self.data, pe + 20)
        optional = pe + 24
        self.wide = struct.unpack_from("<H", self.data, optional)[0] == 0x20B
        directories = optional + (112 if self.wide else 96)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(count):
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, optional + optional_size + 40 * i + 8)
            self.sections.append((address, raw_offset, raw_size))

    def offset(self, rva):
        for address, raw_offset, raw_size in self.sections:
            if address <= rva < address + raw_size:
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} outside the file's sections")

    def dword(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def thunks(self, rva):
        """(by_ordinal, value) of each entry of a name table up to its zero entry."""
        size, flag = (8, 1 << 63) if self.wide else (4, 1 << 31)
        while True:
            value = struct.unpack_from("<Q" if self.wide else "<I", self.data, self.offset(rva))[0]
            if value == 0:
                return
            yield bool(value & flag), value & 0xFFFF if value & flag else value
            rva += size

    def imported_dlls(self):
        rva, _ = self.directories[1]
        names = []
        while rva and self.dword(rva + 12):
            names.append(self.text(self.dword(rva + 12)).lower())
            rva += 20
        return names

    def delay_descriptor(self, dll):
        """The RVA of the delay-load descriptor of the library, None when there is none. GNU ld
        leaves the delay-import directory empty, so a descriptor is found by its name field
        (attributes 1, the RVA of the library's name)."""
        name = dll.encode("ascii")
        for address, raw_offset, raw_size in self.sections:
            blob = self.data[raw_offset:raw_offset + raw_size].lower()
            at = blob.find(name + b"\0")
            while at >= 0:
                needle = struct.pack("<II", 1, address + at)
                for address2, raw_offset2, raw_size2 in self.sections:
                    found = self.data.find(needle, raw_offset2, raw_offset2 + raw_size2)
                    if found >= 0:
                        return address2 + found - raw_offset2
                at = blob.find(name + b"\0", at + 1)
        return None


def check_imports(program):
    image = PeImage(program)
    problems = []
    imported = image.imported_dlls()
    for dll in DELAY_LOADED:
        if dll in imported:
            problems.append(f"{dll} is imported at load time, not delay-loaded")
        if image.delay_descriptor(dll) is None:
            problems.append(f"no delay-load descriptor of {dll}")
    msi = image.delay_descriptor("msi.dll")
    if msi is not None:
        entries = list(image.thunks(image.dword(msi + 16)))
        if any(not by_ordinal for by_ordinal, _ in entries):
            problems.append("msi.dll functions imported by name")
        ordinals = sorted(value for by_ordinal, value in entries if by_ordinal)
        if ordinals != MSI_ORDINALS:
            problems.append(f"msi.dll ordinals {ordinals}, expected {MSI_ORDINALS}")
    return problems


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
    problems += check_imports(program)
    for p in problems:
        print(f"{os.path.basename(program)}: {p}")
    return check_pe.main(objdump, program, "--entry") | (1 if problems else 0)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
