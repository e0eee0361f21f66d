#!/usr/bin/env python3
"""Bad input to j2c_decode: each case must end the run with a clear message on stderr
("j2c_decode: ..."), a nonzero exit status, no image written, and no sanitizer report.
The same holds for an output that cannot be written (a full disk, natively only: the
output names lead to /dev/full), and every file written before the failure is gone.

  driver_errors.py --driver PATH/j2c_decode --error-status N [--runner CMD] [--host-drive Z:]

--error-status is the status of an error the codec reports: 1 when the driver's sink
throws and main() returns 1 (natively, and through jp2codec.dll), 255 for a sink that
does not throw (the codec ends the process with exit code -1, of which the host sees
the low 8 bits). Errors the driver finds itself always give 1. The runs are strict about leaks: a codestream state that is still
allocated at exit is reported even if a stale copy of its pointer lies on the stack.
Prints one line per case and ends with "N of M cases as expected"."""
import argparse
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CODESTREAMS = os.path.join(HERE, "..", "tests", "data", "conformance", "codestreams")
CODESTREAM = os.path.join(CODESTREAMS, "p0_01.j2k")


def main_header(width, height, tile_width, tile_height, components, depth=8):
    """A main header alone (SOC, SIZ, COD, QCD, EOC) of unsigned components."""
    def segment(code, body):
        return struct.pack(">HH", code, len(body) + 2) + body
    siz = (struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, tile_width, tile_height, 0, 0,
                       components) + bytes([depth - 1, 1, 1]) * components)
    cod = bytes([0, 0, 0, 1, 0, 5, 4, 4, 0, 1])
    qcd = bytes([0x40] + [8 << 3] * 16)
    return (b"\xff\x4f" + segment(0xFF51, siz) + segment(0xFF52, cod) + segment(0xFF5C, qcd)
            + b"\xff\xd9")


def wide_image_header(_):
    """33,555,072 x 480 samples in three components: 48 G samples in one row of 52,430
    tiles."""
    return main_header(33555072, 480, 640, 480, 3)


def overflowing_header(_):
    """16384 components of (2^31 - 1)^2 samples each: more than 64 bits count."""
    return main_header(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 16384)


def deep_component_header(_):
    """One 38-bit component, the deepest a codestream can hold, of 16 x 16 samples."""
    return main_header(16, 16, 16, 16, 1, depth=38)


def damaged_block_data(_):
    """p0_11 with one byte of its code-block data changed: strict mode finds the damage
    while a code-block is lent out of the codestream."""
    damaged = bytearray(open(os.path.join(CODESTREAMS, "p0_11.j2k"), "rb").read())
    damaged[219] ^= 0x5A
    return bytes(damaged)


# (case, input bytes from the intact codestream (None: no file at all), who reports it,
#  words the message must hold[, driver arguments])
CASES = [
    ("SOC and the start of SIZ only", lambda good: good[:10], "codec", "jp2codec error: "),
    ("main header cut after SIZ and COD", lambda good: good[:60], "codec", "jp2codec error: "),
    ("no SOC marker", lambda good: b"not a codestream", "codec", "SOC"),
    # Found while the first tile is read, after the outputs were created.
    ("tile-part of a tile beyond the last", lambda good: good.replace(
        b"\xff\x90\x00\x0a\x00\x00", b"\xff\x90\x00\x0a\xff\xf0", 1), "codec", "jp2codec error: "),
    ("damaged code-block data in strict mode", damaged_block_data, "codec",
     "The coded data of a code-block are corrupt.", ("mode=strict",)),
    ("missing file", None, "driver", "cannot be opened"),
    # Refused before any file is made, whatever the output kind.
    ("48 G samples declared", wide_image_header, "driver", "sample limit of 4294967296"),
    ("48 G samples declared, PPM", wide_image_header, "driver", "sample limit", (), ".ppm"),
    ("more samples than max_samples", lambda good: good, "driver",
     "sample limit of 100 (max_samples=N", ("max_samples=100",)),
    # Refused before any file is made: a PGX sample has 32 bits.
    ("38-bit component, PGX", deep_component_header, "driver",
     "a PGX file cannot hold component 0 of 38 bits (at most 32)"),
    ("more samples than 64 bits count", overflowing_header, "driver",
     "over 9223372036854775807 samples, more than the sample limit"),
    # p0_01 has 128 x 128 samples.
    ("one sample more than max_samples", lambda good: good, "driver",
     "16384 samples, more than the sample limit of 16383", ("max_samples=16383",)),
    ("max_samples=0", lambda good: good, "driver", 'unknown argument "max_samples=0"',
     ("max_samples=0",)),
    ("max_samples beyond 64 bits", lambda good: good, "driver", "unknown argument",
     ("max_samples=99999999999999999999",)),
    ("max_samples with a unit", lambda good: good, "driver", "unknown argument",
     ("max_samples=4G",)),
]

# (case, codestream, output kind, the outputs that lead to /dev/full): the write fails,
# the run says so, and every output file is removed. p0_14 has three components of
# 49 x 49 samples (the failure shows when the files are closed), p1_04 one of 1024 x
# 1024 in 8 x 8 tiles (it shows while tiles are being decoded).
FULL_DISK_CASES = [
    ("PGX output on a full disk", "p0_14", "", ["_0.pgx"]),
    ("PPM output on a full disk", "p0_14", ".ppm", [".ppm"]),
    ("PGX output, the last file on a full disk", "p0_14", "", ["_2.pgx"]),
    ("PGM output on a full disk, mid-decode", "p1_04", ".pgm", [".pgm"]),
    ("PGX output on a full disk, mid-decode", "p1_04", "", ["_0.pgx"]),
]


LEAK_STRICT = "use_stacks=0:use_registers=0:use_tls=0"


def driver_path(args, path):
    return args.host_drive + os.path.abspath(path) if args.host_drive else os.path.abspath(path)


def failure_problems(status, errors, expected_status, words):
    """What is wrong with how a run failed: its exit status, a sanitizer report, or a
    last line on stderr that is not the driver's message holding words."""
    lines = errors.strip().splitlines()
    problems = []
    if status != expected_status:
        problems.append("exit status %d, %d expected" % (status, expected_status))
    if "Sanitizer" in errors:
        problems.append("sanitizer report")
    elif not lines or not lines[-1].startswith("j2c_decode: ") or words not in lines[-1]:
        problems.append("message %r lacks %r" % (lines[-1:] or "", words))
    return problems


def run_case(args, work, index, make_input, reporter, words, arguments=(), suffix=""):
    """Returns "" when the case went as expected, else what went wrong."""
    codestream = os.path.join(work, "case%d.j2k" % index)
    out_base = os.path.join(work, "case%d_out" % index)
    output = out_base + suffix
    if make_input is not None:
        with open(CODESTREAM, "rb") as f:
            good = f.read()
        with open(codestream, "wb") as f:
            f.write(make_input(good))
    env = dict(os.environ)
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS", ""), LEAK_STRICT]))
    command = shlex.split(args.runner) + [args.driver, driver_path(args, codestream),
                                          driver_path(args, output)] + list(arguments)
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, timeout=300)
    errors = result.stderr.decode("utf-8", "replace")
    problems = failure_problems(result.returncode, errors,
                                args.error_status if reporter == "codec" else 1, words)
    if os.path.exists(out_base + "_0.pgx") or (suffix and os.path.exists(output)):
        problems.append("an image was written")
    return "; ".join(problems) + ("\n" + errors if problems else "")


def run_full_disk_case(args, work, index, codestream, suffix, full_outputs):
    """The outputs named in full_outputs are links to /dev/full: the decode must fail
    with "cannot be written" and leave no output (nor link) behind."""
    out_base = os.path.join(work, "full%d_out" % index)
    for name in full_outputs:
        os.symlink("/dev/full", out_base + name)
    command = [args.driver, os.path.join(CODESTREAMS, codestream + ".j2k"), out_base + suffix]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    errors = result.stderr.decode("utf-8", "replace")
    problems = failure_problems(result.returncode, errors, 1, "cannot be written")
    left = sorted(name for name in os.listdir(work) if name.startswith(os.path.basename(out_base)))
    if left:
        problems.append("files left behind: %s" % ", ".join(left))
    return "; ".join(problems) + ("\n" + errors if problems else "")


def run_all(args, work):
    """Runs every case in work; returns (cases as expected, cases run)."""
    passed = total = 0
    for index, (case, make_input, reporter, words, *rest) in enumerate(CASES):
        problem = run_case(args, work, index, make_input, reporter, words, *rest)
        passed += not problem
        total += 1
        print("%-36s %s" % (case + ":", "ok" if not problem else "FAIL " + problem))
    # /dev/full is a device of the host: a Windows driver under a runner cannot be led there.
    if not args.runner and os.path.exists("/dev/full"):
        for index, (case, codestream, suffix, full_outputs) in enumerate(FULL_DISK_CASES):
            problem = run_full_disk_case(args, work, index, codestream, suffix, full_outputs)
            passed += not problem
            total += 1
            print("%-36s %s" % (case + ":", "ok" if not problem else "FAIL " + problem))
    return passed, total


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="path of j2c_decode")
    parser.add_argument("--error-status", type=int, required=True,
                        help="exit status of an error the codec reports")
    parser.add_argument("--runner", default="", help="command in front of the driver (wine)")
    parser.add_argument("--host-drive", default="",
                        help="Windows drive of the host's root folder for the driver's file names (Z:)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="jp2driver-errors-")
    try:
        passed, total = run_all(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d cases as expected" % (passed, total))
    return 0 if passed == total else 1


if __name__ == "__main__":
    sys.exit(main())
