#!/usr/bin/env python3
"""j2c_decode writes a PGM or PPM straight from the decoded lines; its samples must
be those of the same decode written as PGX files, for tiled images, 8 and 16 bits,
one and three components, reversible and not, with reduce and region restrictions
and a sample limit the image just meets.
Components a PGM or PPM cannot hold (signed) must still fail with a message, and a
failed decode or encode leaves no output file behind (both drivers write as they go).
The PGX output of 32-bit components holds their whole range: unsigned samples of 2^31
and more, signed ones down to -2^31, without overflow (the sanitize build checks).

  pnm_output.py --bin DIR [--work DIR]

DIR holds j2c_encode and j2c_decode. Prints "N passed, M failed"; exit status 0
only when all cases pass."""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from conformance import read_pgx  # noqa: E402


def write_pnm(path, width, height, depth, planes):
    """Planes of unsigned samples, interleaved as P5 (one) or P6 (three)."""
    size = 2 if depth > 8 else 1
    body = bytearray()
    for i in range(width * height):
        for plane in planes:
            body += plane[i].to_bytes(size, "big")
    with open(path, "wb") as f:
        f.write(b"P%d\n%d %d\n%d\n" % (5 if len(planes) == 1 else 6, width, height,
                                      (1 << depth) - 1))
        f.write(bytes(body))


def read_pnm(path):
    """(width, height, maximum, planes) of a binary PGM or PPM."""
    with open(path, "rb") as f:
        data = f.read()
    words, at = [], 0
    while len(words) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        words.append(data[start:at])
    count = 1 if words[0] == b"P5" else 3
    width, height, maximum = int(words[1]), int(words[2]), int(words[3])
    size = 2 if maximum > 255 else 1
    body = data[at + 1:]
    samples = struct.unpack(">%d%s" % (width * height * count, "H" if size == 2 else "B"), body)
    return width, height, maximum, [samples[k::count] for k in range(count)]


# name, components, depth, encoder texts
IMAGES = [
    ("grey8", 1, 8, ["reversible=yes", "levels=3", "tile_size={32,48}"]),
    ("rgb8", 3, 8, ["reversible=no", "levels=4", "colour_transform=yes",
                    "tile_size={40,40}", "image_origin={3,5}", "tile_origin={1,2}",
                    "bytes=4000"]),
    ("rgb16", 3, 16, ["reversible=yes", "levels=2", "tile_size={64,50}"]),
    ("grey12", 1, 12, ["reversible=no", "levels=3", "bytes=3000"]),
]
# max_samples: exactly the samples of a three-component image (97 x 71 x 3), which the
# limit lets through.
RESTRICTIONS = [[], ["reduce=1"], ["region=10,20,30,41"], ["reduce=2", "region=3,3,20,25"],
                ["max_samples=20661"]]


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace").strip()


def check_image(args, work, name, count, depth, texts):
    rng = random.Random(name)
    width, height = 97, 71
    # smooth ramps with noise, so lossy decodes keep structure and clamp at both ends
    planes = [[max(0, min((1 << depth) - 1,
                          ((x * 3 + y * 2 + 40 * k) << (depth - 8)) + rng.randrange(-9, 10)))
               for y in range(height) for x in range(width)] for k in range(count)]
    source = os.path.join(work, name + (".pgm" if count == 1 else ".ppm"))
    write_pnm(source, width, height, depth, planes)
    stream = os.path.join(work, name + ".j2c")
    status, text = run([os.path.join(args.bin, "j2c_encode"), source, stream] + texts)
    if status != 0:
        return ["%s: encode failed: %s" % (name, text)]
    failures = []
    for restriction in RESTRICTIONS:
        label = "%s %s" % (name, " ".join(restriction) or "whole")
        base = os.path.join(work, name + "_pgx")
        pnm = os.path.join(work, name + "_out" + (".pgm" if count == 1 else ".ppm"))
        decode = os.path.join(args.bin, "j2c_decode")
        first = run([decode, stream, base] + restriction)
        second = run([decode, stream, pnm] + restriction)
        if first[0] != 0 or second[0] != 0:
            failures.append("%s: decode failed: %s %s" % (label, first[1], second[1]))
            continue
        got_width, got_height, maximum, got = read_pnm(pnm)
        want = [read_pgx("%s_%d.pgx" % (base, k)) for k in range(count)]
        if (got_width, got_height, maximum) != (want[0][0], want[0][1], (1 << depth) - 1):
            failures.append("%s: PNM header %dx%d max %d" % (label, got_width, got_height,
                                                              maximum))
        elif any(list(got[k]) != list(want[k][4]) for k in range(count)):
            failures.append("%s: PNM samples differ from the PGX ones" % label)
    return failures


def check_signed(args, work):
    """A signed component has no PGM form: a message and status 1, no file."""
    source = os.path.join(work, "signed.pgx")
    with open(source, "wb") as f:
        f.write(b"PG ML -8 16 9\n" + bytes(range(144)))
    stream = os.path.join(work, "signed.j2c")
    status, text = run([os.path.join(args.bin, "j2c_encode"), source, stream, "reversible=yes"])
    if status != 0:
        return ["signed: encode failed: %s" % text]
    out = os.path.join(work, "signed_out.pgm")
    status, text = run([os.path.join(args.bin, "j2c_decode"), stream, out])
    if status != 1 or "cannot hold" not in text:
        return ["signed: decode to PGM gave status %d: %s" % (status, text)]
    if os.path.exists(out):
        return ["signed: the failed decode left %s" % out]
    return []


def check_deep_pgx(args, work):
    """32-bit components, unsigned and signed, through the 9/7 path: every sample comes
    back within the float precision of the lines (24 bits of 32), so samples near both
    ends of the range keep their place there."""
    failures = []
    width, height = 23, 17
    for signed in (False, True):
        low = -(1 << 31) if signed else 0
        high = (1 << 31) - 1 if signed else (1 << 32) - 1
        span = high - low
        samples = [low + (span * ((x * 5 + y * 7) % 64)) // 63 for y in range(height)
                   for x in range(width)]
        name = "deep32" + ("s" if signed else "u")
        source = os.path.join(work, name + ".pgx")
        with open(source, "wb") as f:
            f.write(b"PG ML %s32 %d %d\n" % (b"-" if signed else b"+", width, height))
            f.write(struct.pack(">%d%s" % (len(samples), "i" if signed else "I"), *samples))
        stream = os.path.join(work, name + ".j2c")
        status, text = run([os.path.join(args.bin, "j2c_encode"), source, stream,
                            "reversible=no", "levels=2", "base_step=0.0000001"])
        if status != 0:
            failures.append("%s: encode failed: %s" % (name, text))
            continue
        base = os.path.join(work, name + "_out")
        status, text = run([os.path.join(args.bin, "j2c_decode"), stream, base])
        if status != 0:
            failures.append("%s: decode failed: %s" % (name, text))
            continue
        got = read_pgx(base + "_0.pgx")
        if got[:4] != (width, height, 32, signed):
            failures.append("%s: PGX header %r" % (name, got[:4]))
            continue
        worst = max(abs(a - b) for a, b in zip(got[4], samples))
        if worst > span >> 20:
            failures.append("%s: samples up to %d off" % (name, worst))
    return failures


def check_failed_encodes(args, work):
    """An encode that fails after its output was opened (a bad coding text, a PPM that
    ends early) reports why and leaves no file."""
    source = os.path.join(work, "small.ppm")
    write_pnm(source, 16, 8, 8, [[(x * 7 + k) % 256 for x in range(128)] for k in range(3)])
    short = os.path.join(work, "short.ppm")
    with open(source, "rb") as f:
        data = f.read()
    with open(short, "wb") as f:
        f.write(data[:-5])
    cases = [("bad text", source, ["reversible=yes", "levels=2", "levels=3"], "second time"),
             ("short file", short, ["reversible=yes"], "fewer samples")]
    failures = []
    for label, image, texts, message in cases:
        stream = os.path.join(work, "failed.j2c")
        status, text = run([os.path.join(args.bin, "j2c_encode"), image, stream] + texts)
        if status != 1 or message not in text:
            failures.append("%s: encode gave status %d: %s" % (label, status, text))
        elif os.path.exists(stream):
            failures.append("%s: the failed encode left %s" % (label, stream))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="jp2pnm-")
    os.makedirs(work, exist_ok=True)
    passed = failed = 0
    try:
        results = [check_image(args, work, *image) for image in IMAGES]
        results.append(check_signed(args, work))
        results.append(check_deep_pgx(args, work))
        results.append(check_failed_encodes(args, work))
        for failures in results:
            for failure in failures:
                print("FAIL", failure)
            if failures:
                failed += 1
            else:
                passed += 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
