#!/usr/bin/env python3
"""Speed and peak memory of our codec against OpenJPEG and Grok, single-threaded, on
2048 x 2048 natural images (grey and RGB), lossless (5/3) and lossy (9/7 at 1 bit per
sample). The images are made by mirror-tiling the natural conformance reference
c1p0_04 (640 x 480 RGB) so that no outside data is needed.

  compare_codecs.py --bin DIR [--runs N] [--work DIR]

DIR holds j2c_encode and j2c_decode (a native -O2 build). Prints, per image, mode and
codec, the median wall time of N runs (process start included) and the peak resident
set size, and the ratios of ours to each peer. Run by hand; no test calls it."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from conformance import read_pgx  # noqa: E402

REFERENCE = os.path.join(HERE, "..", "tests", "data", "conformance", "reference", "c1p0_04_%d.pgx")
SIZE = 2048


def mirrored(plane, width, height):
    out = bytearray(SIZE * SIZE)
    for y in range(SIZE):
        sy = y % (2 * height)
        sy = sy if sy < height else 2 * height - 1 - sy
        row = plane[sy * width:(sy + 1) * width]
        for x in range(SIZE):
            sx = x % (2 * width)
            out[y * SIZE + x] = row[sx if sx < width else 2 * width - 1 - sx]
    return out


def make_images(work):
    planes = []
    for k in range(3):
        width, height, _, _, samples = read_pgx(REFERENCE % k)
        planes.append(mirrored(samples, width, height))
    grey = os.path.join(work, "grey.pgm")
    with open(grey, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (SIZE, SIZE))
        f.write(bytes(planes[0]))
    rgb = os.path.join(work, "rgb.ppm")
    with open(rgb, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (SIZE, SIZE))
        body = bytearray(3 * SIZE * SIZE)
        for k in range(3):
            body[k::3] = planes[k]
        f.write(bytes(body))
    return {"grey": grey, "rgb": rgb}


TIME = "/usr/bin/time"


def measure(command, work):
    """Wall seconds and peak resident kilobytes of one run; None when it failed. The
    peak comes from GNU time when it is installed: a forked child's own figure would
    include the memory of this script at the fork."""
    report = os.path.join(work, "peak.txt")
    wrapped = [TIME, "-f", "%M", "-o", report] + command if os.path.exists(TIME) else command
    start = time.perf_counter()
    process = subprocess.Popen(wrapped, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        return None
    peak = usage.ru_maxrss
    if wrapped is not command:
        with open(report) as f:
            peak = int(f.read().split()[-1])
    return elapsed, peak


def commands(args, image, mode, stream, decoded, components):
    lossy = mode == "lossy"
    bytes_target = SIZE * SIZE * components // 8
    ours_encode = [os.path.join(args.bin, "j2c_encode"), image, stream,
                   "reversible=%s" % ("no" if lossy else "yes"), "levels=5"]
    if components == 3:
        ours_encode.append("colour_transform=yes")
    if lossy:
        ours_encode.append("bytes=%d" % bytes_target)
    opj_encode = ["opj_compress", "-i", image, "-o", stream, "-threads", "1", "-n", "6"]
    grk_encode = ["grk_compress", "-i", image, "-o", stream, "-H", "1", "-n", "6"]
    if lossy:
        ratio = str(8 * components * SIZE * SIZE / (8.0 * bytes_target))
        opj_encode += ["-I", "-r", ratio]
        grk_encode += ["-I", "-r", ratio]
    out = decoded + (".pgm" if components == 1 else ".ppm")
    return {
        "ours": (ours_encode, [os.path.join(args.bin, "j2c_decode"), stream, out]),
        "opj": (opj_encode, ["opj_decompress", "-i", stream, "-o", out, "-threads", "1"]),
        "grk": (grk_encode, ["grk_decompress", "-i", stream, "-o", out, "-H", "1"]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="jp2bench-")
    os.makedirs(work, exist_ok=True)
    images = make_images(work)
    print("%-6s %-8s %-5s %12s %10s %12s %10s" % ("image", "mode", "codec", "encode s",
                                                   "enc MiB", "decode s", "dec MiB"))
    for name, image in images.items():
        components = 3 if name == "rgb" else 1
        for mode in ("lossless", "lossy"):
            figures = {}
            for codec, (encode, decode) in commands(
                    args, image, mode, os.path.join(work, "%s_%s.j2k" % (name, mode)),
                    os.path.join(work, "%s_%s_out" % (name, mode)), components).items():
                runs = {"encode": [], "decode": []}
                for _ in range(args.runs):
                    for step, command in (("encode", encode), ("decode", decode)):
                        result = measure(command, work)
                        if result is not None:
                            runs[step].append(result)
                row = []
                for step in ("encode", "decode"):
                    if runs[step]:
                        row.append((statistics.median(r[0] for r in runs[step]),
                                    max(r[1] for r in runs[step]) / 1024.0))
                    else:
                        row.append(None)
                figures[codec] = row
                print("%-6s %-8s %-5s %s" % (name, mode, codec, "  ".join(
                    "%12.3f %10.1f" % cell if cell else "%12s %10s" % ("failed", "-")
                    for cell in row)))
            for peer in ("opj", "grk"):
                ours, theirs = figures.get("ours"), figures.get(peer)
                cells = []
                for i, step in enumerate(("encode", "decode")):
                    if ours and theirs and ours[i] and theirs[i]:
                        cells.append("%s time x%.2f memory x%.2f" % (
                            step, ours[i][0] / theirs[i][0], ours[i][1] / theirs[i][1]))
                print("%-6s %-8s ours/%s: %s" % (name, mode, peer, "; ".join(cells) or "n/a"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
