#!/usr/bin/env python3
"""Adds up the results of every suite: GoogleTest cases where a suite wrote its XML,
otherwise the suite itself as one case. Prints one line per suite and the total."""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    root = ET.parse(path).getroot()
    tests = int(root.get("tests", 0)) - int(root.get("disabled", 0))
    failed = int(root.get("failures", 0)) + int(root.get("errors", 0))
    skipped = sum(1 for c in root.iter("testcase") if c.find("skipped") is not None)
    return tests - failed - skipped, failed


def main(reports):
    total_pass = total_fail = 0
    for report in reports:
        kind, build_dir = report.split("=", 1)
        junit = os.path.join(build_dir, "ctest-junit.xml")
        if not os.path.exists(junit):
            print(f"[{kind}] no test results")
            total_fail += 1
            continue
        for case in ET.parse(junit).getroot().iter("testcase"):
            name = case.get("name")
            suite_ok = case.get("status") == "run" and case.find("failure") is None
            xml = os.path.join(build_dir, "test-results", name + ".xml")
            passed, failed = (1, 0) if suite_ok else (0, 1)
            if os.path.exists(xml):
                try:
                    passed, failed = gtest_counts(xml)
                    if not suite_ok and failed == 0:
                        failed = 1  # the process failed after its cases passed
                except ET.ParseError:
                    passed, failed = 0, 1
            print(f"[{kind}] {name}: {passed} passed, {failed} failed")
            total_pass += passed
            total_fail += failed
    print(f"{total_pass} passed, {total_fail} failed")
    return 1 if total_fail else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
