"""dahtone --koch, --set, --callsigns, --words: random groups as plain text, with no input file."""
import io
import os
import re
import unittest

import mido

from harness import USAGE, Case, messages, run

# LCWO's course order, typed from its published list: lesson n has the first n + 1.
LCWO = "K M U R E S N A P T L W I . J Z = F O Y , V G 5 / Q 9 2 H 3 8 B ? 4 7 C 1 D 6 0 X".split()
KOCH_USAGE = (b"use: dahtone --koch=LESSON [--groups=N] [--group-size=N] [--seed=N] "
              b"outfile.mid [speed]\n")


def mulberry32(seed):
    """The generator as its author published it, in 32-bit arithmetic."""
    a = seed & 0xFFFFFFFF
    while True:
        a = (a + 0x6D2B79F5) & 0xFFFFFFFF
        t = ((a ^ (a >> 15)) * (a | 1)) & 0xFFFFFFFF
        t = (t ^ ((t + ((t ^ (t >> 7)) * (t | 61))) & 0xFFFFFFFF)) & 0xFFFFFFFF
        yield (t ^ (t >> 14)) & 0xFFFFFFFF


def groups(lesson, number, size, seed):
    """floor(draw / 2^32 * n): the lesson's character each draw picks."""
    chars, draws = LCWO[:lesson + 1], mulberry32(seed)
    return " ".join("".join(chars[next(draws) * len(chars) >> 32] for _ in range(size))
                    for _ in range(number))


# The word list as shipped, read from its file: one a line.
WORDS_TXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "practice",
                         "words.txt")
LETTERS, DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"


def below(draws, n):
    return next(draws) * n >> 32


def set_groups(chars, number, size, seed):
    draws = mulberry32(seed)
    return " ".join("".join(chars[below(draws, len(chars))] for _ in range(size))
                    for _ in range(number))


def callsigns(number, seed):
    """1 or 2 letters, a digit, 1 to 3 letters: each length drawn, then each character."""
    draws, calls = mulberry32(seed), []
    for _ in range(number):
        call = "".join(LETTERS[below(draws, 26)] for _ in range(1 + below(draws, 2)))
        call += DIGITS[below(draws, 10)]
        call += "".join(LETTERS[below(draws, 26)] for _ in range(1 + below(draws, 3)))
        calls.append(call)
    return " ".join(calls)


def words(number, seed):
    with open(WORDS_TXT, encoding="ascii") as f:
        listed = f.read().split()
    draws = mulberry32(seed)
    return " ".join(listed[below(draws, len(listed))].upper() for _ in range(number))


def lyrics(data):
    return "".join(m.text for m in mido.MidiFile(file=io.BytesIO(data))
                   if m.type == "lyrics")


class Koch(Case):
    def made(self, *args):
        p = run(*args, "out.mid", cwd=self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p, self.read(self.path("out.mid"))

    def plain(self, text, *args):
        p = run("-x", *args, "-", "plain.mid", input_bytes=text.encode(), cwd=self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        return self.read(self.path("plain.mid"))

    def test_the_groups_are_the_lessons_from_the_seed_with_the_options_applied(self):
        rows = [(1, 10, 5, 1, []), (7, 12, 4, 12345, ["-w", "20"]),
                (40, 25, 5, 4294967295, ["-w", "25", "-f", "12", "-t", "600"]),
                (13, 3, 10, 0, ["-b", "120", "--lyrics=ascii"])]
        for lesson, number, size, seed, options in rows:
            with self.subTest(lesson=lesson, seed=seed, options=options):
                want = groups(lesson, number, size, seed)
                p, data = self.made("--koch=%d" % lesson, "--groups=%d" % number,
                                    "--group-size=%d" % size, "--seed=%d" % seed, *options)
                self.assertEqual(p.stderr, b"")
                self.assertEqual(lyrics(data), want.replace(" ", ""))
                self.assertEqual(data, self.plain(want, *options))

    def test_defaults_and_lyrics_off(self):
        _, data = self.made("--koch=5", "--seed=9")
        self.assertEqual(data, self.plain(groups(5, 10, 5, 9)))
        _, data = self.made("--koch=5", "--seed=9", "--lyrics=off")
        self.assertEqual(lyrics(data), "")
        self.assertEqual(data, self.plain(groups(5, 10, 5, 9), "--lyrics=off"))

    def test_a_new_seed_is_said_and_makes_the_lesson_again(self):
        seen = set()
        for _ in range(3):
            p, data = self.made("--koch=9", "--groups=4")
            m = re.fullmatch(rb"dahtone: seed (\d+)\n", messages(p.stderr))
            self.assertIsNotNone(m, p.stderr)
            seed = int(m.group(1))
            seen.add(seed)
            self.assertEqual(lyrics(data), groups(9, 4, 5, seed).replace(" ", ""))
            self.assertEqual(self.made("--koch=9", "--groups=4", "--seed=%d" % seed)[1], data)
        self.assertGreater(len(seen), 1, "the same seed every run")

    def test_bad_rows_say_why_then_the_usage(self):
        rows = [
            (["--koch=0", "out.mid"], "bad lesson '0': want a whole number from 1 to 40"),
            (["--koch=41", "out.mid"], "bad lesson '41': want a whole number from 1 to 40"),
            (["--koch=3x", "out.mid"], "bad lesson '3x': want a whole number from 1 to 40"),
            (["--koch=3", "--groups=0", "out.mid"],
             "bad number of groups '0': want a whole number from 1 to 10000"),
            (["--koch=3", "--group-size=65", "out.mid"],
             "bad group size '65': want a whole number from 1 to 64"),
            (["--koch=3", "--seed=4294967296", "out.mid"],
             "bad seed '4294967296': want a whole number from 0 to 4294967295"),
            (["--seed=3", "in.txt", "out.mid"],
             "--groups, --group-size and --seed go only with --koch: see dahtone --help"),
            (["--koch=3", "--decode", "in.mid"], "--koch does not go with --decode: see dahtone --help"),
        ]
        for args, line in rows:
            with self.subTest(args=args):
                p = run(*args, cwd=self.dir)
                # The usage of what the options read so far ask for.
                usage = (b"use: dahtone --decode infile.mid [outfile.txt]\n" if "--decode" in args
                         else KOCH_USAGE if "--koch=3" in args else USAGE)
                self.assertEqual((p.returncode, messages(p.stderr)),
                                 (255, b"dahtone: " + line.encode() + b"\n" + usage))
        p = run("--koch=3", "a.mid", "20", "extra", cwd=self.dir)
        self.assertEqual((p.returncode, messages(p.stderr)), (255, KOCH_USAGE))
        self.assertEqual(os.listdir(self.dir), [])


class OtherKinds(Case):
    """--set, --callsigns and --words: the groups from the seed, as the test's own
    generator makes them, converted as the same plain text would be."""

    def test_each_kind_from_its_seed_with_the_options_applied(self):
        rows = [(["--set=KMR?"], set_groups("KMR?", 10, 5, 1), 1, []),
                (["--set=AAB/", "--groups=30", "--group-size=3"], set_groups("AAB/", 30, 3, 77), 77,
                 ["-w", "18", "-f", "10"]),
                (["--callsigns", "--groups=40"], callsigns(40, 4294967295), 4294967295, []),
                (["--callsigns"], callsigns(10, 0), 0, ["-t", "700", "--lyrics=ascii"]),
                (["--words", "--groups=25"], words(25, 2027), 2027, ["-w", "20", "-f", "15"]),
                (["--words"], words(10, 9), 9, ["-b", "120"])]
        for kind, want, seed, options in rows:
            with self.subTest(kind=kind, options=options):
                p = run(*kind, "--seed=%d" % seed, *options, "out.mid", cwd=self.dir)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                data = self.read(self.path("out.mid"))
                self.assertEqual(lyrics(data), want.replace(" ", ""))
                p = run("-x", *options, "-", "plain.mid", input_bytes=want.encode(), cwd=self.dir)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(data, self.read(self.path("plain.mid")))

    def test_a_new_seed_is_said(self):
        p = run("--words", "--groups=3", "out.mid", cwd=self.dir)
        m = re.fullmatch(rb"dahtone: seed (\d+)\n", messages(p.stderr))
        self.assertIsNotNone(m, p.stderr)
        self.assertEqual(lyrics(self.read(self.path("out.mid"))),
                         words(3, int(m.group(1))).replace(" ", ""))

    def test_bad_rows_say_why_then_the_usage(self):
        set_usage = (b"use: dahtone --set=CHARS [--groups=N] [--group-size=N] [--seed=N] "
                     b"outfile.mid [speed]\n")
        calls_usage = b"use: dahtone --callsigns [--groups=N] [--seed=N] outfile.mid [speed]\n"
        words_usage = b"use: dahtone --words [--groups=N] [--seed=N] outfile.mid [speed]\n"
        decode_usage = b"use: dahtone --decode infile.mid [outfile.txt]\n"
        many = "K" * 257
        rows = [
            (["--set=", "out.mid"], "bad set '': want 1 to 256 printable ASCII characters, no space",
             USAGE),
            (["--set=A B", "out.mid"],
             "bad set 'A B': want 1 to 256 printable ASCII characters, no space", USAGE),
            (["--set=A\u00c4", "out.mid"],
             "bad set 'A\u00c4': want 1 to 256 printable ASCII characters, no space", USAGE),
            (["--set=" + many, "out.mid"],
             "bad set '%s': want 1 to 256 printable ASCII characters, no space" % many, USAGE),
            (["--set=KM#", "out.mid"], "bad set 'KM#': no Morse code for '#'", USAGE),
            (["--set=KM", "--groups=0", "out.mid"],
             "bad number of groups '0': want a whole number from 1 to 10000", set_usage),
            (["--callsigns", "--group-size=3", "out.mid"],
             "--group-size does not go with --callsigns: see dahtone --help", calls_usage),
            (["--words", "--group-size=3", "out.mid"],
             "--group-size does not go with --words: see dahtone --help", words_usage),
            (["--words", "--callsigns", "out.mid"],
             "--callsigns does not go with --words: see dahtone --help", words_usage),
            (["--koch=3", "--set=KM", "out.mid"], "--set does not go with --koch: see dahtone --help",
             KOCH_USAGE),
            (["--words", "--decode", "in.mid"], "--words does not go with --decode: see dahtone --help",
             decode_usage),
        ]
        for args, line, usage in rows:
            with self.subTest(args=args):
                p = run(*args, cwd=self.dir)
                self.assertEqual((p.returncode, messages(p.stderr)),
                                 (255, b"dahtone: " + line.encode() + b"\n" + usage))
        p = run("--words", "a.mid", "20", "extra", cwd=self.dir)
        self.assertEqual((p.returncode, messages(p.stderr)), (255, words_usage))
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()


class Each(Case):
    """--each: every word sounds N times, a word gap between: the very file
    that the words written out N times make."""

    def convert(self, data, *args, stdin=False):
        p = (run(*args, "-", "-", input_bytes=data) if stdin
             else run(*args, self.write("in.txt", data), "-"))
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def test_each_word_as_if_written_out(self):
        long_word = "E" * 65  # past the words kept: once
        rows = [
            ("CQ DE K1ABC", 2, [], "CQ CQ DE DE K1ABC K1ABC"),
            ("CQ\n\nDE  <AR>\n", 3, [], "CQ CQ CQ DE DE DE <AR> <AR> <AR>\n"),
            ("PARIS", 1, [], "PARIS"),
            ("73 " + long_word + " TU", 2, [], "73 73 " + long_word + " TU TU"),
            ("\u30a2\u30a4 X", 2, [], "\u30a2\u30a4 \u30a2\u30a4 X X"),  # Wabun stays open
            ("E\u0301T", 2, ["--lyrics", "ascii"], "E\u0301T E\u0301T"),
            ("CQ |w30 DE", 2, ["--commands"], "CQ CQ |w30 DE DE"),
            ("CQ DE", 2, ["-w", "18", "-f", "9", "--word-gap", "10"], "CQ CQ DE DE"),
            ("CQ DE", 2, ["-b", "120", "--align", "bar", "--markers"], "CQ CQ DE DE"),
            ("CQ DE", 4, ["--repeat", "2"], "CQ CQ CQ CQ DE DE DE DE"),
        ]
        for text, times, args, written in rows:
            for stdin in (False, True):
                with self.subTest(text=text, times=times, args=args, stdin=stdin):
                    got = self.convert(text.encode(), "-x", "--each", str(times), *args,
                                       stdin=stdin)
                    self.assertEqual(got, self.convert(written.encode(), "-x", *args))

    def test_a_lesson_drills_each_group(self):
        lesson = run("--koch=5", "--groups=4", "--seed=9", "-")
        drilled = run("--koch=5", "--groups=4", "--seed=9", "--each=3", "-")
        self.assertEqual((lesson.returncode, drilled.returncode), (0, 0))
        groups = [m.text for m in mido.MidiFile(file=io.BytesIO(lesson.stdout)).tracks[0]
                  if m.type == "lyrics"]
        words = "".join(groups)
        self.assertEqual(len(words), 20)
        text = " ".join(" ".join([words[i:i + 5]] * 3) for i in range(0, 20, 5))
        self.assertEqual(drilled.stdout, self.convert(text.encode(), "-x"))

    def test_refused(self):
        for args, why in ((["--each", "0"], "bad number of times each word '0': want a whole "
                           "number of times from 1 to 100"),
                          (["--each", "101", "-x"], "bad number of times each word '101': want "
                           "a whole number of times from 1 to 100"),
                          (["--each", "2"], "--each goes with plain text (-x): Morse input's "
                           "words are its own")):
            with self.subTest(args=args):
                p = run(*args, self.write("in.txt", b"... ---"), "-")
                self.assertEqual(p.returncode, 255)
                self.assertEqual(messages(p.stderr).splitlines()[0].decode(), "dahtone: " + why)
