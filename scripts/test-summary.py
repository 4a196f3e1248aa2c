#!/usr/bin/env python3
"""Sorts the suites of one ctest run (its --output-junit file) into passed,
failed and skipped, one line each: "<result> <suite> [why]".

A suite is one ctest test (one GoogleTest program, or one script). It passed
only when it ran to the end, succeeded and skipped nothing; a program that
skipped any of its cases (GTEST_SKIP, "[  SKIPPED ]") is skipped as a whole,
and the skipped cases are named. A failure anywhere in it makes it failed,
skips or not. ctest's own skip (SKIP_RETURN_CODE) is a skip; a test ctest
could not start (its program was not built) is a failure.
"""
import re
import sys
import xml.etree.ElementTree as ET

SKIPPED_CASE = re.compile(r"^\[  SKIPPED \] ([^\s.]+\.\S+)", re.M)
RUN_CASE = re.compile(r"^\[ RUN      \] (\S+)$")
DISABLED = re.compile(r"YOU HAVE (\d+) DISABLED TESTS?")


def skip_reasons(output):
    """Case name -> the first line of the message GTEST_SKIP gave."""
    reasons, case, after_marker = {}, None, False
    for line in output.splitlines():
        m = RUN_CASE.match(line)
        if m:
            case, after_marker = m.group(1), False
        elif case and line.endswith(": Skipped"):
            after_marker = True
        elif case and after_marker and line.strip():
            reasons.setdefault(case, line.strip())
            after_marker = False
    return reasons


def classify(case):
    name = case.get("name")
    status = case.get("status")
    out = case.findtext("system-out") or ""
    if status == "fail":
        return "failed", name, ""
    if status == "notrun":
        skipped = case.find("skipped")
        message = skipped.get("message", "") if skipped is not None else ""
        if message.startswith("SKIP_REGULAR_EXPRESSION") and "[  FAILED  ]" in out:
            # ctest lets such a match win over the exit status: a failed case still fails.
            return "failed", name, "a case failed"
        if message.startswith("SKIP_RETURN_CODE") or message.startswith("SKIP_REGULAR_EXPRESSION"):
            return "skipped", name, out.strip().splitlines()[-1] if out.strip() else message
        if "find executable" in message:
            return "failed", name, "not built: ctest could not find its program"
        return "failed", name, "not run: " + (message or "ctest did not start it")
    if status == "disabled":
        return "skipped", name, "disabled in CMake"
    if status != "run":
        return "failed", name, "unknown ctest status " + str(status)
    cases = sorted(set(SKIPPED_CASE.findall(out)))
    disabled = DISABLED.search(out)
    if cases or disabled:
        reasons = skip_reasons(out)
        parts = [c + (": " + reasons[c] if c in reasons else "") for c in cases]
        if disabled:
            parts.append(disabled.group(1) + " disabled case(s)")
        return "skipped", name, "; ".join(parts)
    return "passed", name, ""


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        print("failed ctest no readable results (" + str(e) + ")")
        return 1
    cases = root.iter("testcase")
    count = 0
    for case in cases:
        result, name, why = classify(case)
        print(" ".join(x for x in (result, name, why) if x))
        count += 1
    if count == 0:
        print("failed ctest found no tests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
