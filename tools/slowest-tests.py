#!/usr/bin/env python3
"""Prints the slowest tests of a ctest run from its JUnit file (ctest --output-junit), failed
ones marked, so the next slow test is seen at once. Usage: slowest-tests.py FILE [COUNT]"""
import sys
import xml.etree.ElementTree as ET

path = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
try:
    cases = ET.parse(path).getroot().iter("testcase")
except (OSError, ET.ParseError) as e:
    print(f"slowest tests: cannot read {path}: {e}")
    sys.exit(0)
rows = []
for c in cases:
    status = c.get("status", "run")
    if c.find("failure") is not None or c.find("error") is not None or status == "fail":
        status = "FAILED"
    elif c.find("skipped") is not None or status in ("notrun", "disabled"):
        status = "skipped"
    else:
        status = ""
    rows.append((float(c.get("time") or 0), c.get("name", "?"), status))
rows.sort(reverse=True)
print(f"The {min(count, len(rows))} slowest of {len(rows)} tests:")
for secs, name, status in rows[:count]:
    print(f"  {secs:8.2f} s  {name}{'  ' + status if status else ''}")
