#!/usr/bin/env python3
"""Generates one message-catalogue module from its key list and texts.

Inputs: a key list (one key a line; a line "KEY -" marks a key that the secondary
language module leaves out) and text files of "KEY<TAB>TEXT" lines, where TEXT may use
the escapes \\n (line break U+000A), \\t, \\\\ and \\uXXXX.

Outputs, in --out-dir:
  <module>_table.h    the entry count and the table declaration
  <module>_table.cpp  the MessageNameTable sorted by code unit, ids from 4096
  <module>.rc         the string tables and the version resource, one language
  <module>.def        the four exports in name order, ordinals 1 to 4
  <module>_texts.bin  every text in id order, UTF-16LE, each ended by U+0000 (what
                      the tests expect the string tables to give back)
"""
import argparse
import glob
import os
import sys

FIRST_MESSAGE_ID = 4096

LANGUAGES = {  # LANGID: (primary language, sublanguage)
    1033: ("0x09", "0x01"),  # English (United States)
    1049: ("0x19", "0x01"),  # Russian
}


def fail(message):
    sys.exit(f"gencatalogue: {message}")


def code_units(key):
    """Sort key equal to comparing UTF-16 code units one by one."""
    data = key.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1:i + 2]
        if nxt == "n":
            out.append("\n")
            i += 2
        elif nxt == "t":
            out.append("\t")
            i += 2
        elif nxt == "\\":
            out.append("\\")
            i += 2
        elif nxt == "u" and len(text) >= i + 6:
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        else:
            fail(f"{where}: bad escape in text")
    return "".join(out)


def read_keys(path, secondary):
    keys = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) > 2 or (len(parts) == 2 and parts[1] != "-"):
                fail(f"{path}:{number}: malformed key line")
            if secondary and len(parts) == 2:
                continue
            keys.append(parts[0])
    return keys


def read_texts(paths):
    texts = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                if "\t" not in line:
                    fail(f"{path}:{number}: expected KEY<TAB>TEXT")
                key, text = line.split("\t", 1)
                if key in texts:
                    fail(f"{path}:{number}: second text for {key}")
                if "\r" in text:
                    fail(f"{path}:{number}: carriage return in text")
                texts[key] = unescape(text, f"{path}:{number}")
    return texts


def c_string(key):
    if not all(c.isascii() and (c.isalnum() or c == "_") for c in key):
        fail(f"key {key!r} holds characters other than ASCII letters, digits and '_'")
    return '"' + key + '"'


def rc_string(s):
    # windres reads the .rc as UTF-8 (-c 65001): plain characters stay as they are;
    # quotes are doubled and control characters escaped.
    out = []
    for ch in s:
        if ch == '"':
            out.append('""')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def write_table(out_dir, module, keys, descriptor_first):
    descriptor = "  MessageNameTableDescriptor descriptor;\n"
    with open(os.path.join(out_dir, f"{module}_table.h"), "w") as f:
        f.write(f"// Generated from the key list of {module}.\n#pragma once\n")
        f.write(f"enum {{ MessageNameCount = {len(keys)} }};\n\n")
        # The descriptor lives in one object with the array, so it sits right beside it.
        f.write("struct MessageNameTableStorage {\n")
        f.write(descriptor if descriptor_first else "")
        f.write("  MessageNameEntry entries[MessageNameCount];\n")
        f.write("" if descriptor_first else descriptor)
        f.write("};\n\nextern \"C\" const MessageNameTableStorage MessageNameTable;\n")
    with open(os.path.join(out_dir, f"{module}_table.cpp"), "w") as f:
        f.write(f"// Generated from the key list of {module}.\n")
        f.write('#include "catalogue.h"\n')
        f.write(f'#include "{module}_table.h"\n\nnamespace {{\n')
        for i, key in enumerate(keys):
            f.write(f"const MessageChar k{i}[] = MESSAGE_KEY({c_string(key)});\n")
        f.write("}  // namespace\n\nextern \"C\" const MessageNameTableStorage MessageNameTable = {\n")
        entries = ",\n".join(f"    {{{FIRST_MESSAGE_ID + i}u, k{i}}}" for i in range(len(keys)))
        entries = "  {\n" + entries + "\n  }"
        desc = "  {MessageNameCount, MessageNameTable.entries}"
        parts = [desc, entries] if descriptor_first else [entries, desc]
        f.write(",\n".join(parts) + "\n};\n")


def write_rc(out_dir, module, keys, texts, langid, file_name, version, with_version=True):
    primary, sub = LANGUAGES[langid]
    lines = ["// Generated: string tables and version information of " + module,
             "#pragma code_page(65001)",
             "#include <winresrc.h>",
             f"LANGUAGE {primary}, {sub}",
             "", "STRINGTABLE", "BEGIN"]
    for i, key in enumerate(keys):
        text = texts.get(key, "")
        if text:
            lines.append(f"  {FIRST_MESSAGE_ID + i}, {rc_string(text)}")
    lines += ["END", ""]
    if not with_version:  # a program that carries its own version information
        with open(os.path.join(out_dir, f"{module}.rc"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        return
    major, minor, build, rev = version
    lines += [
        "VS_VERSION_INFO VERSIONINFO",
        f"FILEVERSION {major},{minor},{build},{rev}",
        f"PRODUCTVERSION {major},{minor},{build},{rev}",
        "FILEFLAGSMASK 0x3fL", "FILEFLAGS 0x0L", "FILEOS VOS_NT_WINDOWS32",
        "FILETYPE VFT_DLL", "FILESUBTYPE 0x0L",
        "BEGIN",
        '  BLOCK "StringFileInfo"', "  BEGIN",
        f'    BLOCK "{langid:04X}04B0"', "    BEGIN",
        '      VALUE "CompanyName", "Velmora"',
        '      VALUE "FileDescription", "Resource DLL"',
        f'      VALUE "FileVersion", "{major}.{minor}.{build}.{rev}"',
        f'      VALUE "InternalName", "{module}"',
        f'      VALUE "OriginalFilename", "{file_name}"',
        '      VALUE "ProductName", "Velmora message catalogue"',
        f'      VALUE "ProductVersion", "{major}.{minor}.{build}.{rev}"',
        "    END", "  END",
        '  BLOCK "VarFileInfo"', "  BEGIN",
        f"    VALUE \"Translation\", 0x{langid:04X}, 1200", "  END",
        "END", ""]
    with open(os.path.join(out_dir, f"{module}.rc"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def write_expected_texts(out_dir, module, keys, texts):
    with open(os.path.join(out_dir, f"{module}_texts.bin"), "wb") as f:
        for key in keys:
            f.write((texts.get(key, "") + "\0").encode("utf-16-le"))


def write_def(out_dir, module, file_name):
    exports = ["GetMessageName", "GetMessageSystemVersion", "GetResourceID", "NumberOfMessages"]
    assert exports == sorted(exports)
    with open(os.path.join(out_dir, f"{module}.def"), "w") as f:
        # A program exports under its NAME, a module under its LIBRARY name.
        kind = "NAME" if file_name.lower().endswith(".exe") else "LIBRARY"
        f.write(f'{kind} "{file_name}"\nEXPORTS\n')
        for ordinal, name in enumerate(exports, 1):
            f.write(f"  {name} @{ordinal}\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--module", required=True)
    p.add_argument("--keys", help="key list; without it the keys of the texts")
    p.add_argument("--secondary", action="store_true",
                   help="leave out the keys marked '-' in the key list")
    p.add_argument("--texts", nargs="+", required=True, help="text files or folders")
    p.add_argument("--langid", type=int, default=1033)
    p.add_argument("--file-name", required=True)
    p.add_argument("--require-texts", action="store_true")
    p.add_argument("--descriptor-first", action="store_true")
    p.add_argument("--version", default="1.0.0.0")
    p.add_argument("--no-version-resource", action="store_true",
                   help="leave the version resource to the program that links the tables")
    p.add_argument("--out-dir", required=True)
    args = p.parse_args()

    paths = []
    for t in args.texts:
        paths += sorted(glob.glob(os.path.join(t, "*.tsv"))) if os.path.isdir(t) else [t]
    texts = read_texts(paths)
    keys = read_keys(args.keys, args.secondary) if args.keys else list(texts)
    if len(set(keys)) != len(keys):
        fail("duplicate keys")
    keys.sort(key=code_units)
    if not keys or keys[0] != "CURRENT_LANGUAGE_NAME":
        fail("CURRENT_LANGUAGE_NAME must be the first key")
    unknown = sorted(set(texts) - set(keys))
    if unknown:
        fail(f"texts for keys not in {args.module}: {', '.join(unknown[:10])}")
    for key in keys:
        text = texts.get(key, "")
        if text == key:
            fail(f"the text of {key} is its own name")
        if args.require_texts and not text:
            fail(f"{key} has no text")

    os.makedirs(args.out_dir, exist_ok=True)
    write_table(args.out_dir, args.module, keys, args.descriptor_first)
    write_rc(args.out_dir, args.module, keys, texts, args.langid, args.file_name,
             [int(x) for x in args.version.split(".")], not args.no_version_resource)
    write_def(args.out_dir, args.module, args.file_name)
    write_expected_texts(args.out_dir, args.module, keys, texts)


if __name__ == "__main__":
    main()
