#!/usr/bin/env python3
"""Example validator for kestrov: checks a limit file given as the first argument.

A valid limit file has one "name: number" entry per non-empty line, names each limit once,
and sets every limit in REQUIRED. Lines starting with "#" are comments. The complaint goes to
standard error and the exit status 1 rejects the file; exit status 0 accepts it.
"""

import re
import sys

REQUIRED = ("max_connections", "max_requests_per_minute", "max_upload_mb")
ENTRY = re.compile(r"^([a-z][a-z0-9_]*):\s*(\d+)$")


def problems(text):
    seen = set()
    for number, line in enumerate(text.splitlines(), start=1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        match = ENTRY.match(line)
        if not match:
            yield f"line {number}: expected 'name: number', got {line!r}"
            continue
        name = match.group(1)
        if name in seen:
            yield f"line {number}: '{name}' is set twice"
        seen.add(name)
    for name in REQUIRED:
        if name not in seen:
            yield f"missing required limit '{name}'"


def main():
    if len(sys.argv) != 2:
        print("usage: validator.py <limit file content>", file=sys.stderr)
        return 2
    found = list(problems(sys.argv[1]))
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
