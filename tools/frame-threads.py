#!/usr/bin/env python3
"""Processor time per steady headless frame of the real executable, per thread, and its kernel share.

    python3 tools/frame-threads.py [BUILD_DIR] [--n1 300] [--n2 12300] [--runs 3] [--exe PROGRAM] [--game DIR]

Runs build/bin/GameEngine headless on a copy of build/sample-data with a boot script that opens
the sample scene and never quits, once ending after N1 frames and once after N2. The process's
user and system time (wait4) and each thread's (the last reading of /proc/PID/task/*/stat,
schedstat and status before it ends: user, system and on-processor time, context switches) at N1 are taken from those at N2, so start-up and shut-down cancel; what is left is
divided by N2 - N1. Threads of one name are added together. The median of the runs is printed.
--game runs a copy of another game folder with its own boot script instead (one that never quits,
such as the grown games scripts/scale-bench.sh leaves with SCALE_KEEP=1).
"""
import argparse
import errno
import re
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BOOT = """local say = rawget(_G, "Print") or function() end
agentsSetUp = 0
function OnSetupAgent(agent) agentsSetUp = agentsSetUp + 1 end
function sample() say("Sample game: scene open, " .. agentsSetUp .. " agent(s) set up") end
local open = rawget(_G, "SceneOpen")
if open then open("sample") end
"""

TICK = os.sysconf("SC_CLK_TCK")


def group_name(name):
    # Job workers ("JobSched3e") are counted together: which of them run changes from run to run.
    return re.sub(r"\d+[a-z]?$", "*", name) if name.startswith("JobSched") else name


def read_threads(pid, seen):
    """Updates seen[tid] = (name, user_s, sys_s, cpu_s, switches); ended threads keep their last reading."""
    base = f"/proc/{pid}/task"
    try:
        tids = os.listdir(base)
    except OSError:
        return
    for tid in tids:
        try:
            with open(f"{base}/{tid}/stat") as f:
                text = f.read()
            with open(f"{base}/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            switches = 0
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if "ctxt_switches:" in line:
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        # fields[0] is the state (field 3): utime and stime are fields 14 and 15.
        seen[tid] = (group_name(name), int(fields[11]) / TICK, int(fields[12]) / TICK, cpu, switches)


def fail(message):
    """Ends the run with one line that names the file and what is wrong with it."""
    sys.exit(f"frame-threads.py: {message}")


def folder_problem(path):
    """Why the folder cannot be read, or None."""
    try:
        os.listdir(path)
    except OSError as e:
        return e.strerror
    return None


def run(exe, shown, game, home, frames):
    env = dict(os.environ, HOME=home, ENGINE_HEADLESS="1", KR_AUDIO_OUTPUT="null",
               ENGINE_FRAME_LIMIT=str(frames), ENGINE_GAME_DATA=game, SDL_AUDIODRIVER="dummy")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    try:
        proc = subprocess.Popen([exe], cwd=game, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as e:
        fail(f"cannot run {shown}: {e.strerror}")
    seen = {}
    while True:
        read_threads(proc.pid, seen)
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        time.sleep(0.005)
    if os.WIFSIGNALED(status):
        fail(f"{shown} ended by signal {os.WTERMSIG(status)} (a run of {frames} frame(s))")
    if os.WEXITSTATUS(status) != 0:
        fail(f"{shown} ended with exit code {os.WEXITSTATUS(status)} (a run of {frames} frame(s))")
    threads = {}
    for name, *values in seen.values():
        threads[name] = tuple(a + b for a, b in zip(threads.get(name, (0, 0, 0, 0)), values))
    return usage.ru_utime, usage.ru_stime, threads


def main():
    parser = argparse.ArgumentParser(description="Processor time per steady headless frame, per thread.")
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--n1", type=int, default=300)
    # The kernel counts each thread's time in 10 ms ticks: 12,000 frames make them a fine measure.
    parser.add_argument("--n2", type=int, default=12300)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--exe", help="the program to run (default: BUILD_DIR/bin/GameEngine)")
    parser.add_argument("--game", help="a game folder to run as it is "
                                       "(default: the sample with a boot that opens its scene)")
    a = parser.parse_args()
    if a.n1 < 1:
        parser.error(f"--n1 {a.n1}: the first run needs at least one frame")
    if a.n2 <= a.n1:
        parser.error(f"--n2 {a.n2}: the second run needs more frames than --n1 ({a.n1})")
    if a.runs < 1:
        parser.error(f"--runs {a.runs}: at least one run")
    for given, what in ((a.exe, "--exe"), (a.game, "--game")):
        if given is not None and not os.path.exists(given):
            parser.error(f"{what} {given}: no such file or folder")
    # Files are named as they were given.
    exe = a.exe if a.exe else os.path.join(a.build, "bin", "GameEngine")
    sample = a.game if a.game else os.path.join(a.build, "sample-data")
    encipher = os.path.join(a.build, "tools", "ScriptEncipher")
    problem = folder_problem(sample)
    if problem:
        fail(f"cannot read {sample}: {problem}")
    if not a.game and not os.path.isfile(encipher):
        fail(f"cannot run {encipher}: {os.strerror(errno.ENOENT)}")
    work = tempfile.mkdtemp()
    try:
        game = os.path.join(work, "game")
        try:
            shutil.copytree(sample, game)
        except (OSError, shutil.Error) as e:
            fail(f"cannot copy {sample}: {e}")
        if not a.game:
            with open(os.path.join(work, "boot.lua"), "w") as f:
                f.write(BOOT)
            done = subprocess.run([encipher, os.path.join(work, "boot.lua"), os.path.join(game, "_boot.lua")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                said = " ".join(done.stderr.split("\n")).strip()
                fail(f"{encipher} ended with exit code {done.returncode}: {said}")
        # Run from the game's copy: the program is named from here.
        program = os.path.abspath(exe)
        home = os.path.join(work, "home")
        frames = a.n2 - a.n1
        shares, per_frame, per_thread = [], [], {}
        for _ in range(a.runs):
            u1, s1, t1 = run(program, exe, game, home, a.n1)
            u2, s2, t2 = run(program, exe, game, home, a.n2)
            du, ds = max(u2 - u1, 0.0), max(s2 - s1, 0.0)
            shares.append(ds / (du + ds) if du + ds > 0 else 0.0)
            per_frame.append((du + ds) / frames * 1e6)
            for name in set(t1) | set(t2):
                b = t1.get(name, (0, 0, 0, 0))
                e = t2.get(name, (0, 0, 0, 0))
                per_thread.setdefault(name, []).append(
                    ((e[0] - b[0]) / frames * 1e6, (e[1] - b[1]) / frames * 1e6, (e[2] - b[2]) / frames * 1e6,
                     (e[3] - b[3]) / frames))
        print(f"steady headless frames {a.n1}..{a.n2}, median of {a.runs} runs")
        print(f"kernel share of the process: {statistics.median(shares) * 100:.1f}%  (runs: "
              + ", ".join(f"{x * 100:.1f}%" for x in shares) + ")")
        print(f"processor time per frame, all threads: {statistics.median(per_frame):.1f} us")
        print(f"{'thread':<18}{'on-cpu us/frame':>16}{'user us/frame':>14}{'system us/frame':>16}"
              f"{'switches/frame':>15}")
        rows = sorted(per_thread.items(), key=lambda kv: -statistics.median(v[2] for v in kv[1]))
        for name, values in rows:
            u, s, c, w = (statistics.median(v[i] for v in values) for i in range(4))
            if abs(c) >= 0.05 or abs(w) >= 0.005:
                print(f"{name:<18}{c:>16.1f}{u:>14.1f}{s:>16.1f}{w:>15.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except OSError as e:
        fail(f"{e.filename}: {e.strerror}" if e.filename else str(e))
