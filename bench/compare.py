#!/usr/bin/python3
"""compare: dahtone against the I/O floor, in interleaved runs.

Prints, for a large generated input, dahtone's wall time beside the floor's
(read the input twice, write a file as large as the output), the peak
memory for a small and the large input, and the start-up cost on a tiny one.
"""
import argparse
import os
import statistics
import subprocess
import time


def wall(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, **kw)
    return time.perf_counter() - t


def summary(xs):
    return "median %.4f s  (min %.4f, max %.4f, %d runs)" % (
        statistics.median(xs), min(xs), max(xs), len(xs))


def peak_kib(cmd):
    p = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], check=True,
                       capture_output=True, text=True)
    return int(p.stderr.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dahtone", required=True)
    ap.add_argument("--make-morse", required=True)
    ap.add_argument("--dir", default="/tmp/dahtone-bench")
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--tiny", default=os.path.join(os.path.dirname(__file__), "..",
                                                   "examples", "sos.txt"))
    ap.add_argument("--tiny-runs", type=int, default=300)
    a = ap.parse_args()

    os.makedirs(a.dir, exist_ok=True)
    big = os.path.join(a.dir, "in-%dmb.txt" % a.mb)
    small = os.path.join(a.dir, "in-1kb.txt")
    out, copy = os.path.join(a.dir, "out.mid"), os.path.join(a.dir, "copy.mid")
    if not os.path.exists(big) or os.path.getsize(big) != a.mb * 1000000:
        with open(big, "wb") as f:
            subprocess.run([a.make_morse, str(a.mb * 1000000)], stdout=f, check=True)
    with open(small, "wb") as f:
        subprocess.run([a.make_morse, "1000"], stdout=f, check=True)

    floor = "cat {0} {0} > /dev/null && cat {1} > {2}".format(big, out, copy)
    subprocess.run([a.dahtone, big, out], check=True)  # warm the page cache
    subprocess.run(floor, shell=True, check=True)
    ours, base = [], []
    for _ in range(a.pairs):
        ours.append(wall([a.dahtone, big, out]))
        base.append(wall(floor, shell=True))
    print("input: %d MB, output: %d bytes" % (a.mb, os.path.getsize(out)))
    print("dahtone  ", summary(ours))
    print("floor    ", summary(base))
    print("ratio     %.2f (medians)" % (statistics.median(ours) / statistics.median(base)))

    m_small = peak_kib([a.dahtone, small, out])
    m_big = peak_kib([a.dahtone, big, out])
    print("peak RSS  %d KiB for 1 KB in, %d KiB for %d MB in (difference %d KiB)" % (
        m_small, m_big, a.mb, m_big - m_small))

    # Both started the same way, without a shell; cat's output is opened for it.
    tiny_out = os.path.join(a.dir, "tiny.mid")
    tiny_copy = os.path.join(a.dir, "tiny-copy.txt")
    ours, base = [], []
    for _ in range(a.tiny_runs):
        ours.append(wall([a.dahtone, a.tiny, tiny_out]))
        with open(tiny_copy, "wb") as copy_file:
            base.append(wall(["cat", a.tiny], stdout=copy_file))
    print("tiny: dahtone", summary(ours))
    print("tiny: cat    ", summary(base))
    print("tiny ratio %.2f (medians)" % (statistics.median(ours) / statistics.median(base)))


if __name__ == "__main__":
    main()
