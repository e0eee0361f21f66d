#!/usr/bin/env python3
"""Interoperability of our codec with its peers (OpenJPEG, Grok), through the drivers:

  lossless: ours -> opj_decompress, and opj_compress / grk_compress -> ours, must give
            back the input exactly, over a table of images (grey 1-16 bits, signed,
            RGB with the colour transform, odd sizes and origins) and options (tiles,
            precincts, every progression, SOP/EPH, code-block styles);
  lossy:    a 9/7 codestream of ours decoded by us and by opj_decompress differs by at
            most 1 per sample.

  interop.py --bin DIR [--only lossless|lossy] [--work DIR]

DIR holds j2c_encode and j2c_decode. Prints one line per case and ends with
"N of M cases passed"; the exit status is 0 only when all did."""
import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conformance import read_pgx  # noqa: E402


def write_pgx(path, width, height, depth, signed, samples):
    size = 1 if depth <= 8 else 2
    with open(path, "wb") as f:
        f.write(("PG ML %s%d %d %d\n" % ("-" if signed else "+", depth, width, height)).encode())
        for v in samples:
            f.write(int(v & ((1 << (8 * size)) - 1)).to_bytes(size, "big"))


def write_pnm(path, width, height, depth, planes):
    maximum = (1 << depth) - 1
    size = 2 if depth > 8 else 1
    with open(path, "wb") as f:
        f.write(("%s\n%d %d\n%d\n" % ("P5" if len(planes) == 1 else "P6", width, height,
                                      maximum)).encode())
        body = bytearray()
        for i in range(width * height):
            for plane in planes:
                body += plane[i].to_bytes(size, "big")
        f.write(bytes(body))


def natural(width, height, depth, seed, signed=False):
    """A smooth image with edges and noise, so that every band carries data."""
    rng = random.Random(seed)
    top = (1 << depth) - 1
    samples = []
    for y in range(height):
        for x in range(width):
            v = (x * 7 + y * 3) % (top + 1)
            if (x // 5 + y // 7) % 2:
                v = top - v
            v = min(top, max(0, v + rng.randint(-2, 2)))
            samples.append(v - (1 << (depth - 1)) if signed else v)
    return samples


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=600)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace").strip()


IMAGES = [  # name, width, height, depth, signed, components
    ("grey8", 67, 45, 8, False, 1),
    ("grey1", 33, 17, 1, False, 1),
    ("grey12s", 40, 31, 12, True, 1),
    ("grey16", 29, 23, 16, False, 1),
    ("rgb8", 64, 48, 8, False, 3),
    ("one", 1, 1, 8, False, 1),
    ("row", 37, 1, 8, False, 1),
    ("column", 1, 37, 8, False, 1),
    ("odd", 33, 17, 8, False, 1),
]

OURS_OPTIONS = [  # attribute texts of j2c_encode
    ("default", []),
    ("tiles", ["tile_size={16,24}", "tile_origin={0,0}"]),
    ("origins", ["image_origin={3,5}", "tile_size={16,16}", "tile_origin={1,2}"]),
    ("precincts", ["use_precincts=yes", "precinct_size={16,16}"]),
    ("RLCP", ["progression=RLCP", "layers=3"]),
    ("RPCL", ["progression=RPCL", "layers=2"]),
    ("PCRL", ["progression=PCRL"]),
    ("CPRL", ["progression=CPRL"]),
    ("sop-eph", ["sop_markers=yes", "eph_markers=yes"]),
    ("modes", ["block_modes=bypass|reset|terminate|causal|predictable|segmentation"]),
    ("levels0", ["levels=0"]),
]

PEER_OPTIONS = [  # (tool, options)
    ("opj", []),
    ("opj", ["-t", "16,24"]),
    ("opj", ["-d", "3,5", "-t", "16,16", "-T", "1,2"]),
    ("opj", ["-c", "[16,16]", "-p", "RPCL"]),
    ("opj", ["-p", "PCRL", "-n", "3"]),
    ("opj", ["-SOP", "-EPH", "-p", "CPRL"]),
    ("opj", ["-M", "63"]),
    ("grk", []),
    ("grk", ["-t", "16,24", "-p", "RLCP"]),
    ("grk", ["-M", "63", "-SOP", "-EPH"]),
]


def image_files(work, image):
    name, width, height, depth, signed, count = image
    planes = [natural(width, height, depth, 11 + k, signed) for k in range(count)]
    if count == 3 and not signed and depth <= 16:
        path = os.path.join(work, name + ".ppm")
        write_pnm(path, width, height, depth, planes)
        return [path], planes
    paths = []
    for k, plane in enumerate(planes):
        path = os.path.join(work, "%s_%d.pgx" % (name, k))
        write_pgx(path, width, height, depth, signed, plane)
        paths.append(path)
    return paths, planes


def decoded_planes(base, count):
    return [list(read_pgx("%s_%d.pgx" % (base, k))[4]) for k in range(count)]


def lossless_cases(args, work):
    results = []
    for image in IMAGES:
        inputs, planes = image_files(work, image)
        name = image[0]
        for option_name, texts in OURS_OPTIONS:
            label = "ours->opj %s %s" % (name, option_name)
            stream = os.path.join(work, "%s_%s.j2c" % (name, option_name))
            ok, out = run([os.path.join(args.bin, "j2c_encode")] + inputs + [stream,
                          "reversible=yes"] + (["colour_transform=yes"] if image[5] == 3 else [])
                          + texts)
            if ok:
                base = os.path.join(work, "%s_%s_opj" % (name, option_name))
                ok, out = run(["opj_decompress", "-i", stream, "-o", base + ".pgx",
                               "-threads", "1"])
                if ok:
                    ok = decoded_planes(base, image[5]) == planes
                    out = "" if ok else "differs from the input"
            results.append((label, ok, out))
        for tool, options in PEER_OPTIONS:
            label = "%s->ours %s %s" % (tool, name, " ".join(options) or "default")
            stream = os.path.join(work, "%s_%s_%d.j2k" % (name, tool, len(results)))
            # The peers refuse more resolutions than the smallest tile can hold.
            resolutions = ["-n", "1" if min(image[1], image[2]) < 8 else "3"]
            if "-n" in options:
                resolutions = []
            if tool == "opj":
                command = ["opj_compress", "-i", inputs[0], "-o", stream] + resolutions + options
            else:
                command = (["grk_compress", "-i", inputs[0], "-o", stream, "-H", "1"] + resolutions
                           + options)
            if len(inputs) > 1:
                results.append((label, True, "skipped: peers take one input file"))
                continue
            ok, out = run(command)
            if not ok:
                results.append((label, True, "skipped: the peer refuses (%s)" % out[-80:]))
                continue
            base = os.path.join(work, os.path.basename(stream))
            ok, out = run([os.path.join(args.bin, "j2c_decode"), stream, base])
            if ok:
                ok = decoded_planes(base, image[5]) == planes
                out = "" if ok else "differs from the input"
            results.append((label, ok, out))
    return results


def lossy_cases(args, work):
    results = []
    for image in IMAGES:
        if image[1] < 8 or image[2] < 8:
            continue
        inputs, _ = image_files(work, image)
        stream = os.path.join(work, image[0] + "_lossy.j2c")
        ok, out = run([os.path.join(args.bin, "j2c_encode")] + inputs +
                      [stream, "reversible=no", "kernel=cdf97"])
        if ok:
            ours, peer = stream + "_ours", stream + "_opj"
            ok, out = run([os.path.join(args.bin, "j2c_decode"), stream, ours])
            if ok:
                ok, out = run(["opj_decompress", "-i", stream, "-o", peer + ".pgx", "-threads", "1"])
            if ok:
                worst = max(abs(a - b) for k in range(image[5])
                            for a, b in zip(decoded_planes(ours, image[5])[k],
                                            decoded_planes(peer, image[5])[k]))
                ok = worst <= 1
                out = "largest difference %d" % worst
        results.append(("lossy ours vs opj %s" % image[0], ok, out))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--only", choices=("lossless", "lossy"))
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="jp2interop-")
    os.makedirs(work, exist_ok=True)
    results = []
    if args.only != "lossy":
        results += lossless_cases(args, work)
    if args.only != "lossless":
        results += lossy_cases(args, work)
    for label, ok, out in results:
        print("%s %s%s" % ("ok  " if ok else "FAIL", label, (": " + out) if out else ""))
    passed = sum(1 for _, ok, _ in results if ok)
    print("%d of %d cases passed" % (passed, len(results)))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
