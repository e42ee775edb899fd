#!/usr/bin/python3
"""core_symbols: the converter's library defines its C interface and names in namespace dahtone.

    core_symbols.py NM LIBRARY DAHTONE_H

Every external symbol the library defines must be one of the functions that
dahtone.h declares, with C linkage (unmangled), or a C++ name in namespace
dahtone (mangled as _ZN7dahtone...); each function of dahtone.h must be
there. Names in namespace std and the compiler's own (a leading __ or ., as
the sanitizers' and MinGW's, and the type information of function types that
UBSan's function check emits) are not the converter's and are let be.
"""
import re
import subprocess
import sys

# Itanium C++ ABI: a name nested in dahtone, a local name within one, and the
# guard variable of such a local static.
IN_NAMESPACE = re.compile(r"_Z(?:Z|GVZ)?NK?7dahtone")
IN_STD = re.compile(r"_Z(?:St|NK?St)")
FUNCTION_TYPE_INFO = re.compile(r"_ZT[IS]F")


def c_functions(header):
    text = re.sub(r"/\*.*?\*/", "", open(header, encoding="utf-8").read(), flags=re.S)
    return set(re.findall(r"\b(dahtone_\w+)\s*\(", text))


def defined_symbols(nm, library):
    out = subprocess.run([nm, "-g", "--defined-only", "-P", library], check=True,
                         capture_output=True, text=True).stdout
    # -P: "name type value size" a line, with "library[member]:" lines between.
    return {f[0] for f in (line.split() for line in out.splitlines())
            if len(f) >= 2 and not f[0].endswith(":") and f[1] not in "Uvw"}


def main(nm, library, header):
    declared = c_functions(header)
    symbols = defined_symbols(nm, library)
    others = (IN_NAMESPACE, IN_STD, FUNCTION_TYPE_INFO)
    bad = sorted(s for s in symbols - declared
                 if not any(p.match(s) for p in others) and not s.startswith(("__", ".")))
    missing = sorted(declared - symbols)
    for s in bad:
        print("core_symbols: neither dahtone.h's nor in namespace dahtone: " + s)
    for s in missing:
        print("core_symbols: declared in dahtone.h, not defined with C linkage: " + s)
    ok = not bad and not missing and declared
    print("%d passed, %d failed" % (1 if ok else 0, 0 if ok else 1))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
