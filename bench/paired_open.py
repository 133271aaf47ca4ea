#!/usr/bin/env python3
"""Paired, interleaved whole-process runs of the open path, for comparing two
builds on a shared machine: the editor opening a .vqor until its first page is
drawn (against `unzip -p` of its project.json and against another build),
open + save of a project.json (wall time, page faults, peak RSS and the most
memory seen backed by huge pages), and Save of a project opened from an archive
over that archive (the save's own time and the process's; by default what the
open left for the disk is written before the save starts).

    bench/paired_open.py --base build-base [--build build] [--pages 14,69,138]
                         [--save-pages 200,300,400] [--archive-save-pages 200]
                         [--save-right-after-open]
                         [--rounds 9] [--cpus 0,1]

Run it once pinned (--cpus 0,1) and once on all cores; the load is printed
with the figures, and the ratios are the medians of each round's own ratio.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_process import editor_env  # noqa: E402


def run(cmd, env=None, cpus=None):
    """(wall s, peak RSS MB, minor faults, max AnonHugePages MB, stdout)."""
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    huge = [0]
    stop = threading.Event()

    def sample():
        path = "/proc/%d/smaps_rollup" % p.pid
        while not stop.is_set():
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("AnonHugePages:"):
                            huge[0] = max(huge[0], int(line.split()[1]))
            except OSError:
                pass
            stop.wait(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    stop.set()
    sampler.join()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return wall, usage.ru_maxrss / 1024.0, usage.ru_minflt, huge[0] / 1024.0, out.decode()


def figure_s(out, key):
    for item in out.split():
        k, _, v = item.partition("=")
        if k == key:
            return float(v) / 1000.0
    return None


def load():
    return open("/proc/loadavg").read().split()[0]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--base", required=True, help="build folder to compare with")
    ap.add_argument("--pages", default="14,69,138", help="editor opens (pages of the generated project)")
    ap.add_argument("--save-pages", default="200,300,400", help="open + save runs")
    ap.add_argument("--archive-save-pages", default="", help="Save over an archive runs")
    ap.add_argument("--save-right-after-open", action="store_true",
                    help="the save's flush also meets what the open left for the disk")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--cpus", default=None, help="taskset CPU list, e.g. 0,1")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="qorsv-paired-")
    try:
        measure(args, tmp)
    finally:
        if not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)


def measure(args, tmp):
    ours_tool = os.path.join(args.build, "qorsv_open_save")
    base_tool = os.path.join(args.base, "qorsv_open_save")
    m = statistics.median
    env = editor_env(tmp)
    print("cpus %s, %d paired rounds, medians; load %s" % (args.cpus or "all", args.rounds, load()))

    def generated(pages):
        folder = os.path.join(tmp, "p%d" % pages)
        src = os.path.join(folder, "project.json")
        if not os.path.exists(src):
            os.makedirs(folder)
            run([base_tool, "generate", str(pages), src])
        return folder, src

    if args.pages:
        print("editor open to first page: %-5s %7s | %8s %8s %8s | %9s %9s | %7s %7s" % (
            "pages", "MB", "ours_s", "base_s", "unzip_s", "ours/unz", "base/unz", "ours/base", "load"))
    for pages in [int(p) for p in args.pages.split(",") if p]:
        folder, src = generated(pages)
        mb = os.path.getsize(src) / 1e6
        archive = os.path.join(tmp, "P%d.vqor" % pages)
        run([base_tool, "pack", src, archive])
        t = {"ours": [], "base": [], "unzip": []}
        r_unzip, r_base_unzip, r_base = [], [], []
        loads = []
        for r in range(args.rounds):
            order = ["ours", "base", "unzip"]
            order = order[r % 3:] + order[:r % 3]
            got = {}
            for who in order:
                if who == "unzip":
                    got[who] = run(["sh", "-c", 'unzip -p "$0" project.json > /dev/null', archive], cpus=args.cpus)[0]
                else:
                    exe = os.path.join(args.build if who == "ours" else args.base, "qorsv_editor_open")
                    got[who] = run([exe, archive], env=env, cpus=args.cpus)[0]
                t[who].append(got[who])
            r_unzip.append(got["ours"] / got["unzip"])
            r_base_unzip.append(got["base"] / got["unzip"])
            r_base.append(got["ours"] / got["base"])
            loads.append(float(load()))
        print("%27d %7.1f | %8.3f %8.3f %8.3f | %8.2fx %8.2fx | %6.2fx %7.1f" % (
            pages, mb, m(t["ours"]), m(t["base"]), m(t["unzip"]), m(r_unzip), m(r_base_unzip), m(r_base),
            m(loads)))

    if args.save_pages:
        print("open + save: %-5s %7s | %8s %8s %7s | %8s %8s | %7s %7s | %7s %7s | %7s" % (
            "pages", "MB", "ours_s", "base_s", "o/b", "ours_flt", "base_flt", "ours_RSS", "base_RSS",
            "ours_HP", "base_HP", "load"))
    for pages in [int(p) for p in args.save_pages.split(",") if p]:
        folder, src = generated(pages)
        mb = os.path.getsize(src) / 1e6
        res = {"ours": [], "base": []}
        ratios, loads = [], []
        for r in range(args.rounds):
            order = ["ours", "base"] if r % 2 == 0 else ["base", "ours"]
            got = {}
            for who in order:
                tool = ours_tool if who == "ours" else base_tool
                got[who] = run([tool, "open-save", src, os.path.join(folder, who + ".json")], cpus=args.cpus)
                res[who].append(got[who])
            ratios.append(got["ours"][0] / got["base"][0])
            loads.append(float(load()))
        if subprocess.call(["cmp", "-s", os.path.join(folder, "ours.json"), os.path.join(folder, "base.json")]) != 0:
            print("  OUTPUTS DIFFER at %d pages" % pages)
        col = lambda who, i: m([x[i] for x in res[who]])
        print("%18d %7.1f | %8.3f %8.3f %6.2fx | %8.0f %8.0f | %7.0f %7.0f | %7.0f %7.0f | %7.1f" % (
            pages, mb, col("ours", 0), col("base", 0), m(ratios), col("ours", 2), col("base", 2),
            col("ours", 1), col("base", 1), col("ours", 3), col("base", 3), m(loads)))

    if args.archive_save_pages:
        print("save over the archive: %-5s %7s | %8s %8s %7s | %8s %8s | %7s" % (
            "pages", "zip_MB", "ours_s", "base_s", "o/b", "ours_prc", "base_prc", "load"))
    for pages in [int(p) for p in args.archive_save_pages.split(",") if p]:
        folder, src = generated(pages)
        archives = {}
        for who in ("ours", "base"):
            d = os.path.join(tmp, "s%d_%s" % (pages, who))
            os.makedirs(d, exist_ok=True)
            archives[who] = os.path.join(d, "P.vqor")
            run([base_tool, "pack", src, archives[who]])
        save, wall, ratios, loads = {"ours": [], "base": []}, {"ours": [], "base": []}, [], []
        save_env = dict(os.environ)
        if args.save_right_after_open:
            save_env["QORSV_SAVE_RIGHT_AFTER_OPEN"] = "1"
        for r in range(args.rounds):
            order = ["ours", "base"] if r % 2 == 0 else ["base", "ours"]
            got = {}
            for who in order:
                tool = ours_tool if who == "ours" else base_tool
                w, _, _, _, out = run([tool, "save", archives[who]], env=save_env, cpus=args.cpus)
                got[who] = figure_s(out, "save_ms")
                save[who].append(got[who])
                wall[who].append(w)
            ratios.append(got["ours"] / got["base"])
            loads.append(float(load()))
        texts = [subprocess.run(["unzip", "-p", archives[who], "project.json"], stdout=subprocess.PIPE).stdout
                 for who in ("ours", "base")]
        if texts[0] != texts[1]:
            print("  ARCHIVES DIFFER at %d pages" % pages)
        print("%27d %7.1f | %8.3f %8.3f %6.2fx | %8.3f %8.3f | %7.1f" % (
            pages, os.path.getsize(archives["ours"]) / 1e6, m(save["ours"]), m(save["base"]), m(ratios),
            m(wall["ours"]), m(wall["base"]), m(loads)))


if __name__ == "__main__":
    main()
