#!/usr/bin/env python3
"""Checks every quoted #include of the sources against tools/boundaries.txt.

tools/check_boundaries.py [--root DIR] [--list FILE]: exit 0 when every include is allowed,
1 naming each file and edge that is not (and each file no area claims), 2 on a broken list.
"""
import argparse
import os
import re
import sys

SOURCE_EXT = (".cpp", ".hpp", ".h", ".cc")
SKIP_DIRS = {".git", "node_modules", "assets", "var"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_list(path):
    rules, exceptions, section = {}, set(), "rules"
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line == "[exceptions]":
                section = "exceptions"
                continue
            if section == "exceptions":
                parts = [p.strip() for p in line.split("->")]
                if len(parts) != 2 or not all(parts):
                    sys.exit(f"{path}:{n}: an exception is 'file -> header', got {raw.strip()!r}")
                exceptions.add(tuple(parts))
                continue
            if ":" not in line:
                sys.exit(f"{path}:{n}: a rule is 'area: areas...', got {raw.strip()!r}")
            area, deps = line.split(":", 1)
            area = area.strip()
            if area in rules:
                sys.exit(f"{path}:{n}: area {area} is listed twice")
            rules[area] = deps.split()
    return rules, exceptions


def area_of(path, areas):
    best = None
    for a in areas:
        if (path == a or path.startswith(a + "/")) and (best is None or len(a) > len(best)):
            best = a
    return best


def allowed(src_area, dst, rules, areas):
    dst_area = area_of(dst, areas)
    if dst_area is None:
        return True, None  # not a project header (a generated or third-party one)
    if dst_area == src_area:
        return True, dst_area
    own = [src_area]
    if src_area.endswith("/tests"):
        own.append(src_area[: -len("/tests")])
    for a in own:
        if a == dst_area:
            return True, dst_area
        for dep in rules.get(a, []):
            if dep.endswith("*"):
                if dst_area.startswith(dep[:-1]):
                    return True, dst_area
            elif dst_area == dep or dst_area.startswith(dep + "/") or dst.startswith(dep + "/"):
                return True, dst_area
    return False, dst_area


def sources(root):
    top = {"engine", "client", "backend", "walletd", "velmora", "common", "tests", "bench", "fuzz", "tools"}
    for name in sorted(os.listdir(root)):
        if name not in top:
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, name)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.dirname(here))
    ap.add_argument("--list", default=os.path.join(here, "boundaries.txt"))
    args = ap.parse_args()
    rules, exceptions = read_list(args.list)
    areas = set(rules)
    # `<area>/tests` folders are areas of their own even when the list names no rule for them.
    for a in list(rules):
        areas.add(a + "/tests")
    bad, unclaimed, used = [], [], set()
    checked = 0
    for src in sources(args.root):
        src_area = area_of(src, areas)
        if src_area is None:
            unclaimed.append(src)
            continue
        with open(os.path.join(args.root, src), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                dst = m.group(1)
                if "/" not in dst:
                    dst = os.path.dirname(src) + "/" + dst  # beside the including file
                checked += 1
                ok, dst_area = allowed(src_area, dst, rules, areas)
                if ok:
                    continue
                if (src, dst) in exceptions:
                    used.add((src, dst))
                    continue
                bad.append(f"{src}:{n}: includes {dst}: {src_area} -> {dst_area} is not allowed")
    for src in unclaimed:
        print(f"{src}: no area of {os.path.relpath(args.list, args.root)} claims this file", file=sys.stderr)
    for b in bad:
        print(b, file=sys.stderr)
    for src, dst in sorted(exceptions - used):
        print(f"note: the exception {src} -> {dst} no longer occurs; remove it from the list")
    if bad or unclaimed:
        print(f"boundary check: {len(bad)} includes not allowed, {len(unclaimed)} files in no area "
              f"(see {os.path.relpath(args.list, args.root)})", file=sys.stderr)
        return 1
    print(f"boundary check: {checked} includes checked, all allowed ({len(used)} listed exceptions)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
