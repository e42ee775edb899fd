#!/usr/bin/python3
"""compare: dahtone against the I/O floor, in interleaved runs, at several sizes.

Every timed run follows a sync (not timed), so that no run waits for the
disk to take what the one before it wrote, and the pairs alternate which
runs first.

For each size of generated Morse and for a file and a pipe as the output, it
prints dahtone's wall time beside two floors' as medians (with min and max)
over interleaved runs, and the ratios of the medians. cat's floor for a file
is reading the input once and copying a file as large as the output
(cat in > /dev/null && cat out.mid > copy.mid); for a pipe it is sending
that many bytes through one (cat out.mid | cat > /dev/null). cat copies
inside the kernel, which no program that makes its bytes can; so beside it
stands a floor in user space that writes as many bytes from memory, in 1 MiB
writes (cat in > /dev/null && dd if=/dev/zero bs=1M ... > copy.mid, and
dd ... | cat > /dev/null). Then the peak
memory for a 1 KB, a 10 MB and the largest input, and the start-up cost on a
tiny one.
With --json it also writes every run's time, which bench/plot.py draws.
"""
import argparse
import json
import os
import statistics
import subprocess
import time

SIZES_MB = [1, 10, 100, 900]


def wall(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True)
    return time.perf_counter() - t


def stats(xs):
    return {"median": statistics.median(xs), "min": min(xs), "max": max(xs), "runs": xs}


def row(label, s):
    return "%-8s median %8.4f s  min %8.4f  max %8.4f  (%d runs)" % (
        label, s["median"], s["min"], s["max"], len(s["runs"]))


def peak_kib(cmd):
    p = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], check=True,
                       capture_output=True, text=True)
    return int(p.stderr.strip().splitlines()[-1])


def make_input(make_morse, path, nbytes):
    if os.path.exists(path) and os.path.getsize(path) == nbytes:
        return
    with open(path, "wb") as f:
        subprocess.run([make_morse, str(nbytes)], stdout=f, check=True)


def runs_for(mb, scale):
    """More runs where a run is short, so that each size costs about as long."""
    return max(3, int(scale * {1: 41, 10: 31, 100: 21}.get(mb, 7)))


def measure(a, mb, kind, pairs):
    """Interleaved pairs: dahtone, then the floor, so that both see the same noise."""
    sh = "/bin/sh"
    src = os.path.join(a.dir, "in-%dmb.txt" % mb)
    out, copy = os.path.join(a.dir, "out.mid"), os.path.join(a.dir, "copy.mid")
    # Warm the page cache; the file's output is the floor's input.
    subprocess.run([a.dahtone, src, out], check=True)
    zeros = 'dd if=/dev/zero bs=1M count=%d iflag=count_bytes status=none' % os.path.getsize(out)
    if kind == "file":
        ours = [sh, "-c", '"$0" "$1" "$2"', a.dahtone, src, out]
        floor = [sh, "-c", 'cat "$0" > /dev/null && cat "$1" > "$2"', src, out, copy]
        floor_dd = [sh, "-c", 'cat "$0" > /dev/null && %s > "$1"' % zeros, src, copy]
    else:
        ours = ["/bin/bash", "-o", "pipefail", "-c", '"$0" "$1" - | cat > /dev/null',
                a.dahtone, src]
        floor = ["/bin/bash", "-o", "pipefail", "-c", 'cat "$0" | cat > /dev/null', out]
        floor_dd = ["/bin/bash", "-o", "pipefail", "-c", '%s | cat > /dev/null' % zeros]
    subprocess.run(floor, check=True)
    subprocess.run(floor_dd, check=True)
    subprocess.run(ours, check=True)
    t_ours, t_floor, t_dd = [], [], []
    runs = [(ours, t_ours), (floor, t_floor), (floor_dd, t_dd)]
    for k in range(pairs):
        # Each run starts with nothing left to write back from the last one,
        # so that none waits for another's disk. The first of a round runs
        # slower on this disk, so each round starts with the next of the three.
        for which in runs[k % 3:] + runs[:k % 3]:
            subprocess.run(["sync"], check=True)
            which[1].append(wall(which[0]))
    if os.path.exists(copy):
        os.unlink(copy)
    return {"mb": mb, "kind": kind, "input_bytes": os.path.getsize(src),
            "output_bytes": os.path.getsize(out), "dahtone": stats(t_ours),
            "floor": stats(t_floor), "floor_dd": stats(t_dd)}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dahtone", required=True)
    ap.add_argument("--make-morse", required=True)
    ap.add_argument("--dir", default="/tmp/dahtone-bench")
    ap.add_argument("--sizes", default=",".join(map(str, SIZES_MB)),
                    help="sizes of input in MB, comma-separated")
    ap.add_argument("--scale", type=float, default=1.0, help="times the default run counts")
    ap.add_argument("--tiny", default=os.path.join(os.path.dirname(__file__), "..",
                                                   "examples", "sos.txt"))
    ap.add_argument("--tiny-runs", type=int, default=500)
    ap.add_argument("--memory-runs", type=int, default=9)
    ap.add_argument("--json", help="also write every figure here")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]

    os.makedirs(a.dir, exist_ok=True)
    for mb in sizes:
        make_input(a.make_morse, os.path.join(a.dir, "in-%dmb.txt" % mb), mb * 1000000)
    small = os.path.join(a.dir, "in-1kb.txt")
    make_input(a.make_morse, small, 1000)

    results = []
    print("%-6s %-5s %12s  %s" % ("input", "out", "output bytes",
                                  "runs: dahtone, cat's floor, dd's floor"))
    for mb in sizes:
        for kind in ("file", "pipe"):
            r = measure(a, mb, kind, runs_for(mb, a.scale))
            results.append(r)
            print("%4d MB %-5s %12d" % (mb, kind, r["output_bytes"]))
            print("  " + row("dahtone", r["dahtone"]))
            print("  " + row("cat", r["floor"]))
            print("  " + row("dd", r["floor_dd"]))
            print("  ratios of medians %.3f (cat), %.3f (dd)" % (
                r["dahtone"]["median"] / r["floor"]["median"],
                r["dahtone"]["median"] / r["floor_dd"]["median"]))

    print()
    print("| input | output | dahtone median (min-max) | cat's floor | dd's floor "
          "| / cat | / dd | runs |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        d, f, z = r["dahtone"], r["floor"], r["floor_dd"]
        print("| %d MB | %s | %.4f s (%.4f-%.4f) | %.4f s | %.4f s | %.2f | %.2f | %d |" % (
            r["mb"], r["kind"], d["median"], d["min"], d["max"], f["median"], z["median"],
            d["median"] / f["median"], d["median"] / z["median"], len(d["runs"])))

    out = os.path.join(a.dir, "out.mid")
    largest = os.path.join(a.dir, "in-%dmb.txt" % max(sizes))
    # From 10 MB on every block is in use: the peak there against the
    # largest's shows whether memory grows with the input.
    mid_mb = 10 if 10 in sizes else min(sizes)
    middle = os.path.join(a.dir, "in-%dmb.txt" % mid_mb)
    # The peak moves by a few pages from run to run (how much of the program
    # and the C library the kernel maps at once): the median of several.
    m_smalls = [peak_kib([a.dahtone, small, out]) for _ in range(a.memory_runs)]
    m_mids = [peak_kib([a.dahtone, middle, out]) for _ in range(a.memory_runs)]
    m_bigs = [peak_kib([a.dahtone, largest, out]) for _ in range(a.memory_runs)]
    m_small, m_mid = statistics.median(m_smalls), statistics.median(m_mids)
    m_big = statistics.median(m_bigs)
    print("\npeak RSS, medians of %d runs: %d KiB (%d-%d) for 1 KB in, %d KiB (%d-%d) "
          "for %d MB, %d KiB (%d-%d) for %d MB; %+d KiB from %d MB to %d MB" % (
              a.memory_runs, m_small, min(m_smalls), max(m_smalls), m_mid, min(m_mids),
              max(m_mids), mid_mb, m_big, min(m_bigs), max(m_bigs), max(sizes),
              m_big - m_mid, mid_mb, max(sizes)))

    # Both started the same way, without a shell; the time of cat's includes
    # opening (and emptying) its output, as a shell's > does. Each run
    # replaces a file already on the disk, as the runs above do.
    tiny_out = os.path.join(a.dir, "tiny.mid")
    tiny_copy = os.path.join(a.dir, "tiny-copy.txt")
    t_ours, t_cat = [], []
    for _ in range(a.tiny_runs):
        subprocess.run(["sync"], check=True)
        t_ours.append(wall([a.dahtone, a.tiny, tiny_out]))
        subprocess.run(["sync"], check=True)
        t = time.perf_counter()
        with open(tiny_copy, "wb") as copy_file:
            subprocess.run(["cat", a.tiny], stdout=copy_file, check=True)
        t_cat.append(time.perf_counter() - t)
    tiny = {"dahtone": stats(t_ours), "cat": stats(t_cat)}
    print("tiny:  " + row("dahtone", tiny["dahtone"]))
    print("tiny:  " + row("cat", tiny["cat"]))
    print("tiny ratio of medians %.2f" % (tiny["dahtone"]["median"] / tiny["cat"]["median"]))

    if a.json:
        with open(a.json, "w") as f:
            json.dump({"sizes": results, "tiny": tiny,
                       "peak_kib": {"small": m_small, "middle": m_mid, "middle_mb": mid_mb,
                                    "large": m_big, "large_mb": max(sizes),
                                    "small_runs": m_smalls, "middle_runs": m_mids,
                                    "large_runs": m_bigs}},
                      f, indent=1)


if __name__ == "__main__":
    main()
