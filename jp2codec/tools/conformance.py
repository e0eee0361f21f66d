#!/usr/bin/env python3
"""Decoder conformance: decodes every codestream of tests/data/conformance and compares
each component with its reference PGX within the peak error and mean squared error of
tolerances.tsv (the reduce column is the resolution reduction to decode at).

  conformance.py --decoder ours --driver PATH/j2c_decode [--runner "wine64"] [--work DIR]
                 [--host-drive Z:] [--jobs N]
  conformance.py --decoder opj          (OpenJPEG's opj_decompress, as a check of the table)

Prints one line per comparison and ends with "N of M comparisons within limits"; the exit
status is 0 only when all are. With --known-open NAME,NAME the comparisons of those
codestreams are still run and printed, marked "known open", and leave the exit status
alone; one of them that now passes is named so that it can leave the list.

A Windows driver runs through --runner (tools/wine-run); --host-drive names the drive
that maps the host's root folder, so that the driver gets file names it can open
wherever it starts. --jobs runs that many decodes at a time (each Wine process start
costs about a second)."""
import argparse
import concurrent.futures
import os
import shlex
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data", "conformance")


def read_pgx(path):
    """Returns (width, height, depth, signed, samples) of a PGX file; the header's
    spacing and sign vary ("PG ML +8 w h", "PG ML -12 w h", "PG ML  8 w h")."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    words = data[:end].decode("ascii").replace("+", " + ").replace("-", " - ").split()
    if words[0] != "PG" or words[1] not in ("ML", "LM"):
        raise ValueError("%s: not a PGX file" % path)
    big_endian = words[1] == "ML"
    rest = words[2:]
    signed = False
    if rest[0] in ("+", "-"):
        signed = rest[0] == "-"
        rest = rest[1:]
    depth, width, height = int(rest[0]), int(rest[1]), int(rest[2])
    size = 1 if depth <= 8 else (2 if depth <= 16 else 4)
    code = {1: "b", 2: "h", 4: "i"}[size]
    if not signed:
        code = code.upper()
    count = width * height
    body = data[end + 1:end + 1 + size * count]
    if len(body) != size * count:
        raise ValueError("%s: %d sample bytes, %d expected" % (path, len(body), size * count))
    samples = struct.unpack(("%s%d%s" % (">" if big_endian else "<", count, code)), body)
    return width, height, depth, signed, samples


def compare(decoded, reference):
    """Peak absolute error and mean squared error, or None when the sizes differ."""
    if decoded[0] != reference[0] or decoded[1] != reference[1]:
        return None
    peak = 0
    total = 0
    for a, b in zip(decoded[4], reference[4]):
        d = a - b
        if d < 0:
            d = -d
        if d > peak:
            peak = d
        total += d * d
    return peak, total / max(1, len(reference[4]))


def read_table():
    rows = []
    with open(os.path.join(DATA, "tolerances.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, reduce, component, peak, mse = line.split()
            rows.append((name, int(reduce), int(component), float(peak), float(mse)))
    return rows


def driver_path(args, path):
    """The name of a host file as the driver sees it."""
    path = os.path.abspath(path)
    return args.host_drive + path if args.host_drive else path


def decode(args, codestream, reduce, out_base):
    """Runs the decoder, which writes out_base_<component>.pgx; returns its exit status
    and output."""
    if args.decoder == "opj":
        command = ["opj_decompress", "-i", codestream, "-o", out_base + ".pgx", "-threads", "1"]
        if reduce:
            command += ["-r", str(reduce)]
    else:
        command = shlex.split(args.runner) + [args.driver, driver_path(args, codestream),
                                              driver_path(args, out_base)]
        if reduce:
            command.append("reduce=%d" % reduce)
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=600)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def output_base(work, name, reduce):
    return os.path.join(work, "%s_r%d" % (os.path.splitext(name)[0], reduce))


def decode_all(args, keys, work):
    """Decodes each (codestream, reduce) once, args.jobs at a time, the largest
    codestreams first so that none is left to run alone at the end; returns
    {key: (status, output)}."""
    def path(key):
        return os.path.join(DATA, "codestreams", key[0])
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        runs = {key: pool.submit(decode, args, path(key), key[1], output_base(work, *key))
                for key in sorted(keys, key=lambda key: -os.path.getsize(path(key)))}
        return {key: run.result() for key, run in runs.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--decoder", choices=("ours", "opj"), default="ours")
    parser.add_argument("--driver", help="path of j2c_decode (ours)")
    parser.add_argument("--runner", default="", help="command in front of the driver (wine)")
    parser.add_argument("--host-drive", default="",
                        help="Windows drive of the host's root folder for the driver's file names (Z:)")
    parser.add_argument("--jobs", type=int, default=1, help="decodes run at a time")
    parser.add_argument("--work", help="folder for decoded images (default: a temporary one)")
    parser.add_argument("--known-open", default="",
                        help="comma-separated codestreams that are known not to decode yet")
    args = parser.parse_args()
    if args.decoder == "ours" and not args.driver:
        parser.error("--driver is needed for our decoder")

    work = args.work or tempfile.mkdtemp(prefix="jp2conformance-")
    os.makedirs(work, exist_ok=True)
    passed = 0
    rows = read_table()
    known_open = set(filter(None, args.known_open.split(",")))
    unknown = known_open - set(row[0] for row in rows)
    if unknown:
        parser.error("--known-open names codestreams not in the table: %s" % ", ".join(sorted(unknown)))
    open_rows = open_passed = 0
    open_failed = set()
    decoded_runs = decode_all(args, sorted(set((row[0], row[1]) for row in rows)), work)
    for name, reduce, component, peak_limit, mse_limit in rows:
        stem = os.path.splitext(name)[0]
        out_base = output_base(work, name, reduce)
        status, output = decoded_runs[(name, reduce)]
        reference = os.path.join(DATA, "reference", "c1%s_%d.pgx" % (stem, component))
        decoded_path = "%s_%d.pgx" % (out_base, component)
        verdict = ""
        if status != 0:
            verdict = "decoder failed (%d): %s" % (status, output.strip().splitlines()[-1:] or "")
        elif not os.path.exists(decoded_path):
            verdict = "no component %d written" % component
        else:
            measured = compare(read_pgx(decoded_path), read_pgx(reference))
            if measured is None:
                verdict = "size differs from the reference"
            else:
                peak, mse = measured
                ok = peak <= peak_limit and mse <= mse_limit + 1e-9
                verdict = "%s peak %d (limit %g), mse %.4f (limit %g)" % (
                    "ok  " if ok else "FAIL", peak, peak_limit, mse, mse_limit)
                passed += ok
        if not verdict.startswith("ok"):
            verdict = verdict if verdict.startswith("FAIL") else "FAIL " + verdict
        if name in known_open:
            open_rows += 1
            if verdict.startswith("ok"):
                open_passed += 1
            else:
                open_failed.add(name)
            verdict = "(known open) " + verdict
        print("%-10s reduce %d component %d: %s" % (name, reduce, component, verdict))
    print("%d of %d comparisons within limits" % (passed, len(rows)))
    if known_open:
        print("%d of them known open (%d of those within limits); still open: %s" % (
            open_rows, open_passed, ", ".join(sorted(open_failed)) or "none"))
        for name in sorted(known_open - open_failed):
            print("%s now passes: take it off the known-open list" % name)
    return 0 if passed - open_passed == len(rows) - open_rows else 1


if __name__ == "__main__":
    sys.exit(main())
