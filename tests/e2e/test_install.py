"""The manual page, and what an install puts where."""
import os
import re
import shutil
import subprocess
import tempfile

from harness import EMULATOR, WINDOWS, Case, DAHTONE, EXAMPLES, USAGE, run

BUILD = os.environ["DAHTONE_BUILD"]
SOURCE = os.environ["DAHTONE_SOURCE"]
MANPAGE = os.path.join(BUILD, "dahtone.1")


def program_statuses():
    """Every exit status the program can return, from its own list of them."""
    with open(os.path.join(SOURCE, "src", "driver", "run.h")) as f:
        values = [int(v) for v in re.findall(r"^\s*run_\w+ = (-?\d+),", f.read(), re.M)]
    return sorted(v & 0xFF for v in values)


class Manual(Case):
    def render(self, locale="C.UTF-8"):
        p = subprocess.run(["man", "--warnings", "-l", MANPAGE], capture_output=True,
                           env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "",
                                "LC_ALL": locale})
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def test_renders_without_a_warning_in_any_locale(self):
        for locale in ("C", "C.UTF-8"):
            with self.subTest(locale=locale):
                self.assertEqual(self.render(locale).stderr, b"")

    def test_typographic_example_reads_alike_in_the_c_locale(self):
        # The example names the marks by their bytes, which no locale changes.
        plain, utf8 = self.render("C").stdout, self.render("C.UTF-8").stdout
        example = re.search(rb"(?s)sed -e .*?web\.mid", utf8).group(0)
        self.assertIn(rb"s/\xc2\xb7/./g", example)
        self.assertIn(example, plain)

    def test_has_every_section(self):
        text = self.render().stdout.decode()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                        "EXAMPLES", "SEE ALSO"):
            self.assertRegex(text, r"(?m)^%s$" % section)

    def test_synopsis_is_the_help_and_the_usage_message(self):
        text = self.render().stdout.decode()
        synopsis = re.search(r"(?m)^SYNOPSIS\n\s+(.*)$", text).group(1).strip()
        help_text = run("--help").stdout.decode()
        self.assertEqual("use: " + synopsis, help_text.splitlines()[0])
        # Without options the usage line stays as it always was.
        self.assertEqual("use: " + synopsis.replace("[options] ", "") + "\n", USAGE.decode())

    def test_every_option_is_documented(self):
        help_text = run("--help").stdout.decode()
        options = re.findall(r"(?m)^\s+(?:(-\w), )?(--[\w-]+)", help_text)
        self.assertGreater(len(options), 8)
        with open(MANPAGE) as f:
            page = f.read().split(".SH OPTIONS", 1)[1].split(".SH", 1)[0]
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        section = readme.split("\n## Options and speed\n", 1)[1].split("\n#", 1)[0]
        table = "\n".join(re.findall(r"(?m)^\| `.*$", section))
        for short, long in options:
            with self.subTest(option=long):
                self.assertIn(long.replace("-", "\\-"), page)
                self.assertIn("`%s" % long, table)
                if short:
                    self.assertIn(short.replace("-", "\\-"), page)
                    self.assertIn("`%s`" % short, table)

    def test_every_exit_status_is_documented(self):
        statuses = program_statuses()
        self.assertEqual(statuses, [0, 252, 253, 254, 255])
        with open(MANPAGE) as f:
            page = f.read()
        exit_section = page.split(".SH EXIT STATUS", 1)[1].split(".SH", 1)[0]
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        for status in statuses:
            self.assertIn("\n.B %d\n" % status, exit_section)
            self.assertIn("| %d |" % status, readme)

    def test_carries_the_project_version(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(dahtone VERSION (\S+)", f.read()).group(1)
        with open(MANPAGE) as f:
            title = [line for line in f if line.startswith(".TH ")]
        self.assertEqual(len(title), 1)
        self.assertIn('"dahtone %s"' % version, title[0])


class Install(Case):
    def test_installs_exactly_the_program_its_page_and_its_license(self):
        prefix = self.path("prefix")
        p = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                           capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        found = sorted(os.path.relpath(os.path.join(d, f), prefix)
                       for d, _, files in os.walk(prefix) for f in files)
        program = "bin/dahtone" + (".exe" if WINDOWS else "")
        self.assertEqual(found, [program, "share/doc/dahtone/changelog.gz",
                                 "share/doc/dahtone/copyright", "share/man/man1/dahtone.1.gz"])
        # The license's own words go with the program.
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            terms = f.read().split("\n\n")[2]
        with open(os.path.join(prefix, "share/doc/dahtone/copyright")) as f:
            copyright = f.read()
        self.assertIn("License: Expat", copyright)
        self.assertIn(" ".join(terms.split()), " ".join(copyright.split()))

        out = self.path("sos.mid")
        installed = [os.path.join(prefix, program)]
        if EMULATOR:
            installed = EMULATOR + installed
        p = subprocess.run(installed + [os.path.join(EXAMPLES, "sos.txt"), out])
        self.assertEqual(p.returncode, 0)
        self.assertConverts(b"... --- ...\n", out)
        p = subprocess.run(["man", "--warnings", os.path.join(prefix, "share/man/man1/dahtone.1.gz")],
                           capture_output=True, env={**os.environ, "MANPAGER": "cat"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertIn(b"dahtone", p.stdout)
