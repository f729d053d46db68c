#!/usr/bin/env python3
"""Line coverage of the engine after a --coverage test run: a line per area (Engine/GameEngine/<area>,
its rooms, and each host layer) on standard output, and the lines no test ran, file by file, in
<out>/uncovered.txt ("path: 12-15, 40, ...", the files with most such lines first).
Usage: coverage-report.py ROOT BUILD_DIR OUT_DIR"""
import json, os, subprocess, sys
from collections import defaultdict

if len(sys.argv) != 4:
    sys.exit(__doc__)
root, build, out = (os.path.abspath(a) for a in sys.argv[1:])
os.makedirs(out, exist_ok=True)
data = os.path.join(out, "coverage.json")
subprocess.run(["gcovr", "-r", root, "--object-directory", build, "--filter", os.path.join(root, "Engine") + "/",
                "-j", str(os.cpu_count() or 2), "--gcov-ignore-parse-errors", "--json", "-o", data], check=True)
files = json.load(open(data))["files"]

rooms = {"render", "sound"}
def area(path):
    parts = path.split("/")
    if parts[:2] == ["Engine", "GameEngine"]:
        if len(parts) == 3:
            return "GameEngine (executable)"
        name = parts[2]
        if name in rooms and len(parts) > 4:
            name += "/" + parts[3]
        return name
    if parts[:2] == ["Engine", "Host"] and len(parts) > 3:
        return "Host/" + parts[2]
    return "/".join(parts[:2])

def ranges(numbers):
    out, start, prev = [], None, None
    for n in numbers:
        if start is None:
            start = prev = n
        elif n == prev + 1:
            prev = n
        else:
            out.append(f"{start}" if start == prev else f"{start}-{prev}")
            start = prev = n
    if start is not None:
        out.append(f"{start}" if start == prev else f"{start}-{prev}")
    return ", ".join(out)

totals = defaultdict(lambda: [0, 0])
missing = []
for f in files:
    path = os.path.relpath(os.path.join(root, f["file"]), root) if not os.path.isabs(f["file"]) else os.path.relpath(f["file"], root)
    lines = [l for l in f.get("lines", []) if not l.get("gcovr/noncode") and not l.get("gcovr/excluded")]
    counts = defaultdict(int)
    for l in lines:
        counts[l["line_number"]] += l.get("count", 0)
    run = sum(1 for c in counts.values() if c > 0)
    t = totals[area(path)]
    t[0] += run
    t[1] += len(counts)
    unrun = sorted(n for n, c in counts.items() if c == 0)
    if unrun:
        missing.append((len(unrun), path, unrun))

all_run = sum(t[0] for t in totals.values())
all_lines = sum(t[1] for t in totals.values())
print(f"{'area':<28} {'lines':>8} {'run':>8} {'coverage':>9}")
for name in sorted(totals):
    run, count = totals[name]
    print(f"{name:<28} {count:>8} {run:>8} {100.0 * run / max(count, 1):>8.1f}%")
print(f"{'all':<28} {all_lines:>8} {all_run:>8} {100.0 * all_run / max(all_lines, 1):>8.1f}%")
with open(os.path.join(out, "uncovered.txt"), "w") as u:
    for n, path, unrun in sorted(missing, key=lambda m: (-m[0], m[1])):
        u.write(f"{path}: {ranges(unrun)}\n")
print(f"lines no test runs, by file: {os.path.relpath(os.path.join(out, 'uncovered.txt'), root)}")
