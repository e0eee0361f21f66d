#!/usr/bin/env python3
"""A codec round trip for the demo: encodes the bundled natural RGB image (the
conformance reference c1p0_04, 640 x 480, one PGX file per component) lossless and
at 1 bit per pixel, decodes both, and prints sizes, times and PSNR. The lossless one
must come back exactly, and opj_decompress must agree with it where it is installed.

  roundtrip_demo.py --bin DIR [--work DIR]

DIR holds j2c_encode and j2c_decode. The exit status is 0 only when the lossless
round trip is exact."""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from conformance import read_pgx  # noqa: E402

IMAGE = os.path.join(HERE, "..", "tests", "data", "conformance", "reference", "c1p0_04_%d.pgx")


def timed(command):
    start = time.perf_counter()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(command),
                                            result.stdout.decode("utf-8", "replace").strip()))
    return time.perf_counter() - start


def psnr(got, want, depth):
    error = sum((a - b) ** 2 for g, w in zip(got, want) for a, b in zip(g, w))
    count = sum(len(w) for w in want)
    return float("inf") if error == 0 else 10 * math.log10(((1 << depth) - 1) ** 2 * count / error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="jp2demo-")
    os.makedirs(work, exist_ok=True)
    inputs = [IMAGE % k for k in range(3)]
    original = [read_pgx(path) for path in inputs]
    width, height, depth = original[0][:3]
    want = [c[4] for c in original]
    raw_bytes = width * height * 3 * depth // 8
    print("   image: c1p0_04, %dx%d RGB, %d bits, %d bytes of samples" % (width, height, depth,
                                                                        raw_bytes))
    exact = True
    try:
        for name, texts in (("lossless 5/3", ["reversible=yes"]),
                            ("9/7 at 1 bit/pixel", ["reversible=no",
                                                     "bytes=%d" % (width * height // 8)])):
            stream = os.path.join(work, "%s.j2c" % name.split()[0].replace("/", ""))
            encode = timed([os.path.join(args.bin, "j2c_encode")] + inputs + [stream] + texts
                           + ["colour_transform=yes"])
            base = stream + "_out"
            decode = timed([os.path.join(args.bin, "j2c_decode"), stream, base])
            got = [read_pgx("%s_%d.pgx" % (base, k))[4] for k in range(3)]
            size = os.path.getsize(stream)
            value = psnr(got, want, depth)
            print("   %-20s %8d bytes (%5.2f bits/pixel, ratio %5.1f), encode %.3f s, "
                  "decode %.3f s, PSNR %s" % (name, size, 8.0 * size / (width * height),
                                               raw_bytes / size, encode, decode,
                                               "infinite" if value == float("inf")
                                               else "%.2f dB" % value))
            if name.startswith("lossless"):
                exact = got == want
                print("   lossless round trip: %s" % ("exact" if exact else "NOT EXACT"))
                if shutil.which("opj_decompress"):
                    peer = stream + "_opj"
                    timed(["opj_decompress", "-i", stream, "-o", peer + ".pgx", "-quiet"])
                    agrees = [read_pgx("%s_%d.pgx" % (peer, k))[4] for k in range(3)] == want
                    print("   opj_decompress on our codestream: %s" % (
                        "exact too" if agrees else "DIFFERS"))
                    exact = exact and agrees
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if exact else 1


if __name__ == "__main__":
    sys.exit(main())
