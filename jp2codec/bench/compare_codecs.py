#!/usr/bin/env python3
"""Speed and peak memory of our codec against OpenJPEG and Grok, single-threaded
(opj -threads 1, grk -H 1), on 2048 x 2048 natural images (grey and RGB), lossless
(5/3, 5 levels) and lossy (9/7 at compression ratio 20, the same byte count for
ours). The images are made by mirror-tiling the natural conformance reference
c1p0_04 (640 x 480 RGB; grey is its first component), so no outside data is needed.

  compare_codecs.py --bin DIR [--runs N] [--work DIR] [--pgx-memory]

DIR holds j2c_encode and j2c_decode (a native Release build). Prints, per image,
mode and codec, the median wall time of N runs (process start and PNM file I/O
included, alike for every codec), the peak resident set size, the codestream size,
and the ratios of ours to each peer. The peak comes from GNU time (package "time"):
a child's own wait4 figure would include this script's memory, inherited at the
fork. Run by hand; no test calls it.

With --pgx-memory it measures instead our decoder's peak memory on an 8192 x 8192
RGB codestream (lossy 1:20, made from the same mirrored image) decoded to PGX
files, as one tile and as 1024 x 1024 tiles, and on a 65536 x 256 RGB codestream in
one row of 256 x 256 tiles: j2c_decode writes each tile's rows at their places in
the PGX files (a row at a time where one tile spans the width), so its peak stays
near one tile's, far below the 768 MiB of the samples or the 48 MiB of a row of
tiles."""
import argparse
import os
import shutil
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
RATIO = 20
TIME = "/usr/bin/time"


def mirrored(plane, width, height, out_width, out_height):
    """out_width x out_height samples: the plane repeated with every other copy
    mirrored."""
    rows = []
    for y in range(height):
        row = bytes(plane[y * width:(y + 1) * width])
        pair = row + row[::-1]
        rows.append((pair * (out_width // len(pair) + 1))[:out_width])
    pair = rows + rows[::-1]
    return b"".join(pair[y % len(pair)] for y in range(out_height))


def write_rgb(path, size, height=None):
    """A size x size (or size x height) PPM of the mirrored reference image."""
    height = height or size
    planes = []
    for k in range(3):
        width, reference_height, _, _, samples = read_pgx(REFERENCE % k)
        planes.append(mirrored(samples, width, reference_height, size, height))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, height))
        body = bytearray(3 * size * height)
        for k in range(3):
            body[k::3] = planes[k]
        f.write(bytes(body))
    return planes


def make_images(work):
    rgb = os.path.join(work, "rgb.ppm")
    planes = write_rgb(rgb, SIZE)
    grey = os.path.join(work, "grey.pgm")
    with open(grey, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (SIZE, SIZE))
        f.write(planes[0])
    return {"grey": (grey, 1), "rgb": (rgb, 3)}


PGX_SIZE = 8192
WIDE = (65536, 256)  # one row of 256 x 256 tiles
# (label, width, height, texts)
PGX_MEMORY_CASES = [
    ("one tile", PGX_SIZE, PGX_SIZE, []),
    ("1024 x 1024", PGX_SIZE, PGX_SIZE, ["tile_size={1024,1024}"]),
    ("wide, 256 x 256", WIDE[0], WIDE[1], ["tile_size={256,256}"]),
]


def pgx_memory(args, work):
    """Peak memory of j2c_decode decoding RGB codestreams to PGX: 8192 x 8192 as one
    tile and in 1024 x 1024 tiles, and 65536 x 256 in one row of 256 x 256 tiles."""
    print("j2c_decode of RGB codestreams (lossy 1:%d) to PGX, median of %d runs"
          % (RATIO, args.runs))
    print("%-16s %-12s %9s %9s" % ("tiles", "image", "dec s", "dec MiB"))
    for name, width, height, texts in PGX_MEMORY_CASES:
        image = os.path.join(work, "large_%dx%d.ppm" % (width, height))
        if not os.path.exists(image):
            write_rgb(image, width, height)
        stream = os.path.join(work, "large.j2k")
        encode = [os.path.join(args.bin, "j2c_encode"), image, stream, "reversible=no", "levels=5",
                  "colour_transform=yes", "bytes=%d" % (width * height * 3 // RATIO)] + texts
        size = "%dx%d" % (width, height)
        if measure(encode, work) is None:
            print("%-16s %-12s encode failed" % (name, size))
            continue
        decode = [os.path.join(args.bin, "j2c_decode"), stream, os.path.join(work, "large_out")]
        runs = [measure(decode, work) for _ in range(args.runs)]
        if None in runs:
            print("%-16s %-12s %9s %9s" % (name, size, "failed", "-"))
            continue
        print("%-16s %-12s %9.2f %9.1f" % (name, size, statistics.median(r[0] for r in runs),
                                           max(r[1] for r in runs) / 1024.0))


def measure(command, work):
    """Wall seconds and peak resident KiB of one run (GNU time waits for the codec
    and reports its peak); None when it failed."""
    report = os.path.join(work, "peak.txt")
    start = time.perf_counter()
    status = subprocess.run([TIME, "-f", "%M", "-o", report] + command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        return None
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


def commands(args, image, components, mode, stream, decoded):
    lossy = mode == "lossy"
    target = SIZE * SIZE * components // RATIO
    ours_encode = [os.path.join(args.bin, "j2c_encode"), image, stream,
                   "reversible=%s" % ("no" if lossy else "yes"), "levels=5"]
    if components == 3:
        ours_encode.append("colour_transform=yes")
    if lossy:
        ours_encode.append("bytes=%d" % target)
    opj_encode = ["opj_compress", "-i", image, "-o", stream, "-threads", "1", "-n", "6"]
    grk_encode = ["grk_compress", "-i", image, "-o", stream, "-H", "1", "-n", "6"]
    if lossy:
        opj_encode += ["-I", "-r", str(RATIO)]
        grk_encode += ["-I", "-r", str(RATIO)]
    out = decoded + (".pgm" if components == 1 else ".ppm")
    return {
        "ours": (ours_encode, [os.path.join(args.bin, "j2c_decode"), stream, out]),
        "opj": (opj_encode, ["opj_decompress", "-i", stream, "-o", out, "-threads", "1"]),
        "grk": (grk_encode, ["grk_decompress", "-i", stream, "-o", out, "-H", "1"]),
    }


def run_codec(args, work, encode, decode, stream):
    """Per step the median seconds and peak MiB of the runs (None when it failed),
    and the codestream size."""
    runs = {"encode": [], "decode": []}
    for _ in range(args.runs):
        for step, command in (("encode", encode), ("decode", decode)):
            result = measure(command, work)
            if result is not None:
                runs[step].append(result)
    cells = []
    for step in ("encode", "decode"):
        if len(runs[step]) == args.runs:
            cells.append((statistics.median(r[0] for r in runs[step]),
                          max(r[1] for r in runs[step]) / 1024.0))
        else:
            cells.append(None)
    return cells, os.path.getsize(stream) if os.path.exists(stream) else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--pgx-memory", action="store_true",
                        help="our decoder's peak memory on large RGB decodes to PGX")
    args = parser.parse_args()
    if not os.path.exists(TIME):
        parser.error("GNU time (%s, package \"time\") is needed for the peak memory" % TIME)
    work = args.work or tempfile.mkdtemp(prefix="jp2bench-")
    os.makedirs(work, exist_ok=True)
    try:
        if args.pgx_memory:
            pgx_memory(args, work)
            return 0
        images = make_images(work)
        print("%dx%d, single-threaded, median of %d runs; wall seconds include process start "
              "and PNM I/O" % (SIZE, SIZE, args.runs))
        print("%-5s %-9s %-5s %10s %9s %9s %9s %9s" % ("image", "mode", "codec", "bytes",
                                                     "enc s", "enc MiB", "dec s", "dec MiB"))
        for name, (image, components) in images.items():
            for mode in ("lossless", "lossy"):
                figures = {}
                for codec, (encode, decode) in commands(
                        args, image, components, mode,
                        os.path.join(work, "%s_%s.j2k" % (name, mode)),
                        os.path.join(work, "%s_%s_out" % (name, mode))).items():
                    stream = encode[encode.index("-o") + 1] if "-o" in encode else encode[2]
                    cells, size = run_codec(args, work, encode, decode, stream)
                    figures[codec] = cells
                    print("%-5s %-9s %-5s %10d %s" % (name, mode, codec, size, " ".join(
                        "%9.3f %9.1f" % cell if cell else "%9s %9s" % ("failed", "-")
                        for cell in cells)))
                for peer in ("opj", "grk"):
                    print("%-5s %-9s ours/%s: %s" % (name, mode, peer, ratios(figures, peer)))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


def ratios(figures, peer):
    ours, theirs = figures.get("ours"), figures.get(peer)
    cells = []
    for i, step in enumerate(("encode", "decode")):
        if ours and theirs and ours[i] and theirs[i]:
            cells.append("%s time x%.2f memory x%.2f" % (
                step, ours[i][0] / theirs[i][0], ours[i][1] / theirs[i][1]))
    return "; ".join(cells) or "n/a"


if __name__ == "__main__":
    sys.exit(main())
