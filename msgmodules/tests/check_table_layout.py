#!/usr/bin/env python3
"""Checks where a built module keeps the descriptor of its message table.

usage: check_table_layout.py MODULE (--descriptor-first | --descriptor-behind) [--count N]
The table is found in the image itself (stripped files carry no symbols): the run of
entries whose ids count up from 4096, each naming a key inside the image. Its descriptor
is the pair {count, address of the first entry}. --descriptor-first: the descriptor ends
where the first entry begins; --descriptor-behind: it begins where the last entry ends.
--count: the number of entries the table must have.
"""
import argparse
import os
import struct
import sys

FIRST_MESSAGE_ID = 4096


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.wide = magic == 0x20B
        self.pointer = 8 if self.wide else 4
        self.base = struct.unpack_from("<Q" if self.wide else "<I", data, optional + (24 if self.wide else 28))[0]
        self.sections = []
        for i in range(sections):
            header = optional + optional_size + 40 * i
            virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((rva, min(virtual_size or raw_size, raw_size), raw))
        self.end = max(rva + size for rva, size, _ in self.sections)

    def read(self, fmt, rva):
        for start, size, raw in self.sections:
            if start <= rva and rva + struct.calcsize(fmt) <= start + size:
                return struct.unpack_from(fmt, self.data, raw + rva - start)[0]
        return None

    def read_pointer(self, rva):
        return self.read("<Q" if self.wide else "<I", rva)

    def inside(self, address):
        return self.base <= address < self.base + self.end


def entry_size(image):
    return 2 * image.pointer  # {uint32 id, padded to the pointer's alignment; key pointer}


def aligned_hits(image, pattern):
    """The RVAs, aligned to a pointer, where the bytes occur inside a section."""
    for start, size, raw in image.sections:
        at = image.data.find(pattern, raw, raw + size)
        while at != -1:
            if (at - raw) % image.pointer == 0:
                yield start + at - raw
            at = image.data.find(pattern, at + 1, raw + size)


def find_table(image):
    """The RVA and length of the longest run of entries numbered from 4096."""
    best = (None, 0)
    step = entry_size(image)
    for rva in aligned_hits(image, struct.pack("<I", FIRST_MESSAGE_ID)):
        count = 0
        while (image.read("<I", rva + count * step) == FIRST_MESSAGE_ID + count
               and image.inside(image.read_pointer(rva + count * step + image.pointer) or 0)):
            count += 1
        if count > best[1]:
            best = (rva, count)
    return best


def find_descriptors(image, table, count):
    """The RVAs of every {count, address of the table} pair in the image."""
    address = struct.pack("<Q" if image.wide else "<I", image.base + table)
    return [rva - image.pointer for rva in aligned_hits(image, address)
            if image.read("<i", rva - image.pointer) == count]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("module")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--descriptor-first", action="store_true")
    where.add_argument("--descriptor-behind", action="store_true")
    p.add_argument("--count", type=int)
    args = p.parse_args()

    name = os.path.basename(args.module)
    with open(args.module, "rb") as f:
        image = Image(f.read())
    table, count = find_table(image)
    problems = []
    if table is None or count < 2:
        problems.append("no message table found")
    else:
        if args.count is not None and count != args.count:
            problems.append(f"{count} entries, expected {args.count}")
        descriptors = find_descriptors(image, table, count)
        descriptor_size = 2 * image.pointer
        before = table - descriptor_size
        behind = table + count * entry_size(image)
        expected = before if args.descriptor_first else behind
        if descriptors != [expected]:
            where = {before: "directly before the table", behind: "directly behind the table"}
            seen = [where.get(d, f"at RVA {d:#x}") for d in descriptors] or ["nowhere"]
            wanted = "directly before" if args.descriptor_first else "directly behind"
            problems.append(f"descriptor {', '.join(seen)}; expected {wanted} the table at RVA {table:#x}")
    for problem in problems:
        print(f"{name}: {problem}")
    print(f"{name}: {'bad' if problems else 'ok'} ({count} entries)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
