#!/usr/bin/python3
"""levers: several builds of dahtone against each other and the floor, interleaved.

Each argument is LABEL=PATH of a dahtone binary (for instance a Release build
of each commit that adds a lever). For one input and one kind of output it
runs every build and then the floor, round after round (each round
starting one further on), each run after a sync, and prints each one's
median, min and max and its ratio to the floor's median as a Markdown table.
"""
import argparse
import statistics
import subprocess
import time


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("builds", nargs="+", metavar="LABEL=PATH")
    ap.add_argument("--input", required=True, help="the Morse text to convert")
    ap.add_argument("--out", default="/tmp/dahtone-bench/levers.mid")
    ap.add_argument("--kind", choices=("file", "pipe"), default="file")
    ap.add_argument("--rounds", type=int, default=11)
    a = ap.parse_args()
    builds = [b.split("=", 1) for b in a.builds]
    pipe = ["/bin/bash", "-o", "pipefail", "-c"]

    def command(path):
        # Through a shell, as the floor is, so that both pay for one.
        if a.kind == "file":
            return ["/bin/sh", "-c", '"$0" "$1" "$2"', path, a.input, a.out]
        return pipe + ['"$0" "$1" - | cat > /dev/null', path, a.input]

    floor = (["/bin/sh", "-c", 'cat "$0" > /dev/null && cat "$1" > "$1.copy"', a.input, a.out]
             if a.kind == "file" else pipe + ['cat "$0" | cat > /dev/null', a.out])
    subprocess.run([builds[-1][1], a.input, a.out], check=True)  # the floor's input
    runs = {label: [] for label, _ in builds + [("floor", None)]}
    order = builds + [("floor", None)]
    for k in range(a.rounds):
        # The first run after another's runs slower on this disk: each round
        # starts one place further on.
        for label, path in order[k % len(order):] + order[:k % len(order)]:
            subprocess.run(["sync"], check=True)
            t = time.perf_counter()
            subprocess.run(command(path) if path else floor, check=True)
            runs[label].append(time.perf_counter() - t)
    base = statistics.median(runs["floor"])
    print("| build | median | min | max | against the floor |")
    print("|---|---|---|---|---|")
    for label, xs in runs.items():
        print("| %s | %.3f s | %.3f s | %.3f s | %.2f |" % (
            label, statistics.median(xs), min(xs), max(xs), statistics.median(xs) / base))


if __name__ == "__main__":
    main()
