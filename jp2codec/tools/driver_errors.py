#!/usr/bin/env python3
"""Bad input to j2c_decode: each case must end the run with a clear message on stderr
("j2c_decode: ..."), a nonzero exit status, no image written, and no sanitizer report.

  driver_errors.py --driver PATH/j2c_decode --error-status N [--runner CMD] [--host-drive Z:]

--error-status is the status of an error the codec reports: 1 natively (the driver's
sink throws and main() returns 1), 255 for a Windows driver (the codec ends the process
with exit code -1, of which the host sees the low 8 bits). Errors the driver finds
itself always give 1. The runs are strict about leaks: a codestream state that is still
allocated at exit is reported even if a stale copy of its pointer lies on the stack.
Prints one line per case and ends with "N of M cases as expected"."""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CODESTREAM = os.path.join(HERE, "..", "tests", "data", "conformance", "codestreams", "p0_01.j2k")

# (case, input bytes from the intact codestream (None: no file at all), who reports it,
#  words the message must hold)
CASES = [
    ("SOC and the start of SIZ only", lambda good: good[:10], "codec", "jp2codec error: "),
    ("main header cut after SIZ and COD", lambda good: good[:60], "codec", "jp2codec error: "),
    ("no SOC marker", lambda good: b"not a codestream", "codec", "SOC"),
    # Found while the first tile is read, after the outputs were created.
    ("tile-part of a tile beyond the last", lambda good: good.replace(
        b"\xff\x90\x00\x0a\x00\x00", b"\xff\x90\x00\x0a\xff\xf0", 1), "codec", "jp2codec error: "),
    ("missing file", None, "driver", "cannot be opened"),
]

LEAK_STRICT = "use_stacks=0:use_registers=0:use_tls=0"


def driver_path(args, path):
    return args.host_drive + os.path.abspath(path) if args.host_drive else os.path.abspath(path)


def run_case(args, work, index, make_input, reporter, words):
    """Returns "" when the case went as expected, else what went wrong."""
    codestream = os.path.join(work, "case%d.j2k" % index)
    out_base = os.path.join(work, "case%d_out" % index)
    if make_input is not None:
        with open(CODESTREAM, "rb") as f:
            good = f.read()
        with open(codestream, "wb") as f:
            f.write(make_input(good))
    env = dict(os.environ)
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS", ""), LEAK_STRICT]))
    command = shlex.split(args.runner) + [args.driver, driver_path(args, codestream),
                                          driver_path(args, out_base)]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, timeout=300)
    errors = result.stderr.decode("utf-8", "replace")
    lines = errors.strip().splitlines()
    expected_status = args.error_status if reporter == "codec" else 1
    problems = []
    if result.returncode != expected_status:
        problems.append("exit status %d, %d expected" % (result.returncode, expected_status))
    if "Sanitizer" in errors:
        problems.append("sanitizer report")
    elif not lines or not lines[-1].startswith("j2c_decode: ") or words not in lines[-1]:
        problems.append("message %r lacks %r" % (lines[-1:] or "", words))
    if os.path.exists(out_base + "_0.pgx"):
        problems.append("an image was written")
    return "; ".join(problems) + ("\n" + errors if problems else "")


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
    passed = 0
    for index, (case, make_input, reporter, words) in enumerate(CASES):
        problem = run_case(args, work, index, make_input, reporter, words)
        passed += not problem
        print("%-36s %s" % (case + ":", "ok" if not problem else "FAIL " + problem))
    print("%d of %d cases as expected" % (passed, len(CASES)))
    return 0 if passed == len(CASES) else 1


if __name__ == "__main__":
    sys.exit(main())
