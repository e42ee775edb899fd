"""The C library: what its install and its Debian packages hold, and a program built on them."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import mido

from harness import SCRATCH, Case
from test_text import ITU, characters, events_of, timeline

BUILD = os.environ["DAHTONE_BUILD"]
SOURCE = os.environ["DAHTONE_SOURCE"]
sys.path.insert(0, os.path.join(SOURCE, "tests"))
from core_symbols import c_functions  # noqa: E402

HEADER = os.path.join(SOURCE, "src", "convert", "dahtone.h")
with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(dahtone VERSION (\S+)", f.read()).group(1)
TEXT = "CQ DE DAHTONE"

# Under a prefix: the runtime component, then the development one.
RUNTIME = ["lib/libdahtone.so.1", "lib/libdahtone.so.1.0.0",
           "share/doc/libdahtone1/changelog.gz", "share/doc/libdahtone1/copyright"]
DEVELOPMENT = ["include/dahtone.h", "lib/cmake/dahtone/dahtoneConfig.cmake",
               "lib/cmake/dahtone/dahtoneConfigVersion.cmake", "lib/libdahtone.a",
               "lib/libdahtone.so", "lib/pkgconfig/dahtone.pc",
               "share/doc/libdahtone-dev/changelog.gz", "share/doc/libdahtone-dev/copyright"]
PROGRAM = ["bin/dahtone", "share/doc/dahtone/changelog.gz", "share/doc/dahtone/copyright",
           "share/man/man1/dahtone.1.gz"]


def must(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, timeout=120, **kw)
    assert p.returncode == 0, (cmd, p.stdout[-3000:], p.stderr[-3000:])
    return p.stdout.decode()


def files_under(top):
    """Every file and link under top, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(d, n), top)
                  for d, dirs, files in os.walk(top)
                  for n in files + [x for x in dirs if os.path.islink(os.path.join(d, x))])


def needed(binary):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", must(["readelf", "-d", binary]))


class Library(Case):
    @classmethod
    def setUpClass(cls):
        # One install and one set of packages, from the suite's own build.
        os.makedirs(SCRATCH, exist_ok=True)
        cls.top = tempfile.mkdtemp(prefix="e2e-library-", dir=SCRATCH)
        cls.prefix = os.path.join(cls.top, "prefix")
        for component in ("runtime", "development"):
            must(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", component])
        cls.debs = os.path.join(cls.top, "debs")
        must(["cpack", "-G", "DEB", "-B", cls.debs], cwd=BUILD)
        arch = must(["dpkg", "--print-architecture"]).strip()
        cls.deb = {name: os.path.join(cls.debs, "%s_%s_%s.deb" % (name, VERSION, arch))
                   for name in ("dahtone", "libdahtone1", "libdahtone-dev")}
        # The library's packages unpacked as dpkg would install them.
        cls.root = os.path.join(cls.top, "root")
        for name in ("libdahtone1", "libdahtone-dev"):
            must(["dpkg-deb", "-x", cls.deb[name], cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_install_holds_the_library_and_what_building_on_it_takes(self):
        self.assertEqual(files_under(self.prefix), sorted(RUNTIME + DEVELOPMENT))
        lib = os.path.join(self.prefix, "lib")
        self.assertEqual(os.readlink(os.path.join(lib, "libdahtone.so")), "libdahtone.so.1")
        self.assertEqual(os.readlink(os.path.join(lib, "libdahtone.so.1")),
                         "libdahtone.so.1.0.0")
        self.assertEqual(self.read(os.path.join(self.prefix, "include", "dahtone.h")),
                         self.read(HEADER))

    def test_shared_library_has_its_soname_and_exports_only_the_c_interface(self):
        so = os.path.join(self.prefix, "lib", "libdahtone.so.1")
        self.assertIn("Library soname: [libdahtone.so.1]", must(["readelf", "-d", so]))
        exported = {}
        for line in must(["nm", "-D", "--defined-only", so]).splitlines():
            kind, name = line.split()[-2:]
            exported[name] = kind
        # Every function dahtone.h declares, as code, and nothing else: no C++
        # name of the converter's, nothing of the C++ run time.
        declared = c_functions(HEADER)
        self.assertGreater(len(declared), 15)
        self.assertEqual(sorted(exported), sorted(declared))
        self.assertEqual(set(exported.values()), {"T"})

    def test_program_builds_on_the_library_every_way(self):
        # (tree, build, static): the prefix install and the packages' files,
        # by pkg-config and make or by CMake's package.
        cases = [(tree, way, static) for tree in ("prefix", "packages")
                 for way in ("make", "cmake") for static in (False, True)]
        for tree, way, static in cases:
            with self.subTest(tree=tree, way=way, static=static):
                self.build_and_run(self.prefix if tree == "prefix" else
                                   os.path.join(self.root, "usr"), way, static)

    def build_and_run(self, tree, way, static):
        work = tempfile.mkdtemp(dir=self.dir)
        src = os.path.join(work, "src")
        shutil.copytree(os.path.join(SOURCE, "examples", "library"), src)
        lib = os.path.join(tree, "lib")
        env = {**os.environ, "LC_ALL": "C.UTF-8"}
        env.pop("PKG_CONFIG_PATH", None)
        env.pop("LD_LIBRARY_PATH", None)
        if way == "make":
            env["PKG_CONFIG_PATH"] = os.path.join(lib, "pkgconfig")
            must(["make", "-C", src] + (["STATIC=1"] if static else []), env=env)
            program = os.path.join(src, "morse-roundtrip")
        else:
            out = os.path.join(work, "build")
            must(["cmake", "-S", src, "-B", out, "-DCMAKE_PREFIX_PATH=" + tree,
                  "-DMORSE_ROUNDTRIP_STATIC=" + ("ON" if static else "OFF")], env=env)
            with open(os.path.join(out, "CMakeCache.txt")) as f:
                found = re.search(r"(?m)^dahtone_DIR:PATH=(.*)$", f.read()).group(1)
            self.assertEqual(os.path.realpath(found),
                             os.path.realpath(os.path.join(lib, "cmake", "dahtone")))
            must(["cmake", "--build", out], env=env)
            program = os.path.join(out, "morse-roundtrip")
        # Linked with the library asked for: the static one leaves no trace.
        self.assertEqual("libdahtone.so.1" in needed(program), not static)
        if not static:
            env["LD_LIBRARY_PATH"] = lib  # the pkg-config build has no run path
        mid = os.path.join(work, "cq.mid")
        self.assertEqual(must([program, TEXT, mid], env=env), TEXT + "\n")
        # The file is the Morse of the text, by the ITU table, read by mido.
        self.assertEqual(timeline(mido.MidiFile(mid)), events_of(*characters(TEXT, ITU)))

    def deb_fields(self, name, *fields):
        return [must(["dpkg-deb", "-f", self.deb[name], f]).strip() for f in fields]

    def deb_files(self, name):
        listing = must(["dpkg-deb", "-c", self.deb[name]]).splitlines()
        return sorted(line.split()[5][len("./usr/"):] for line in listing
                      if not line.startswith("d"))

    def test_debian_packages_split_program_runtime_and_development(self):
        self.assertEqual(sorted(os.listdir(self.debs)),
                         sorted(["_CPack_Packages"] + [os.path.basename(p)
                                                       for p in self.deb.values()]))
        for name, files, section in (("dahtone", PROGRAM, "sound"),
                                     ("libdahtone1", RUNTIME, "libs"),
                                     ("libdahtone-dev", DEVELOPMENT, "libdevel")):
            with self.subTest(package=name):
                self.assertEqual(self.deb_files(name), sorted(files))
                self.assertEqual(self.deb_fields(name, "Package", "Version", "Section"),
                                 [name, VERSION, section])
        # The packages' files are the prefix install's, byte for byte.
        usr = os.path.join(self.root, "usr")
        self.assertEqual(files_under(usr), files_under(self.prefix))
        for name in RUNTIME + DEVELOPMENT:
            if not name.startswith("lib/libdahtone.so"):  # stripped in the package
                self.assertEqual(self.read(os.path.join(usr, name)),
                                 self.read(os.path.join(self.prefix, name)), name)

    def test_debian_packages_depend_as_debian_wants(self):
        depends, = self.deb_fields("libdahtone-dev", "Depends")
        self.assertEqual(depends, "libdahtone1 (= %s)" % VERSION)
        # dpkg-shlibdeps found what the shared library needs, the C library first.
        depends, = self.deb_fields("libdahtone1", "Depends")
        self.assertRegex(depends, r"^libc6 \(>= [\d.]+\)(, [\w.+-]+ \(>= [\w.~+-]+\))*$")
        control = os.path.join(self.dir, "control")
        must(["dpkg-deb", "-e", self.deb["libdahtone1"], control])
        # A program linked with it is given a dependency on it, and ldconfig runs.
        self.assertEqual(self.read(os.path.join(control, "shlibs")).decode().strip(),
                         "libdahtone 1 libdahtone1 (>= %s)" % VERSION)
        self.assertIn(b"\nactivate-noawait ldconfig\n",
                      self.read(os.path.join(control, "triggers")))
