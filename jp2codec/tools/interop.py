#!/usr/bin/env python3
"""Interoperability of our codec with its peers (OpenJPEG, Grok), through the drivers.

  peers: opj_compress / grk_compress -> j2c_decode gives back the input exactly, over a
         table of images (grey 1-16 bits, signed, RGB with the colour transform,
         sub-sampled components, odd sizes) and a table of options (tiles, odd image
         and tile origins, precincts, code-block sizes, every progression, layers,
         SOP/EPH, code-block styles, tile-parts, PLT/TLM, POC, decomposition levels);
         their 9/7 codestreams decode in ours within 1 of opj_decompress;
         reduce=N / layers=N / region=... of ours equal opj_decompress -r / -l (within
         1) / -d, and a region equals the crop of our own decode at that reduction; a
         max-shift ROI codestream (opj_compress -ROI) decodes in ours as in
         opj_decompress.
  ours:  j2c_encode -> opj_decompress and grk_decompress give back the input exactly
         over the same kind of table, also with reversibility given per tile, component
         or tile-component against the main setting (irreversible tile-components within
         4 of the input in ours and within 1 of ours in the peers) and with our
         quantisation signalled otherwise (steps for a 5/3 path, a tile's QCD over a
         component's QCC of the main header); a 9/7 codestream of ours decoded by us and by opj_decompress differs
         by at most 1 per sample; byte targets give layers within tolerance that
         opj_dump sees, with the layer comment, and TLM when asked.
  modes: opj_compress / grk_compress -M 0 .. 63 (every combination of the code-block
         style flags), layered 5/3 and 9/7 -> j2c_decode at every layer limit, in
         strict and recovery modes: no message, and within 1 of opj_decompress -l;
         a damaged segmentation symbol in a complete segment is still reported.
  psnr:  prints, on a natural image, our PSNR against OpenJPEG's and Grok's at the
         byte count opj_compress -r 20 produced (a table, no verdict).

  interop.py --bin DIR [--only peers|modes|ours|psnr] [--work DIR] [--image PATH]
             [--jobs N] [--known-open LABEL,...]

DIR holds j2c_encode and j2c_decode. Prints one line per case (the first differing
sample of a failure) and ends with "N of M cases passed"; the exit status is 0 only
when all did. A case whose label starts with a --known-open entry is still run and
printed, marked "known open", and leaves the verdict alone."""
import argparse
import concurrent.futures
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conformance import read_pgx  # noqa: E402


# ---------------------------------------------------------------- images

class Image:
    """A test image: one plane per component, each on its own sub-sampled grid."""

    def __init__(self, name, width, height, depth, signed=False, components=1,
                 sampling=None, seed=11, planes=None):
        self.name, self.width, self.height = name, width, height
        self.depth, self.signed, self.components = depth, signed, components
        self.sampling = sampling or [(1, 1)] * components
        self.planes = planes or [natural(self.plane_size(k)[0], self.plane_size(k)[1], depth,
                                         seed + k, signed) for k in range(components)]

    def plane_size(self, k):
        dx, dy = self.sampling[k]
        return -(-self.width // dx), -(-self.height // dy)

    def subsampled(self):
        return any(s != (1, 1) for s in self.sampling)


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


def write_pgx(path, width, height, depth, signed, samples):
    size = 1 if depth <= 8 else 2
    with open(path, "wb") as f:
        f.write(("PG ML %s%d %d %d\n" % ("-" if signed else "+", depth, width, height)).encode())
        for v in samples:
            f.write(int(v & ((1 << (8 * size)) - 1)).to_bytes(size, "big"))


def write_pnm(path, width, height, depth, planes):
    size = 2 if depth > 8 else 1
    with open(path, "wb") as f:
        f.write(("%s\n%d %d\n%d\n" % ("P5" if len(planes) == 1 else "P6", width, height,
                                      (1 << depth) - 1)).encode())
        body = bytearray()
        for i in range(width * height):
            for plane in planes:
                body += plane[i].to_bytes(size, "big")
        f.write(bytes(body))


def write_raw(path, image):
    """Planar big-endian raw samples, each component on its own grid (opj_compress -F)."""
    size = 1 if image.depth <= 8 else 2
    with open(path, "wb") as f:
        for plane in image.planes:
            f.write(b"".join(int(v & ((1 << (8 * size)) - 1)).to_bytes(size, "big")
                             for v in plane))


def raw_format(image):
    return "%d,%d,%d,%d,%s@%s" % (image.width, image.height, image.components, image.depth,
                                   "s" if image.signed else "u",
                                   ":".join("%dx%d" % s for s in image.sampling))


def peer_reads(tool, image):
    """Whether the peer reads the image faithfully: grk_compress reads no sub-sampled
    input and opj_compress no 1-bit input (its raw reader refuses it, its PGM and PGX
    readers change the precision)."""
    if tool == "grk":
        return not image.subsampled()
    return image.depth > 1


def peer_input(work, image, tool):
    """One file the peer reads faithfully and the extra options it needs: RGB as PPM;
    otherwise raw for opj_compress (its PGX and PGM readers change low and signed
    precisions), PGM (unsigned) or PGX (signed) for grk_compress (its PGX reader
    refuses 1 and 2 bits)."""
    if image.components == 3 and not image.subsampled():
        path = os.path.join(work, image.name + ".ppm")
        if not os.path.exists(path):
            write_pnm(path, image.width, image.height, image.depth, image.planes)
        return path, []
    if tool == "opj":
        path = os.path.join(work, image.name + ".raw")
        if not os.path.exists(path):
            write_raw(path, image)
        return path, ["-F", raw_format(image)]
    path = os.path.join(work, image.name + (".pgx" if image.signed else ".pgm"))
    if not os.path.exists(path):
        if image.signed:
            write_pgx(path, image.width, image.height, image.depth, True, image.planes[0])
        else:
            write_pnm(path, image.width, image.height, image.depth, image.planes)
    return path, []


def our_inputs(work, image):
    """Our encoder's inputs: one PGX per component."""
    paths = []
    for k, plane in enumerate(image.planes):
        width, height = image.plane_size(k)
        path = os.path.join(work, "%s_%d.pgx" % (image.name, k))
        write_pgx(path, width, height, image.depth, image.signed, plane)
        paths.append(path)
    return paths


def decoded(base, count):
    """(width, height, depth, signed, samples) of BASE_k.pgx for every component."""
    return [read_pgx("%s_%d.pgx" % (base, k)) for k in range(count)]


def expected_of(image):
    return [(image.plane_size(k)[0], image.plane_size(k)[1], image.depth, image.signed,
             tuple(image.planes[k])) for k in range(image.components)]


def first_difference(got, want, tolerance=0):
    """None when every component matches within the tolerance, else where it first does
    not: the component, the size or header, or the first sample (x, y) beyond it."""
    if len(got) != len(want):
        return "%d components, %d expected" % (len(got), len(want))
    for k, (g, w) in enumerate(zip(got, want)):
        if g[:2] != w[:2]:
            return "component %d is %dx%d, %dx%d expected" % (k, g[0], g[1], w[0], w[1])
        if g[2:4] != w[2:4]:
            return "component %d is %d-bit %s, %d-bit %s expected" % (
                k, g[2], "signed" if g[3] else "unsigned", w[2], "signed" if w[3] else "unsigned")
        for i, (a, b) in enumerate(zip(g[4], w[4])):
            if abs(a - b) > tolerance:
                return "component %d sample (x %d, y %d) is %d, %d expected" % (
                    k, i % w[0], i // w[0], a, b)
    return None


# ---------------------------------------------------------------- running

def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=600)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace").strip()


class Failure(Exception):
    """A case that failed; the text says where."""


def must(command):
    ok, out = run(command)
    if not ok:
        raise Failure("%s failed: %s" % (" ".join(command), out.splitlines()[-1:] or ""))
    return out


GROK_NAMES = {"-TP": "-u", "-PLT": "-L", "-ROI": "-R", "-POC": "-P", "-mct": "-Y"}


def peer_compress(tool, source, extra, options, stream):
    if tool == "opj":
        return ["opj_compress", "-i", source, "-o", stream] + extra + options
    return (["grk_compress", "-i", source, "-o", stream, "-H", "1"] + extra
            + [GROK_NAMES.get(o, o) for o in options])


def opj_decompress(stream, base, options=()):
    must(["opj_decompress", "-i", stream, "-o", base + ".pgx", "-threads", "1", "-quiet"]
         + list(options))


def grk_decompress(stream, base):
    must(["grk_decompress", "-i", stream, "-o", base + ".pgx", "-H", "1"])


class Drivers:
    def __init__(self, folder):
        self.encoder = os.path.join(folder, "j2c_encode")
        self.decoder = os.path.join(folder, "j2c_decode")

    def decode(self, stream, base, *arguments):
        must([self.decoder, stream, base] + list(arguments))

    def encode(self, inputs, stream, *texts):
        must([self.encoder] + inputs + [stream] + list(texts))


# ---------------------------------------------------------------- peers -> ours

PEER_IMAGES = [
    Image("grey8", 67, 45, 8),
    Image("grey1", 33, 17, 1),
    Image("grey2", 21, 19, 2),
    Image("grey5", 30, 20, 5),
    Image("grey12", 40, 31, 12),
    Image("grey16", 29, 23, 16),
    Image("grey4s", 25, 18, 4, signed=True),
    Image("grey8s", 31, 27, 8, signed=True),
    Image("grey12s", 40, 31, 12, signed=True),
    Image("grey16s", 22, 26, 16, signed=True),
    Image("rgb8", 64, 48, 8, components=3),
    Image("rgb12", 35, 29, 12, components=3),
    Image("yuv420", 32, 20, 8, components=3, sampling=[(1, 1), (2, 2), (2, 2)]),
    Image("sub21", 36, 22, 8, components=2, sampling=[(1, 1), (2, 1)]),
    Image("one", 1, 1, 8),
    Image("row", 37, 1, 8),
    Image("column", 1, 37, 8),
    Image("odd", 17, 33, 8),
]

# Options of both peers (grok spells some differently, see GROK_NAMES); each row runs
# over the images named in the last column (None: grey8 and rgb8).
PROGRESSIONS = ["LRCP", "RLCP", "RPCL", "PCRL", "CPRL"]
PEER_OPTIONS = [  # (options, tools, images)
    ([], ("opj", "grk"), "all"),
    (["-n", "1"], ("opj", "grk"), None),
    (["-n", "6"], ("opj", "grk"), None),
    (["-t", "16,24"], ("opj", "grk"), None),
    (["-t", "16,16", "-n", "3"], ("opj", "grk"), ["odd", "yuv420"]),
    (["-d", "5,5"], ("opj", "grk"), None),
    (["-d", "5,5", "-t", "16,16", "-T", "1,2", "-n", "4"], ("opj", "grk"), None),
    (["-d", "3,3", "-t", "8,8", "-T", "2,1", "-n", "2"], ("opj",), ["odd"]),
    (["-c", "[16,16],[16,16],[8,8]"], ("opj", "grk"), None),
    (["-c", "[32,32],[16,16]", "-b", "16,16"], ("opj", "grk"), None),
    (["-b", "4,4"], ("opj", "grk"), None),
    (["-b", "64,4", "-n", "2"], ("opj", "grk"), None),
] + [
    (["-p", order, "-c", "[16,16],[16,16],[8,8]", "-r", "30,10,1"], ("opj", "grk"), None)
    for order in PROGRESSIONS
] + [
    (["-p", order, "-t", "32,24", "-n", "3"], ("opj",), ["yuv420"]) for order in PROGRESSIONS
] + [
    (["-r", "40,20,5,1"], ("opj", "grk"), None),
    (["-SOP"], ("opj", "grk"), None),
    (["-EPH"], ("opj", "grk"), None),
    (["-SOP", "-EPH", "-r", "20,1", "-p", "RPCL"], ("opj", "grk"), None),
] + [
    (["-M", str(mode)], ("opj", "grk"), None) for mode in (1, 2, 4, 8, 16, 32, 63)
] + [
    (["-M", "5", "-r", "30,10,1"], ("opj", "grk"), None),
    (["-M", "63", "-r", "30,10,1"], ("opj", "grk"), None),
    (["-TP", "R"], ("opj", "grk"), None),
    (["-TP", "L", "-r", "30,1"], ("opj", "grk"), None),
    (["-TP", "C", "-t", "32,32"], ("opj", "grk"), None),
    (["-PLT"], ("opj", "grk"), None),
    (["-TLM", "-t", "32,32"], ("opj",), None),
    (["-POC", "T0=0,0,1,3,3,RLCP/T0=0,0,1,6,3,CPRL"], ("opj",), ["rgb8"]),
    (["-mct", "0"], ("opj", "grk"), ["rgb8"]),
]


def selected_images(which):
    if which == "all":
        return PEER_IMAGES
    names = which or ["grey8", "rgb8"]
    return [image for image in PEER_IMAGES if image.name in names]


def default_levels(image, options):
    """-n for rows without one: as many resolutions as the smallest tile side allows
    (the peers refuse more), at most 6."""
    if "-n" in options:
        return []
    side = min(image.width, image.height)
    if "-t" in options:
        side = min([side] + [int(v) for v in options[options.index("-t") + 1].split(",")])
    return ["-n", str(min(6, 1 + int(math.log2(max(1, side)))))]


def peer_round_trips(drivers, work, results):
    for options, tools, which in PEER_OPTIONS:
        for image in selected_images(which):
            for tool in tools:
                if not peer_reads(tool, image):
                    continue
                label = "%s->ours %s %s" % (tool, image.name, " ".join(options) or "default")
                stream = os.path.join(work, "p%d.j2k" % len(results))

                def case():
                    source, extra = peer_input(work, image, tool)
                    must(peer_compress(tool, source, extra,
                                       default_levels(image, options) + options, stream))
                    drivers.decode(stream, stream)
                    return first_difference(decoded(stream, image.components), expected_of(image))

                results.append((label,) + attempt(case))


def attempt(case):
    """(passed, text) of one case function that returns None or a difference."""
    try:
        difference = case()
    except Failure as failure:
        return False, str(failure)
    return difference is None, difference or ""


PEER_LOSSY_IMAGES = ["grey8", "grey12", "grey16", "grey8s", "grey16s", "rgb8", "rgb12",
                     "sub21", "odd"]


def peer_lossy(drivers, work, results):
    """9/7 codestreams of the peers: our decode and opj_decompress's within 1."""
    for image in selected_images(PEER_LOSSY_IMAGES):
        for tool in ("opj", "grk"):
            if not peer_reads(tool, image):
                continue
            options = ["-I", "-r", "8"]
            label = "lossy %s->ours = opj within 1 %s %s" % (tool, image.name, " ".join(options))
            stream = os.path.join(work, "pl%d.j2k" % len(results))

            def case():
                source, extra = peer_input(work, image, tool)
                must(peer_compress(tool, source, extra, default_levels(image, options) + options,
                                   stream))
                drivers.decode(stream, stream)
                opj_decompress(stream, stream + "_opj")
                return first_difference(decoded(stream, image.components),
                                        decoded(stream + "_opj", image.components), 1)

            results.append((label,) + attempt(case))


def regions_of(image, origin):
    """Canvas regions (y, x, height, width) of the region cases on an image at
    (origin, origin) with 16 x 16 tiles at (2, 1): inside one tile, across tiles,
    the whole image, at the bottom-right edges, one sample."""
    width, height = image.width, image.height
    return [(origin + 14, origin + 13, 9, 10),
            (origin + 3, origin + 5, height - 9, width - 12),
            (origin, origin, height, width),
            (origin + height - 5, origin + width - 7, 5, 7),
            (origin + height // 2, origin + width // 2, 1, 1)]


def crop(planes, image, region, reduce, origin):
    """The region of full decodes at the same reduction: both edges of the canvas
    region, clipped to the image, divided with ceiling by sub-sampling x 2^reduce, as
    a decoder maps them."""
    y, x, height, width = region
    x0, y0 = max(x, origin), max(y, origin)
    x1, y1 = min(x + width, origin + image.width), min(y + height, origin + image.height)
    out = []
    for k, full in enumerate(planes):
        dx, dy = image.sampling[k]
        sx, sy = dx << reduce, dy << reduce
        ox, oy = -(-origin // sx), -(-origin // sy)
        left, right = -(-x0 // sx) - ox, -(-x1 // sx) - ox
        top, bottom = -(-y0 // sy) - oy, -(-y1 // sy) - oy
        samples = tuple(full[4][r * full[0] + c] for r in range(top, bottom)
                        for c in range(left, right))
        out.append((right - left, bottom - top, full[2], full[3], samples))
    return out


def peer_partial_decodes(drivers, work, results):
    """reduce= / layers= / region= of ours against opj_decompress -r / -l / -d and the
    region against the crop of our own decode at the same reduction. (opj_decompress
    turns three sub-sampled components into RGB, so the sub-sampled image has two.)"""
    origin = 5
    for image in selected_images(["grey8", "rgb8", "sub21"]):
        stream = os.path.join(work, "partial_%s.j2k" % image.name)
        options = ["-d", "%d,%d" % (origin, origin), "-t", "16,16", "-T", "2,1", "-n", "4",
                   "-r", "20,5,1"]
        try:
            source, extra = peer_input(work, image, "opj")
            must(peer_compress("opj", source, extra, options, stream))
        except Failure as failure:
            results.append(("partial decodes %s" % image.name, False, str(failure)))
            continue
        count = image.components
        fulls = {}
        for reduce in range(4):
            label = "reduce %d %s: ours = opj -r %d" % (reduce, image.name, reduce)
            base = os.path.join(work, "partial_%s_r%d" % (image.name, reduce))

            def reduced():
                drivers.decode(stream, base, "reduce=%d" % reduce)
                opj_decompress(stream, base + "_opj", ["-r", str(reduce)])
                fulls[reduce] = decoded(base, count)
                return first_difference(fulls[reduce], decoded(base + "_opj", count))

            results.append((label,) + attempt(reduced))
        # Samples of truncated layers depend on how a decoder places a value inside its
        # last decoded bit-plane and where it rounds: ours may differ from opj by 1.
        for layers in (1, 2):
            label = "layers %d %s: ours = opj -l %d within 1" % (layers, image.name, layers)
            base = os.path.join(work, "partial_%s_l%d" % (image.name, layers))

            def layered():
                drivers.decode(stream, base, "layers=%d" % layers)
                opj_decompress(stream, base + "_opj", ["-l", str(layers)])
                return first_difference(decoded(base, count), decoded(base + "_opj", count), 1)

            results.append((label,) + attempt(layered))
        for reduce in (0, 1, 2):
            for region in regions_of(image, origin):
                if reduce in fulls and not all(p[0] and p[1] for p in crop(
                        fulls[reduce], image, region, reduce, origin)):
                    continue  # nothing of the region is left at this reduction
                y, x, height, width = region
                label = "region %s reduce %d %s: ours = opj -d = crop" % (
                    ",".join(map(str, region)), reduce, image.name)
                base = os.path.join(work, "partial_%s_%d_%d_%d" % (image.name, reduce, y, x))

                def cropped():
                    drivers.decode(stream, base, "reduce=%d" % reduce,
                                   "region=%d,%d,%d,%d" % region)
                    opj_decompress(stream, base + "_opj",
                                   ["-r", str(reduce), "-d", "%d,%d,%d,%d" % (
                                       x, y, x + width, y + height)])
                    ours = decoded(base, count)
                    difference = first_difference(ours, decoded(base + "_opj", count))
                    if difference:
                        return "against opj: " + difference
                    if reduce not in fulls:
                        raise Failure("no full decode at reduce %d to crop" % reduce)
                    difference = first_difference(ours, crop(fulls[reduce], image, region,
                                                             reduce, origin))
                    return "against the crop of our full decode: " + difference if difference \
                        else None

                results.append((label,) + attempt(cropped))


ROI_CASES = [  # image, options; with layers, the first layer is compared too (within 1)
    ("grey8", ["-ROI", "c=0,U=8"]),
    ("rgb8", ["-ROI", "c=1,U=12", "-n", "3"]),
    ("grey8", ["-ROI", "c=0,U=6", "-r", "15,1"]),
]


def peer_roi(drivers, work, results):
    """Max-shift ROI codestreams (an RGN segment): ours decodes them as opj_decompress
    does, and the lossless ones give back the input."""
    for name, options in ROI_CASES:
        image = selected_images([name])[0]
        label = "roi %s %s: ours = opj = input" % (image.name, " ".join(options))
        stream = os.path.join(work, "roi%d.j2k" % len(results))
        count = image.components

        def case():
            source, extra = peer_input(work, image, "opj")
            must(peer_compress("opj", source, extra, options, stream))
            drivers.decode(stream, stream)
            opj_decompress(stream, stream + "_opj")
            ours = decoded(stream, count)
            difference = first_difference(ours, decoded(stream + "_opj", count))
            if difference:
                return "against opj: " + difference
            difference = first_difference(ours, expected_of(image))
            if difference:
                return "against the input: " + difference
            if "-r" in options:
                drivers.decode(stream, stream + "_l1", "layers=1")
                opj_decompress(stream, stream + "_l1_opj", ["-l", "1"])
                difference = first_difference(decoded(stream + "_l1", count),
                                              decoded(stream + "_l1_opj", count), 1)
                return "first layer against opj -l 1: " + difference if difference else None
            return None

        results.append((label,) + attempt(case))


BLOCK_MODE_RATES = [  # (kernel options, layer rates) of the block-mode codestreams
    ([], "60,30,12,6,3"),
    ([], "80,30,10,4"),
    (["-I"], "80,30,10,4"),
]


def check_layer_limits(drivers, stream, count, layers):
    """Our decode at every layer limit in strict and recovery modes: no message, and
    within 1 of opj_decompress -l (see peer_partial_decodes)."""
    for limit in range(1, layers + 1):
        want_base = "%s_opj_l%d" % (stream, limit)
        opj_decompress(stream, want_base, ["-l", str(limit)])
        want = decoded(want_base, count)
        for mode in ("strict", "recovery"):
            base = "%s_%s_l%d" % (stream, mode, limit)
            said = must([drivers.decoder, stream, base, "layers=%d" % limit, "mode=" + mode])
            if said:
                return "layers=%d mode=%s said: %s" % (limit, mode, said.splitlines()[0])
            difference = first_difference(decoded(base, count), want, 1)
            if difference:
                return "layers=%d mode=%s against opj -l %d: %s" % (limit, mode, limit, difference)
    return None


def peer_block_modes(drivers, work, results, jobs):
    """Every combination of the six code-block style flags (-M 0 .. 63) in the peers'
    layered 5/3 and 9/7 codestreams decodes in ours at every layer limit, in strict
    and recovery modes, without a damage report. Layers end inside segments there, so
    the last pass before a cut may end with a segmentation symbol whose codeword is
    cut short: that is no damage."""
    image = Image("modes", 128, 96, 8, seed=3)
    cases = []
    for tool in ("opj", "grk"):
        for kernel, rates in BLOCK_MODE_RATES:
            for mode in range(64):
                options = kernel + ["-M", str(mode), "-r", rates]
                label = "block modes %s->ours %s: every layer limit = opj -l within 1" % (
                    tool, " ".join(options))
                stream = os.path.join(work, "m%d.j2k" % len(cases))
                cases.append((label, tool, options, stream))

    def run_case(case):
        label, tool, options, stream = case
        source, extra = peer_input(work, image, tool)

        def check():
            must(peer_compress(tool, source, extra, options, stream))
            return check_layer_limits(drivers, stream, 1, len(options[-1].split(",")))

        return (label,) + attempt(check)

    peer_input(work, image, "opj")  # written once, before the cases share it
    peer_input(work, image, "grk")
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results.extend(pool.map(run_case, cases))
    for tool in ("opj", "grk"):
        results.append(damaged_segmentation_symbol(drivers, work, image, tool))


SEARCHED_TAIL = 32  # bytes before EOC changed in turn when looking for a damaged symbol


def damaged_stream(stream, offset):
    """The codestream with the byte `offset` bytes before its end changed, or None where
    the change would make or break a marker (a byte 0xFF or one right after it)."""
    with open(stream, "rb") as f:
        data = bytearray(f.read())
    at = len(data) - offset
    if 0xFF in (data[at], data[at] ^ 0x55, data[at - 1]):
        return None
    data[at] ^= 0x55
    return bytes(data)


def damaged_segmentation_symbol(drivers, work, image, tool):
    """A wrong segmentation symbol in a complete segment is damage. The peer codes 64 x
    64 blocks in one lossless layer without decomposition (-M 34: reset and segmentation
    symbols, no termination check, so the symbols are the only check), which decode
    cleanly in every mode. Then the bytes before EOC, the end of the last block's one
    segment, are changed one at a time from the last one back until strict mode reports
    corrupt block data; which change spoils a symbol depends on the peer's exact bytes,
    so the position is searched, and some change among the last SEARCHED_TAIL bytes must
    be found. Recovery mode must warn about that change and decode, and normal mode,
    which checks nothing, must decode it without a word."""
    label = "block modes: a damaged segmentation symbol in a complete segment of %s is reported" % tool
    stream = os.path.join(work, "segsym_%s.j2k" % tool)
    damaged = os.path.join(work, "segsym_%s_damaged.j2k" % tool)

    def check():
        source, extra = peer_input(work, image, tool)
        must(peer_compress(tool, source, extra, ["-M", "34", "-n", "1", "-b", "64,64"], stream))
        intact = check_layer_limits(drivers, stream, 1, 1)
        if intact:
            return "intact: " + intact
        if not open(stream, "rb").read().endswith(b"\xff\xd9"):
            return "the codestream does not end with EOC"
        for offset in range(3, 3 + SEARCHED_TAIL):
            data = damaged_stream(stream, offset)
            if data is None:
                continue
            with open(damaged, "wb") as f:
                f.write(data)
            ok, said = run([drivers.decoder, damaged, damaged + "_strict", "mode=strict"])
            if ok or "corrupt" not in said:
                continue
            ok, said = run([drivers.decoder, damaged, damaged + "_recovery", "mode=recovery"])
            if not ok or "Damaged code-block data" not in said:
                return "byte %d before the end, recovery mode: exit %s, said %r" % (
                    offset, "0" if ok else "non-zero", said)
            ok, said = run([drivers.decoder, damaged, damaged + "_normal"])
            if not ok or said:
                return "byte %d before the end, normal mode: exit %s, said %r" % (
                    offset, "0" if ok else "non-zero", said)
            return None
        return "no change of the last %d bytes before EOC was reported in strict mode" % SEARCHED_TAIL

    return (label,) + attempt(check)


# ---------------------------------------------------------------- ours -> peers

def sampling_texts(image):
    if not image.subsampled():
        return []
    return ["subsampling=" + ",".join("{%d,%d}" % (dy, dx) for dx, dy in image.sampling)]


def colour_texts(image):
    return ["colour_transform=yes"] if image.components == 3 and not image.subsampled() else []


def opj_takes(image):
    """opj_decompress turns three sub-sampled components into RGB: no exact oracle."""
    return not (image.components == 3 and image.subsampled())


# Attribute texts of j2c_encode; each row runs over the images named in the second
# column (None: grey8 and rgb8; "all": every image) and is checked by the decoders of
# the third (opj_decompress and grk_decompress when not given).
OURS_OPTIONS = [
    ([], "all"),
    (["levels=0"], None),
    (["levels=1"], None),
    (["levels=6"], ["grey8", "one", "row", "column"]),
    (["tile_size={24,16}"], None),
    (["tile_size={16,16}", "levels=3"], ["odd", "sub21", "grey12s"]),
    (["image_origin={7,7}"], None),
    # grk_decompress 10 mis-decodes edge tiles cut small by an odd image origin when
    # they hold fewer samples than the levels need (opj_decompress and ours give back
    # the input): rows with tiles at odd origins are checked by opj_decompress alone.
    (["image_origin={5,3}", "tile_size={16,16}", "tile_origin={2,1}"], None, ("opj",)),
    (["image_origin={5,3}", "tile_size={16,16}", "tile_origin={2,1}", "levels=3"], None,
     ("opj",)),
    (["image_origin={3,2}", "tile_size={8,8}", "tile_origin={1,1}", "levels=2"],
     ["odd", "sub21"], ("opj",)),
    (["use_precincts=yes", "precinct_size={16,16},{8,8}"], None),
    (["block_size={16,16}"], None),
    (["block_size={4,4}"], None),
    (["block_size={8,64}", "levels=2"], None),
] + [
    (["progression=%s" % order, "layers=3", "use_precincts=yes",
      "precinct_size={16,16},{8,8}"], None) for order in PROGRESSIONS
] + [
    (["progression=%s" % order, "tile_size={16,32}", "levels=3"], ["sub21"])
    for order in PROGRESSIONS
] + [
    (["sop_markers=yes"], None),
    (["eph_markers=yes"], None),
    (["sop_markers=yes", "eph_markers=yes", "layers=2", "progression=RPCL"], None),
] + [
    (["block_modes=%s" % mode], None)
    for mode in ("bypass", "reset", "terminate", "causal", "predictable", "segmentation",
                 "bypass|reset|terminate|causal|predictable|segmentation")
] + [
    (["block_modes=bypass|terminate", "layers=3"], None),
    (["tile_part_division=R"], None),
    (["tile_part_division=L", "layers=2"], None),
    (["tile_part_division=C", "tile_size={32,32}"], None),
    (["write_plt=yes", "tile_size={32,32}"], None),
    (["tlm_entries=1", "tile_size={32,32}"], None),
    (["colour_transform=no"], ["rgb8"]),
]


def our_streams(drivers, work, image, texts, stream, lossy=False):
    kind = ["reversible=no", "kernel=cdf97"] if lossy else ["reversible=yes"]
    colour = [] if any(t.startswith("colour_transform") for t in texts) else colour_texts(image)
    drivers.encode(our_inputs(work, image), stream,
                   *(kind + sampling_texts(image) + colour + texts))


def our_round_trips(drivers, work, results):
    for row in OURS_OPTIONS:
        texts, which = row[:2]
        oracles = row[2] if len(row) > 2 else ("opj", "grk")
        for image in selected_images(which):
            if not opj_takes(image):
                continue
            label = "ours->%s %s %s" % (",".join(oracles), image.name,
                                        " ".join(texts) or "default")
            stream = os.path.join(work, "o%d.j2c" % len(results))

            def case():
                our_streams(drivers, work, image, texts, stream)
                for oracle, decompress in (("opj", opj_decompress), ("grk", grk_decompress)):
                    if oracle not in oracles:
                        continue
                    decompress(stream, stream + "_" + oracle)
                    difference = first_difference(decoded(stream + "_" + oracle,
                                                          image.components), expected_of(image))
                    if difference:
                        return "%s_decompress: %s" % (oracle, difference)
                return None

            results.append((label,) + attempt(case))


LOSSY_OPTIONS = [  # 9/7 codestreams of ours: our decode and opj_decompress's within 1
    ([], ["grey8", "grey12", "grey16", "grey8s", "grey16s", "rgb8", "rgb12", "sub21", "odd"]),
    (["image_origin={5,3}", "tile_size={16,16}", "tile_origin={2,1}"], None),
    (["use_precincts=yes", "precinct_size={16,16},{8,8}", "progression=RPCL"], None),
    (["bytes=300,900,2000"], None),
    (["block_modes=bypass|reset|terminate|causal|segmentation", "bytes=1500"], None),
]


def our_lossy(drivers, work, results):
    for texts, which in LOSSY_OPTIONS:
        for image in selected_images(which):
            label = "lossy ours = opj within 1 %s %s" % (image.name, " ".join(texts) or "default")
            stream = os.path.join(work, "l%d.j2c" % len(results))

            def case():
                our_streams(drivers, work, image, texts, stream, lossy=True)
                drivers.decode(stream, stream)
                opj_decompress(stream, stream + "_opj")
                return first_difference(decoded(stream, image.components),
                                        decoded(stream + "_opj", image.components), 1)

            results.append((label,) + attempt(case))


MIXED_TILE_SIDE = 32
MIXED_LOSSY_TOLERANCE = 4  # ours against the input, as the codec's own 9/7 round trips


def mixed_cases():
    """(image, main reversible, indices of the other setting, the tiles and components it
    covers (None: all), colour transform text or None) on 32 x 32 tiles, no quantisation
    given. Components 0-2 of unequal reversibility take no colour transform: by default
    it is off in a tile where only one of its tile-components differs."""
    cases = []
    for main in (True, False):
        for name in ("grey8", "rgb8"):
            image = selected_images([name])[0]
            last = image.components - 1
            colours = [None, "colour_transform=yes", "colour_transform=no"] if last else [None]
            for indices, tiles, components in (("T1", {1}, None), ("C%d" % last, None, {last}),
                                               ("T1C%d" % last, {1}, {last})):
                for colour in colours:
                    if colour != "colour_transform=yes" or components is None:
                        cases.append((image, main, indices, tiles, components, colour))
    return cases


def tile_component_differences(got, want):
    """{(tile, component): largest difference} over the 32 x 32 tiles at the origin."""
    out = {}
    for k, (g, w) in enumerate(zip(got, want)):
        width = w[0]
        across = -(-width // MIXED_TILE_SIDE)
        for i, (a, b) in enumerate(zip(g[4], w[4])):
            x, y = i % width, i // width
            key = (y // MIXED_TILE_SIDE * across + x // MIXED_TILE_SIDE, k)
            out[key] = max(out.get(key, 0), abs(a - b))
    return out


def our_mixed_reversibility(drivers, work, results):
    for image, main, indices, tiles, components, colour in mixed_cases():
        other = "no" if main else "yes"
        texts = ["reversible=%s" % ("yes" if main else "no"),
                 "tile_size={%d,%d}" % (MIXED_TILE_SIDE, MIXED_TILE_SIDE),
                 "reversible:%s=%s" % (indices, other)] + ([colour] if colour else [])
        label = "mixed ours->ours,opj,grk %s %s" % (image.name, " ".join(texts))
        stream = os.path.join(work, "m%d.j2c" % len(results))

        def reversible_at(tile, k):
            covered = (tiles is None or tile in tiles) and (components is None or k in components)
            return covered != main

        def case():
            drivers.encode(our_inputs(work, image), stream, *texts)
            want = expected_of(image)
            drivers.decode(stream, stream)
            ours = decoded(stream, image.components)
            for (tile, k), difference in sorted(tile_component_differences(ours, want).items()):
                limit = 0 if reversible_at(tile, k) else MIXED_LOSSY_TOLERANCE
                if difference > limit:
                    return "ours: tile %d component %d is up to %d off the input" % (
                        tile, k, difference)
            for oracle, decompress in (("opj", opj_decompress), ("grk", grk_decompress)):
                decompress(stream, stream + "_" + oracle)
                theirs = decoded(stream + "_" + oracle, image.components)
                exact = tile_component_differences(theirs, want)
                against_ours = tile_component_differences(theirs, ours)
                for (tile, k) in sorted(exact):
                    if reversible_at(tile, k) and exact[(tile, k)] > 0:
                        return "%s_decompress: tile %d component %d is up to %d off the input" % (
                            oracle, tile, k, exact[(tile, k)])
                    if not reversible_at(tile, k) and against_ours[(tile, k)] > 1:
                        return "%s_decompress: tile %d component %d is up to %d off ours" % (
                            oracle, tile, k, against_ours[(tile, k)])
            return None

        results.append((label,) + attempt(case))


def marker_segment(code, body):
    return code.to_bytes(2, "big") + (len(body) + 2).to_bytes(2, "big") + body


def as_steps(exponents_body):
    """A QCD/QCC body of exponents (Sqcd first) rewritten as scalar expounded steps
    with the same exponents and mantissa 0."""
    return bytes([(exponents_body[0] & 0xE0) | 2]) + b"".join(
        (e >> 3 << 11).to_bytes(2, "big") for e in exponents_body[1:])


def rewrite_tile_headers(data, rewrite):
    """The codestream with the marker segments [(code, body)] of each tile-part header
    replaced by rewrite(tile, segments), Psot adjusted (one tile-part per tile, no TLM)."""
    at = 2
    while data[at:at + 2] != b"\xff\x90":
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    out = bytearray(data[:at])
    while data[at:at + 2] == b"\xff\x90":
        sot = data[at + 4:at + 12]
        tile, psot = int.from_bytes(sot[0:2], "big"), int.from_bytes(sot[2:6], "big")
        k, found = at + 12, []
        while data[k:k + 2] != b"\xff\x93":
            length = int.from_bytes(data[k + 2:k + 4], "big")
            found.append((int.from_bytes(data[k:k + 2], "big"), data[k + 4:k + 2 + length]))
            k += 2 + length
        body = b"".join(marker_segment(c, b) for c, b in rewrite(tile, found)) + data[k:at + psot]
        out += marker_segment(0xFF90, sot[0:2] + (len(body) + 12).to_bytes(4, "big") + sot[6:])
        out += body
        at += psot
    return bytes(out + data[at:])


def steps_for_the_main_exponents(data):
    """The main QCD's exponents signalled as steps: a 5/3 codestream with scalar
    quantisation signalled."""
    found, data = segments_of_bytes(data)
    for code, at, body in found:
        if code == 0x5C:
            new = marker_segment(0xFF5C, as_steps(body))
            return data[:at] + new + data[at + 4 + len(body):]
    raise Failure("no QCD")


def tile1_qcd_for_component2(data):
    """Tile 1's QCC of component 2 (exponents) becomes the tile's QCD as steps, and the
    tile's QCD goes to QCCs of components 0 and 1: component 2 of tile 1 stays
    reversible (its COC is in the main header) and takes the tile's QCD, not the main
    header's QCC."""
    def rewrite(tile, found):
        if tile != 1:
            return found
        qcd = [b for c, b in found if c == 0xFF5C][0]
        qcc2 = [b for c, b in found if c == 0xFF5D and b[0] == 2][0]
        return [(0xFF5C, as_steps(qcc2[1:])), (0xFF5D, bytes([0]) + qcd),
                (0xFF5D, bytes([1]) + qcd)]
    return rewrite_tile_headers(data, rewrite)


QUANTISATION_SIGNALLING_CASES = [  # texts, rewrite, reversible components
    (["reversible=yes"], steps_for_the_main_exponents, {0, 1, 2}),
    (["reversible=no", "reversible:C2=yes", "tile_size={32,32}", "guard_bits:T1=2"],
     tile1_qcd_for_component2, {2}),
]


def our_quantisation_signalling(drivers, work, results):
    """Our codestreams with their quantisation signalled otherwise, as other encoders may:
    ours, opj_decompress and grk_decompress decode them alike (reversible components
    exactly, irreversible ones within 1 of ours)."""
    image = selected_images(["rgb8"])[0]
    for texts, rewrite, reversible in QUANTISATION_SIGNALLING_CASES:
        label = "quantisation %s ours,opj,grk %s" % (rewrite.__name__, " ".join(texts))
        stream = os.path.join(work, "q%d.j2c" % len(results))

        def case():
            drivers.encode(our_inputs(work, image), stream, *texts)
            with open(stream, "rb") as f:
                data = rewrite(f.read())
            with open(stream, "wb") as f:
                f.write(data)
            want = expected_of(image)
            drivers.decode(stream, stream)
            ours = decoded(stream, image.components)
            for oracle, decompress in (("ours", None), ("opj", opj_decompress),
                                       ("grk", grk_decompress)):
                got = ours
                if decompress is not None:
                    decompress(stream, stream + "_" + oracle)
                    got = decoded(stream + "_" + oracle, image.components)
                for k in range(image.components):
                    exact = k in reversible
                    difference = first_difference([got[k]], [want[k] if exact else ours[k]],
                                                  0 if exact or oracle == "ours" else 1)
                    if difference:
                        return "%s: component %d: %s" % (oracle, k, difference)
            return None

        results.append((label,) + attempt(case))


def segments(stream):
    """(marker, offset, body) of the main-header marker segments up to the first SOT."""
    with open(stream, "rb") as f:
        return segments_of_bytes(f.read())


def segments_of_bytes(data):
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0x90:
        length = int.from_bytes(data[at + 2:at + 4], "big")
        out.append((data[at + 1], at, data[at + 4:at + 2 + length]))
        at += 2 + length
    return out, data


def layer_ends(data, packets_per_layer, layers):
    """Cumulative bytes at the end of each layer of a one-tile LRCP codestream with SOP
    markers: layer l ends where the SOP of packet l x packets_per_layer starts."""
    ends = []
    for layer in range(1, layers):
        sop = b"\xff\x91\x00\x04" + (layer * packets_per_layer % 65536).to_bytes(2, "big")
        at = data.find(sop)
        if at < 0:
            raise Failure("no SOP of packet %d" % (layer * packets_per_layer))
        ends.append(at)
    return ends + [len(data)]


BYTE_TARGET_CASES = [  # texts, targets, lossy; the slack below each target allowed
    (["tlm_entries=1"], (1500, 4000, 9000), True),
    ([], (1000, 3000, 6000), False),
]
TARGET_SLACK = 0.10


def our_byte_targets(drivers, work, results):
    """bytes=N,N,N: three layers, each ending at most at its target and not far below,
    that opj_dump reports; the layer comment; TLM only when asked."""
    image = Image("natural128", 128, 128, 8, seed=5)
    for texts, targets, lossy in BYTE_TARGET_CASES:
        label = "byte targets %s %s %s" % ("9/7" if lossy else "5/3",
                                           ",".join(map(str, targets)), " ".join(texts))
        stream = os.path.join(work, "t%d.j2c" % len(results))

        def case():
            levels = 5
            our_streams(drivers, work, image, texts + [
                "sop_markers=yes", "progression=LRCP", "levels=%d" % levels,
                "bytes=" + ",".join(map(str, targets))], stream, lossy)
            dump = must(["opj_dump", "-i", stream])
            if "numlayers=%d" % len(targets) not in dump:
                return "opj_dump does not report %d layers" % len(targets)
            found, data = segments(stream)
            comments = [body[2:].decode("latin-1") for marker, _, body in found if marker == 0x64]
            layer_comment = [c for c in comments if c.startswith("jp2codec-layers:")]
            if not layer_comment or len(layer_comment[0].strip().splitlines()) != 1 + len(targets):
                return "no layer comment with %d layers among %r" % (len(targets), comments)
            has_tlm = any(marker == 0x55 for marker, _, _ in found)
            if has_tlm != ("tlm_entries=1" in texts):
                return "TLM %s" % ("written unasked" if has_tlm else "missing")
            ends = layer_ends(data, levels + 1, len(targets))
            for layer, (end, target) in enumerate(zip(ends, targets)):
                if not target * (1 - TARGET_SLACK) <= end <= target:
                    return "layer %d ends at byte %d, target %d (layers end at %s)" % (
                        layer, end, target, ",".join(map(str, ends)))
            opj_decompress(stream, stream + "_opj")
            drivers.decode(stream, stream)
            return first_difference(decoded(stream, 1), decoded(stream + "_opj", 1), 1)

        results.append((label,) + attempt(case))


FILLED_TARGET_CASES = [  # texts on the natural RGB image; the last target is filled
    (["levels=0", "colour_transform=yes", "progression=PCRL", "write_plt=yes",
      "block_modes=bypass"], (30000, 60000, 120000)),
]


def our_filled_targets(drivers, work, results):
    """The last layer filled to its target on a natural image, with large precincts
    whose every threshold step is bigger than the slack left: the codestream ends at
    most at the target and not far below, and opj_decompress reads it alike."""
    image = natural_test_image(None)
    for texts, targets in FILLED_TARGET_CASES:
        label = "filled byte target %s %s" % (",".join(map(str, targets)), " ".join(texts))
        stream = os.path.join(work, "f%d.j2c" % len(results))

        def case():
            our_streams(drivers, work, image, texts + ["bytes=" + ",".join(map(str, targets))],
                        stream, lossy=True)
            size = os.path.getsize(stream)
            if not targets[-1] * (1 - TARGET_SLACK) <= size <= targets[-1]:
                return "the codestream has %d bytes, target %d" % (size, targets[-1])
            opj_decompress(stream, stream + "_opj")
            drivers.decode(stream, stream)
            return first_difference(decoded(stream, 3), decoded(stream + "_opj", 3), 1)

        results.append((label,) + attempt(case))


# ---------------------------------------------------------------- PSNR table

def psnr(got, want, depth):
    error = sum((a - b) ** 2 for g, w in zip(got, want) for a, b in zip(g[4], w[4]))
    count = sum(len(w[4]) for w in want)
    if error == 0:
        return float("inf")
    return 10 * math.log10(((1 << depth) - 1) ** 2 * count / error)


def psnr_table(drivers, work, image_path=None):
    """Our PSNR against OpenJPEG's and Grok's at the byte count opj_compress -r 20 gave,
    on the natural RGB image and on its first component alone."""
    rgb = natural_test_image(image_path)
    grey = Image(rgb.name + "_grey", rgb.width, rgb.height, rgb.depth, rgb.signed,
                 planes=rgb.planes[:1])
    for image in (rgb, grey):
        print_psnr_rows(image, psnr_rows(drivers, work, image))
    return 0


def psnr_rows(drivers, work, image):
    want = expected_of(image)
    rows = []
    source, extra = peer_input(work, image, "opj")
    peer = os.path.join(work, "psnr_opj_%s.j2k" % image.name)
    must(peer_compress("opj", source, extra, ["-I", "-r", "20"], peer))
    size = os.path.getsize(peer)
    opj_decompress(peer, peer)
    rows.append(("opj_compress -I -r 20", size,
                 psnr(decoded(peer, image.components), want, image.depth)))
    grk = os.path.join(work, "psnr_grk_%s.j2k" % image.name)
    ratio = "%.4f" % (image.width * image.height * image.components * image.depth / 8.0 / size)
    source, extra = peer_input(work, image, "grk")
    must(peer_compress("grk", source, extra, ["-I", "-r", ratio], grk))
    opj_decompress(grk, grk)
    rows.append(("grk_compress -I -r %s" % ratio, os.path.getsize(grk),
                 psnr(decoded(grk, image.components), want, image.depth)))
    # Ours with the default steps, and with a finer base step (more bit-planes for the
    # layer to choose from at the same byte count).
    for texts in (["bytes=%d" % size], ["base_step=0.002", "bytes=%d" % size]):
        ours = os.path.join(work, "psnr_ours_%s.j2c" % image.name)
        our_streams(drivers, work, image, texts, ours, lossy=True)
        drivers.decode(ours, ours)
        rows.append(("j2c_encode 9/7 " + " ".join(texts), os.path.getsize(ours),
                     psnr(decoded(ours, image.components), want, image.depth)))
    return rows


def print_psnr_rows(image, rows):
    print("%s, %dx%d, %d component(s) of %d bits" % (image.name, image.width, image.height,
                                                      image.components, image.depth))
    print("  %-38s %10s %9s" % ("encoder", "bytes", "PSNR dB"))
    for label, size, value in rows:
        print("  %-38s %10d %9.2f" % (label, size, value))


def natural_test_image(path):
    """The bundled natural RGB image (conformance reference c1p0_04, 640 x 480), or
    the PGX files given as PATH_k.pgx."""
    here = os.path.dirname(os.path.abspath(__file__))
    base = path or os.path.join(here, "..", "tests", "data", "conformance", "reference",
                                "c1p0_04")
    planes = [read_pgx("%s_%d.pgx" % (base, k)) for k in range(3)]
    width, height, depth, signed, _ = planes[0]
    return Image(os.path.basename(base), width, height, depth, signed, 3,
                 planes=[list(p[4]) for p in planes])


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--only", choices=("peers", "modes", "ours", "psnr"))
    parser.add_argument("--jobs", type=int, default=4,
                        help="modes: codestreams checked at a time (default 4)")
    parser.add_argument("--work", help="folder for the files made (default: a temporary one, "
                                       "removed at the end)")
    parser.add_argument("--image", help="psnr: PGX files PATH_0.pgx .. PATH_2.pgx of an RGB "
                                            "image (default: the bundled natural image)")
    parser.add_argument("--known-open", default="",
                        help="comma-separated label beginnings of cases known to fail")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="jp2interop-")
    os.makedirs(work, exist_ok=True)
    drivers = Drivers(args.bin)
    results = []
    try:
        if args.only == "psnr":
            return psnr_table(drivers, work, args.image)
        if args.only in (None, "peers"):
            peer_round_trips(drivers, work, results)
            peer_lossy(drivers, work, results)
            peer_partial_decodes(drivers, work, results)
            peer_roi(drivers, work, results)
        if args.only in (None, "modes"):
            peer_block_modes(drivers, work, results, args.jobs)
        if args.only in (None, "ours"):
            our_round_trips(drivers, work, results)
            our_lossy(drivers, work, results)
            our_mixed_reversibility(drivers, work, results)
            our_quantisation_signalling(drivers, work, results)
            our_byte_targets(drivers, work, results)
            our_filled_targets(drivers, work, results)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return report(results, [k for k in args.known_open.split(",") if k])


def report(results, known_open):
    passed = open_count = open_passed = 0
    still_open = set()
    for label, ok, out in results:
        known = [k for k in known_open if label.startswith(k)]
        print("%s%s %s%s" % ("(known open) " if known else "", "ok  " if ok else "FAIL", label,
                             (": " + out) if out else ""))
        passed += ok
        open_count += bool(known)
        open_passed += bool(known) and ok
        if known and not ok:
            still_open.update(known)
    print("%d of %d cases passed" % (passed, len(results)))
    if known_open:
        print("%d of them known open (%d of those passed)" % (open_count, open_passed))
        for k in known_open:
            if k not in still_open:
                print("no case starting \"%s\" fails now: take it off the known-open list" % k)
    return 0 if passed - open_passed == len(results) - open_count else 1


if __name__ == "__main__":
    sys.exit(main())
