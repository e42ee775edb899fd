#!/usr/bin/python3
"""core_headers: the converter includes only the language's own headers and its own.

The core (src/smf, src/morse, src/convert, src/decode, src/midi,
src/notation, src/commands) must build
for any system, a browser included: no system header, and nothing from the
driver. This reads every #include line there and fails on any other.
"""
import os
import re
import sys

CORE = ("smf", "morse", "convert", "decode", "midi", "notation", "practice", "commands")
# The C and C++ standard library headers the converter may use.
STANDARD = {
    "algorithm", "array", "cmath", "cstddef", "cstdint", "cstring", "climits", "limits",
    "type_traits", "utility", "stddef.h", "stdint.h",
}
# Compiler intrinsics, behind a check of the target in the code.
INTRINSICS = {"cpuid.h", "emmintrin.h", "immintrin.h"}


def main(src):
    bad = []
    for part in CORE:
        for name in sorted(os.listdir(os.path.join(src, part))):
            path = os.path.join(src, part, name)
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    m = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
                    if not m:
                        continue
                    kind, header = m.groups()
                    ok = (header.split("/")[0] in CORE if kind == '"'
                          else header in STANDARD or header in INTRINSICS)
                    if not ok:
                        bad.append("%s:%d: %s" % (path, number, line.strip()))
    for b in bad:
        print("core_headers: not for the converter: " + b)
    print("%d passed, %d failed" % (0 if bad else 1, 1 if bad else 0))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
