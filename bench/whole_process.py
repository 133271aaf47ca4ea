#!/usr/bin/env python3
"""Whole-process comparison: open + save of a generated project.json by this
project against CPython's json.load + json.dump(indent=4) on the same file, in
paired, interleaved runs (wall time and peak resident memory of each process),
and the editor opening the largest project as a .vqor until its first page is
drawn.

    bench/whole_process.py [--build build] [--pages 14,69,138] [--rounds 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PY_LOAD_DUMP = (
    "import json, sys\n"
    "with open(sys.argv[1], encoding='utf-8') as f: d = json.load(f)\n"
    "with open(sys.argv[2], 'w', encoding='utf-8') as f: json.dump(d, f, indent=4)\n"
)


def run_rss(cmd, env=None):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err.decode(errors="replace")))
    return wall, usage.ru_maxrss / 1024.0, out.decode()


def editor_env(tmp):
    """The environment for a headless editor whose settings stay in tmp."""
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env["QORV_ALLOW_HEADLESS"] = "1"
    home = os.path.join(tmp, "home")
    os.makedirs(home, exist_ok=True)
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    return env


def figures(text):
    return {k: float(v) for k, v in (item.split("=") for item in text.split())}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", action="store_true", help="keep the generated files")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--pages", default="14,69,138")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--no-editor", action="store_true")
    args = ap.parse_args()
    tool = os.path.join(args.build, "qorsv_open_save")
    if not os.access(tool, os.X_OK):
        sys.exit("missing %s: build first" % tool)

    tmp = tempfile.mkdtemp(prefix="qorsv-whole-")
    try:
        measure(args, tool, tmp)
    finally:
        if not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)


def measure(args, tool, tmp):
    print("CPython %s, %d paired rounds, medians" % (sys.version.split()[0], args.rounds))
    print("%-6s %8s | %9s %9s %8s | %9s %9s %8s | %7s" % (
        "pages", "MB", "ours_s", "ours_MB", "ours/MB", "py_s", "py_MB", "py/MB", "py/ours"))
    largest = None
    for pages in [int(p) for p in args.pages.split(",")]:
        folder = os.path.join(tmp, "p%d" % pages)
        os.makedirs(folder)
        src = os.path.join(folder, "project.json")
        run_rss([tool, "generate", str(pages), src])
        size_mb = os.path.getsize(src) / 1e6
        ours_t, ours_m, py_t, py_m, ratios = [], [], [], [], []
        for r in range(args.rounds):
            # Alternate who goes first, so neither always meets a warm page cache.
            order = ["ours", "py"] if r % 2 == 0 else ["py", "ours"]
            got = {}
            for who in order:
                if who == "ours":
                    got[who] = run_rss([tool, "open-save", src, os.path.join(folder, "ours.json")])
                else:
                    got[who] = run_rss([args.python, "-c", PY_LOAD_DUMP, src, os.path.join(folder, "py.json")])
            ours_t.append(got["ours"][0]); ours_m.append(got["ours"][1])
            py_t.append(got["py"][0]); py_m.append(got["py"][1])
            ratios.append(got["py"][0] / got["ours"][0])
        m = statistics.median
        print("%-6d %8.1f | %9.3f %9.0f %8.2f | %9.3f %9.0f %8.2f | %6.2fx" % (
            pages, size_mb, m(ours_t), m(ours_m), m(ours_m) / size_mb, m(py_t), m(py_m), m(py_m) / size_mb,
            m(ratios)))
        largest = (pages, src, size_mb)

    if args.no_editor or not largest:
        return
    pages, src, size_mb = largest
    archive = os.path.join(tmp, "Big.vqor")
    run_rss([tool, "pack", src, archive])
    editor = os.path.join(args.build, "qorsv_editor_open")
    env = editor_env(tmp)
    walls, rss, first = [], [], []
    for _ in range(args.rounds):
        wall, peak, out = run_rss([editor, archive], env=env)
        walls.append(wall); rss.append(peak); first.append(figures(out)["first_page_ms"] / 1000.0)
    m = statistics.median
    print("editor opening %s (%d pages, %.0f MB project.json): first page drawn %.2f s after start "
          "(process %.2f s), peak RSS %.0f MB" % (os.path.basename(archive), pages, size_mb, m(first), m(walls), m(rss)))


if __name__ == "__main__":
    main()
