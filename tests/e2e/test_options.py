"""The command line's options: good and bad rows, help, version, locales, and rule zero."""
import os
import re
import shutil
import subprocess
import unittest

from harness import Case, SCRATCH, USAGE, WINDOWS, messages, posix_only, run

SOURCE_DIR = os.environ["DAHTONE_SOURCE"]
# A dahtone built from the commit before the option parser (f672dab), for the
# rule-zero rows that compare with it; CI has none, so those rows skip there.
OLD = os.environ.get("DAHTONE_OLD", "")

TEXT = b"-.-. --.-  ... --- ...\n.-.-.\n"
HELP_HEAD = b"use: dahtone [options] infile.txt outfile.mid [speed]\n"
# Each option's short and long form, and what its value stands for.
OPTIONS = [("w", "wpm", "WPM"), ("f", "farnsworth", "WPM"), ("t", "tone", "HZ"),
           ("n", "note", "NOTE"), ("p", "program", "N"), ("v", "velocity", "N"),
           ("x", "text", None), ("h", "help", None), ("V", "version", None)]
WPM = "want a number from 1 to 200"
NOTE = "want a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3"
UNKNOWN = "see dahtone --help"
ABOVE = "want at most the character speed, %s WPM"
TONE = "want a frequency from 20 to 8000 Hz"
BPM = "want a number from 4 to 1000 quarter notes a minute"
FINE = "want at most three decimals, a thousandth of a "
TAKES_NONE = "takes no value: " + UNKNOWN
ALPHABETS = "want latin, greek, cyrillic, russian, ukrainian, hebrew, arabic, persian or wabun"

IO = ["in.txt", "out.mid"]
# (arguments, the line said before the usage line)
BAD = [
    (["-w", "2x", *IO], "bad words per minute '2x': " + WPM),
    (["-w0", *IO], "bad words per minute '0': " + WPM),
    (["--wpm=0.999", *IO], "bad words per minute '0.999': " + WPM),
    (["--wpm", "200.001", *IO], "bad words per minute '200.001': " + WPM),
    (["-w", "12,5", *IO], "bad words per minute '12,5': " + WPM),
    (["-w", "-5", *IO], "bad words per minute '-5': " + WPM),
    (["-w", "1e1", *IO], "bad words per minute '1e1': " + WPM),
    (["--wpm=", *IO], "bad words per minute '': " + WPM),
    (["-f", "0", *IO], "bad Farnsworth speed '0': " + WPM),
    (["--farnsworth=201", *IO], "bad Farnsworth speed '201': " + WPM),
    (["-t", "19.999", *IO], "bad tone '19.999': want a frequency from 20 to 8000 Hz"),
    (["--tone=8000.001", *IO], "bad tone '8000.001': want a frequency from 20 to 8000 Hz"),
    (["-t", "440Hz", *IO], "bad tone '440Hz': want a frequency from 20 to 8000 Hz"),
    (["-n", "128", *IO], "bad note '128': " + NOTE),
    (["-n", "G#9", *IO], "bad note 'G#9': " + NOTE),
    (["-n", "Cb-1", *IO], "bad note 'Cb-1': " + NOTE),
    (["--note=H4", *IO], "bad note 'H4': " + NOTE),
    (["-n", "C-2", *IO], "bad note 'C-2': " + NOTE),
    (["-p", "0", *IO], "bad program '0': want a General MIDI voice from 1 to 128"),
    (["--program=129", *IO], "bad program '129': want a General MIDI voice from 1 to 128"),
    (["-v", "0", *IO], "bad velocity '0': want a number from 1 to 127"),
    (["--velocity", "128", *IO], "bad velocity '128': want a number from 1 to 127"),
    (["-v", "1.5", *IO], "bad velocity '1.5': want a number from 1 to 127"),
    (["-q", *IO], "unknown option '-q': " + UNKNOWN),
    (["-xq", *IO], "unknown option '-q': " + UNKNOWN),
    (["--bogus", *IO], "unknown option '--bogus': " + UNKNOWN),
    (["--wp=20", *IO], "unknown option '--wp=20': " + UNKNOWN),
    (["--text=yes", *IO], "--text takes no value: see dahtone --help"),
    (["--alphabet=farsi", *IO], "bad alphabet 'farsi': " + ALPHABETS),
    (["--alphabet", "", *IO], "bad alphabet '': " + ALPHABETS),
    (["-x", "--alphabet=persian,ukrainian", *IO],
     "bad alphabet 'persian,ukrainian': " + ALPHABETS),
    (["--force=", *IO], "--force " + TAKES_NONE),
    (["--help=1", *IO], "--help " + TAKES_NONE),
    # An unknown option is named by its whole character, escaped if it is none.
    (["-\u00e9", *IO], "unknown option '-\u00e9': " + UNKNOWN),
    (["-x\u20ac", *IO], "unknown option '-\u20ac': " + UNKNOWN),
    (["-\U0001d11e", *IO], "unknown option '-\U0001d11e': " + UNKNOWN),
    (["-w"], "-w wants a value: " + UNKNOWN),
    (["-x", "--tone"], "--tone wants a value: " + UNKNOWN),
    (["-w", "20", *IO, "30"],
     "-w and the speed operand both set the speed: give one of them"),
    (["-t", "600", "-n", "A4", *IO], "-t and -n both set the pitch: give one of them"),
    (["-n", "A4", "--tone=600", *IO], "-t and -n both set the pitch: give one of them"),
    (["-w", "18", "-f", "18.001", *IO], "bad Farnsworth speed '18.001': " + ABOVE % "18"),
    # Without -w the speed operand sets the character speed: 0.192 x speed.
    (["-f", "12", *IO], "bad Farnsworth speed '12': " + ABOVE % "11.52"),
    (["-f", "10", *IO, "50"], "bad Farnsworth speed '10': " + ABOVE % "9.6"),
    # Every decimal counts: each range's edge passed by one unit of the last decimal.
    (["-w", "200.0000000000000000001", *IO],
     "bad words per minute '200.0000000000000000001': " + WPM),
    (["-w", "0.99999999999999999999", *IO], "bad words per minute '0.99999999999999999999': " + WPM),
    (["-f", "200.0000000001", *IO], "bad Farnsworth speed '200.0000000001': " + WPM),
    (["-t", "8000.0000000001", *IO], "bad tone '8000.0000000001': " + TONE),
    (["-t", "19.9999999999999", *IO], "bad tone '19.9999999999999': " + TONE),
    (["-b", "1000.00000000000001", *IO], "bad beats per minute '1000.00000000000001': " + BPM),
    (["-b", "3.9999999999999", *IO], "bad beats per minute '3.9999999999999': " + BPM),
    (["-w", "1.2.5", *IO], "bad words per minute '1.2.5': " + WPM),
    (["-w", "20", "-f", "20.0001", *IO], "bad Farnsworth speed '20.0001': " + ABOVE % "20"),
    (["-w", "019.99940", "-f", "19.9994000000001", *IO],
     "bad Farnsworth speed '19.9994000000001': " + ABOVE % "19.9994"),
    (["-f", "11.5200000000001", *IO], "bad Farnsworth speed '11.5200000000001': " + ABOVE % "11.52"),
    # -f and -t are kept to a thousandth: a finer one is refused, never rounded.
    (["-w", "20", "-f", "19.9995", *IO], "bad Farnsworth speed '19.9995': " + FINE + "word per minute"),
    (["-t", "440.0004", *IO], "bad tone '440.0004': " + FINE + "hertz"),
    (["-t", "261.6255653", *IO], "bad tone '261.6255653': " + FINE + "hertz"),
    # What the user typed is shown on one line, with nothing a terminal acts on.
    (["-w", "20\n", *IO], "bad words per minute '20\\n': " + WPM),
    (["-w", "\x1b[31m", *IO], "bad words per minute '\\x1b[31m': " + WPM),
    # The marks that set a direction are Bidi_Control too (PropList.txt).
    (["-w", "\u200e20\u061c\u200f", *IO],
     "bad words per minute '\\u200e20\\u061c\\u200f': " + WPM),
    # An overlong form (of ESC) is no UTF-8: its bytes, never what it would be. (A
    # program on Windows is given its arguments in UTF-16, where there is none.)
    *([] if WINDOWS else [(["-w", os.fsdecode(b"\xe0\x80\x9b"), *IO],
                           "bad words per minute '\\xe0\\x80\\x9b': " + WPM)]),
    (["--title=" + "\x07\t\r\x7f\x9b\u2028\u202e" + "t" * 16380, *IO],
     # Quoted up to 64 bytes of the value (these controls are 12 of them), then "...".
     "bad title '\\x07\\t\\r\\x7f\\u009b\\u2028\\u202e" + "t" * 52 +
     "...': want UTF-8 text of at most 16383 bytes, with no control characters"),
]

# Rows that read alike give the same file.
SAME = [
    [["-w20"], ["-w", "20"], ["--wpm=20"], ["--wpm", "20"], ["-w", "20.000"], ["-w020"]],
    [["-x", "-w", "20"], ["-xw20"], ["-xw", "20"], ["--text", "--wpm=20"], ["-w20", "-x"]],
    [["-t", "700.5"], ["-t700.5"], ["--tone=700.5"], ["--tone", "700.5"], ["-t", "700.500"],
     ["-t", "0700.5000000000000000000"]],
    # Zeros past the last digit change nothing, at the edges as anywhere.
    [["-w", "200"], ["-w", "200.00000000000000000000"]],
    [["-t", "8000"], ["-t", "8000.0000000000000"]],
    [["-w", "18", "-f", "10.5"], ["-w", "18", "-f", "10.50000000000000"]],
    # The defaults, spelled out.
    [[], ["-p", "81"], ["--program=81"], ["-v", "100"], ["-n", "69"], ["-n", "A4"],
     ["-t", "440"], ["in.txt", "out.mid", "60"], ["-p81", "-v100", "-nA4"]],
    # Farnsworth at the character speed stretches nothing.
    [["-w", "18"], ["-w", "18", "-f", "18"], ["-f18", "-w18"]],
    [["-w", "19.9994"], ["-w", "19.9994", "-f", "19.99940"]],
    # One grammar: leading zeros in any whole number, words in either case.
    [["-u", "1/16"], ["-u", "01/16"], ["-u", "1/016"], ["--unit=001/0016"]],
    [["--meter=4/4"], ["--meter=004/4"], ["--meter=4/004"]],
    [["--format=1"], ["--format=01"]],
    [["-x"], ["-x", "--lyrics=utf-8"], ["-x", "--lyrics=UTF-8"]],
    [["-x", "--lyrics=ascii"], ["-x", "--lyrics=ASCII"], ["-x", "--lyrics=Ascii"]],
    [["-b", "120", "--align=bar"], ["-b", "120", "--align=BAR"]],
    # A speed operand of 0 is the default's.
    [["-f", "5"], ["-f", "5", "in.txt", "out.mid", "0"]],
    # A speed operand of any size leaves room for any Farnsworth speed (tempo 2).
    [["-f", "1", "in.txt", "out.mid", "22369622"], ["-f1", "in.txt", "out.mid", "22369623"]],
]


def with_operands(args):
    return args if "in.txt" in args else [*args, "in.txt", "out.mid"]


def files_in(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def comma_locale():
    """An environment whose locale writes 12,5 for twelve and a half, or None: one the
    system has, or one built into the scratch folder by localedef."""
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    env = None
    for name in ("de_DE.utf8", "fr_FR.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"):
        if name in names:
            env = {**os.environ, "LC_ALL": name}
            break
    if env is None and shutil.which("localedef"):
        where = os.path.join(SCRATCH, "locales")
        os.makedirs(where, exist_ok=True)
        if not os.path.isdir(os.path.join(where, "de_DE.UTF-8")):
            subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                            os.path.join(where, "de_DE.UTF-8")], capture_output=True)
        env = {**os.environ, "LOCPATH": where, "LC_ALL": "de_DE.UTF-8"}
    if env is None:
        return None
    point = subprocess.run(["/usr/bin/python3", "-c", "import locale; locale.setlocale("
                            "locale.LC_ALL, ''); print(locale.localeconv()['decimal_point'])"],
                           env=env, capture_output=True, text=True).stdout.strip()
    return env if point == "," else None


class Options(Case):
    def setUp(self):
        super().setUp()
        self.write("in.txt", TEXT)

    def run_here(self, *args, **kw):
        return run(*args, cwd=self.dir, **kw)

    def test_bad_rows_say_why_then_the_usage(self):
        for args, line in BAD:
            with self.subTest(args=args):
                out = self.write("out.mid", b"keep me")
                before = files_in(self.dir)
                p = self.run_here(*args)
                self.assertFails(p, 255, b"dahtone: " + line.encode() + b"\n" + USAGE)
                self.assertEqual(files_in(self.dir), before)
                os.unlink(out)

    def test_wrong_operand_counts_with_options(self):
        for args in (["-w", "20"], ["-x", "in.txt"], ["-w20", "in.txt", "out.mid", "60", "x"]):
            with self.subTest(args=args):
                self.assertFails(self.run_here(*args), 255, USAGE)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt"])

    def test_rows_that_read_alike_give_the_same_file(self):
        for rows in SAME:
            with self.subTest(rows=rows):
                files = []
                for args in rows:
                    p = self.run_here(*with_operands(args))
                    self.assertEqual((p.returncode, p.stderr), (0, b""), args)
                    files.append(self.read(self.path("out.mid")))
                self.assertEqual(files, [files[0]] * len(rows))
        # And they are what they say: 20 WPM is 480,000 microseconds a quarter note.
        self.run_here("-w20", "in.txt", "out.mid")
        self.assertEqual(self.read(self.path("out.mid"))[26:29], (480000).to_bytes(3, "big"))

    def test_help(self):
        for args in (["-h"], ["--help"], ["-xh"], ["-h", "in.txt", "out.mid"], ["-V", "-h"],
                     ["-h", "-V"], ["-hV"]):
            with self.subTest(args=args):
                p = self.run_here(*args)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                lines = messages(p.stdout).decode().splitlines()
                self.assertEqual(lines[0] + "\n", HELP_HEAD.decode())
                for short, long, value in OPTIONS:
                    form = "  -%s, --%s%s" % (short, long, "=" + value if value else "")
                    self.assertEqual(len([x for x in lines if x.startswith(form + " ")]), 1,
                                     form)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt"])

    def test_version_is_the_project_version(self):
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
            version = re.search(r"project\(dahtone VERSION ([0-9.]+)", f.read()).group(1)
        for args in (["-V"], ["--version"], ["-xV", "in.txt", "out.mid"]):
            with self.subTest(args=args):
                p = self.run_here(*args)
                self.assertEqual((p.returncode, messages(p.stdout), p.stderr),
                                 (0, b"dahtone " + version.encode() + b"\n", b""))
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt"])

    def test_every_option_the_help_lists_is_taken(self):
        p = self.run_here("--help")
        values = {"WPM": "10", "HZ": "600", "NOTE": "A4", "N": "5", "BPM": "120", "UNITS": "4",
                  "PERCENT": "50", "TEXT": "Song", "beat": "bar", "utf": "ascii",
                  "0": "1", "paris": "codex", "scientific": "yamaha", "CHARS": "KMR",
                  "VELOCITY": "110"}
        # Where the help's name for a value is shared by values of another kind.
        values_of = {"unit": "1/16", "meter": "3/4", "alphabet": "persian", "accent-on": "letter",
                     "swing-on": "16", "beat": "3/8",
                     "dash-units": "2"}
        forms = re.findall(r"^  (?:-(\w), )?\s*--([\w-]+)(?:=(\w+))?", messages(p.stdout).decode(),
                           flags=re.M)
        self.assertGreaterEqual(len(forms), len(OPTIONS))
        for short, long, value in forms:
            for form in (["-" + short] if short else []) + ["--" + long]:
                with self.subTest(form=form):
                    args = [form, values_of.get(long, values.get(value))] if value else [form]
                    # --decode reads a MIDI file back: the one in.txt makes; --track
                    # and --morse go only with it.
                    source = "in.txt"
                    if long in ("decode", "track", "morse"):
                        self.assertEqual(self.run_here("in.txt", "in.mid").returncode, 0)
                        source = "in.mid"
                    if long in ("track", "morse"):
                        args = ["--decode"] + (["--track=1"] if long == "track" else args)
                    operands = [source, "-"]
                    if long in ("koch", "groups", "group-size", "seed"):
                        # No input file: the lesson's groups are the text.
                        args = ["--koch=3"] + (args if long != "koch" else [])
                        operands = ["-"]
                    if long == "ramp-farnsworth":
                        args = ["-w", "20", "-f", "15"] + args  # it ramps from -f
                    if long in ("set", "callsigns", "words"):
                        operands = ["-"]
                    if long == "each":
                        args = ["-x"] + args  # plain text's words
                    if long == "accent-on":
                        args = ["--accent=100"] + args
                    if long == "swing-on":
                        args = ["--swing=60"] + args
                    p = self.run_here(*args, *operands)
                    self.assertNotIn(b"unknown option", p.stderr)
                    self.assertEqual(p.returncode, 0, p.stderr)

    def test_dash_and_double_dash(self):
        p = self.run_here("-w", "20", "in.txt", "want.mid")
        self.assertEqual(p.returncode, 0, p.stderr)
        want = self.read(self.path("want.mid"))
        self.write("-x.txt", TEXT)
        rows = [
            (["-w", "20", "-", "out.mid"], TEXT),    # - alone is an operand: standard input
            (["-w", "20", "--", "-", "out.mid"], TEXT),
            (["-w", "20", "--", "-x.txt", "out.mid"], None),  # after --, a name
            (["-w", "20", "in.txt", "-"], None),     # standard output
        ]
        for args, stdin in rows:
            with self.subTest(args=args):
                if os.path.exists(self.path("out.mid")):
                    os.unlink(self.path("out.mid"))
                p = self.run_here(*args, input_bytes=stdin)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout if args[-1] == "-" else self.read(self.path("out.mid")),
                                 want)
        # Options stop at the first operand: what follows is an operand, as before.
        self.run_here("in.txt", "plain.mid")
        p = self.run_here("in.txt", "-w20.mid")
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(self.read(self.path("-w20.mid")), self.read(self.path("plain.mid")))

    @posix_only("the locale comes from LC_ALL on POSIX systems only")
    def test_values_in_the_c_locale_whatever_the_locale(self):
        env = comma_locale()
        if env is None:
            self.skipTest("no locale with a decimal comma, and none can be built here")
        for args in (["-w", "12.5"], ["-t", "700.5", "-x"], ["-w", "18", "-f", "10.5"]):
            with self.subTest(args=args):
                p = self.run_here(*args, "in.txt", "c.mid")
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                p = self.run_here(*args, "in.txt", "local.mid", env=env)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(self.read(self.path("local.mid")), self.read(self.path("c.mid")))
        rows = [(["-w", "12,5", *IO], "bad words per minute '12,5': " + WPM),
                (["-f", "12", *IO], "bad Farnsworth speed '12': " + ABOVE % "11.52")]
        for args, line in rows:
            with self.subTest(args=args):
                p = self.run_here(*args, env=env)
                self.assertFails(p, 255, b"dahtone: " + line.encode() + b"\n" + USAGE)


# The positional forms of today, with no option: (arguments, standard input).
POSITIONAL = [(["in.txt", "out.mid"], None), (["in.txt", "out.mid", "90"], None),
              (["-", "out.mid"], TEXT), (["in.txt", "-"], None), (["-", "-", "90"], TEXT),
              (["in.txt", "out.mid", ""], None), (["in.txt", "out.mid", "-w20"], None),
              (["in.txt", "out.mid", "--wpm=20"], None), (["in.txt", "out.mid", "-x"], None)]
POSITIONAL += [(["in.txt", "out.mid", speed], None) for speed in (
    "7x", "0", "abc", "-5", "2147483648", "+90", " 90", "99999999999", "1", "50000001")]
POSITIONAL += [([], None), (["in.txt"], None), (["in.txt", "out.mid", "60", "x"], None),
               (["missing.txt", "out.mid"], None), (["in.txt", "no/such/out.mid"], None),
               (["in.txt", "in.txt"], None), (["in.txt", "-", "60", "-h"], None)]


def sos_at(tempo):
    """... --- ...\\n as a Standard MIDI File, typed from the format: 240 ticks a quarter
    note, a unit of 30 ticks (1E), Note On 45 at velocity 64 and 0 under running status."""
    track = (bytes.fromhex("00 FF 51 03") + tempo.to_bytes(3, "big") + bytes.fromhex(
        "00 C0 50 00 FF 20 01 00"
        "00 90 45 64 1E 45 00 1E 45 64 1E 45 00 1E 45 64 1E 45 00"   # S
        "5A 45 64 5A 45 00 1E 45 64 5A 45 00 1E 45 64 5A 45 00"      # a space, O
        "5A 45 64 1E 45 00 1E 45 64 1E 45 00 1E 45 64 1E 45 00"      # a space, S
        "78 45 00 1E 45 00"                                          # the line feed
        "00 FF 2F 00"))
    return (bytes.fromhex("4D 54 68 64 00 00 00 06 00 00 00 01 00 F0 4D 54 72 6B")
            + len(track).to_bytes(4, "big") + track)


def suspect_speed(args):
    """The one line said of a speed operand with no digits, or a minus first: the file
    is the default speed's all the same."""
    if len(args) != 3 or "-h" in args:
        return b""
    text = args[2].lstrip(" \t\n\v\f\r")
    if not text.startswith("-") and text.lstrip("+")[:1].isdigit():
        return b""
    return (b"dahtone: speed '%s' is not a speed, so the speed is the default, 60 (options "
            b"go before the file names)\n" % args[2].encode())


class RuleZero(Case):
    """With no option, every command line works as it did before the options, byte for
    byte and status for status."""

    def test_positional_forms_give_the_known_bytes(self):
        # The tempo is 50,000,000 / speed (555,555 for 90), the speed read like atoi and
        # 60 unless above 0 (833,333), the tempo at most 0xFFFFFF.
        sos = b"... --- ...\n"
        self.write("in.txt", sos)
        rows = [(["in.txt", "out.mid", "90"], None, 555555),
                (["-", "out.mid", "90"], sos, 555555), (["in.txt", "-", "90"], None, 555555),
                (["-", "-", "90"], sos, 555555), (["in.txt", "out.mid", "90x"], None, 555555),
                (["in.txt", "out.mid", " +90"], None, 555555),
                (["in.txt", "out.mid"], None, 833333), (["-", "out.mid"], sos, 833333),
                (["in.txt", "out.mid", "-w20"], None, 833333),
                (["in.txt", "out.mid", "abc"], None, 833333),
                (["in.txt", "out.mid", "--bpm=120"], None, 833333),
                (["in.txt", "out.mid", "-5"], None, 833333),
                (["in.txt", "out.mid", ""], None, 833333),
                (["in.txt", "out.mid", "0"], None, 833333),
                (["in.txt", "out.mid", "1"], None, 0xFFFFFF)]
        self.assertEqual(len(sos_at(555555)), 102)
        for args, stdin, tempo in rows:
            with self.subTest(args=args):
                if os.path.exists(self.path("out.mid")):
                    os.unlink(self.path("out.mid"))
                p = run(*args, cwd=self.dir, input_bytes=stdin)
                self.assertEqual((p.returncode, messages(p.stderr)), (0, suspect_speed(args)))
                got = p.stdout if args[1] == "-" else self.read(self.path("out.mid"))
                self.assertEqual(got, sos_at(tempo))

    @unittest.skipUnless(OLD, "set DAHTONE_OLD to a dahtone built from f672dab, the commit "
                         "before the options, to compare with it")
    def test_positional_forms_as_before_the_options(self):
        with open(os.path.join(os.environ["EXAMPLES"], "quick-fox.txt"), "rb") as f:
            text = b"... --- ...\r\n\tabc -.-.\xff \n" + f.read()
        for args, stdin in POSITIONAL:
            with self.subTest(args=args):
                seen = []
                for name, program in (("old", OLD), ("new", None)):
                    folder = self.path(name)
                    shutil.rmtree(folder, ignore_errors=True)
                    os.mkdir(folder)
                    with open(os.path.join(folder, "in.txt"), "wb") as f:
                        f.write(text)
                    if program is None:
                        p = run(*args, cwd=folder, input_bytes=stdin and text)
                        # The one line that is new: said of a speed that is no speed.
                        err = messages(p.stderr).replace(suspect_speed(args), b"", 1)
                    else:
                        p = subprocess.run([program, *args], cwd=folder, capture_output=True,
                                           input=stdin and text, timeout=60)
                        err = p.stderr
                    seen.append((p.returncode, p.stdout, err, files_in(folder)))
                self.assertEqual(seen[1], seen[0])
