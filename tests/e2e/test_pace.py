"""The pace options: --weight, --standard and -f with --word-gap, each held against
times worked out here from the definitions (PARIS 50 units, CODEX 60, the ARRL's
Farnsworth rule, the weighting rule) and read back with mido."""
from fractions import Fraction

import mido

from harness import Case, messages, run
from test_text import ITU

DIVISION = 240


def round_half_up(x):
    return int(x + Fraction(1, 2)) if x >= 0 else -int(-x + Fraction(1, 2))


def weight_ticks(weight, unit):
    """(weight - 50) / 50 of a unit, to the nearest tick, a half away from 50."""
    w = Fraction(weight - 50, 50) * unit
    return round_half_up(w) if w >= 0 else -round_half_up(-w)


def farnsworth_ratio(tempo, f, character_units):
    """A spacing unit over a character unit, by the ARRL's rule generalised: a
    word of character_units plus 19 of spacing takes 60 / f s, the characters at
    the tempo's unit (an eighth of a quarter note)."""
    unit_s = Fraction(tempo, 8 * 10**6)
    spacing_s = (Fraction(60) / Fraction(f) - character_units * unit_s) / 19
    return spacing_s / unit_s


def text_items(text, word_gap=7, spacing=1, letter_gap=3):
    """Plain text as marks (units) and spaces (plain units, stretched units)."""
    # Farnsworth stretches 7 units of a word gap; the rest are at the character speed.
    word_space = ("space", word_gap, 0) if spacing == 1 else ("space", word_gap - 7, 7)
    items = []
    for word in text.split(" "):
        if not word:
            continue
        if items:
            items.append(word_space)
        for c, ch in enumerate(word):
            if c:
                items.append(("space", 0, letter_gap) if spacing != 1 else ("space", letter_gap, 0))
            for e, sign in enumerate(ITU[ch]):
                if e:
                    items.append(("space", 1, 0))
                items.append(("mark", 1 if sign == "." else 3))
    if text.endswith(" "):
        items.append(word_space)
    return items


def morse_items(data, spacing=1):
    """Morse input by its bytes: a space is 3 units, a line feed 5, adjacent
    elements 1 apart; blanks stretch."""
    items, gap = [], 0
    for b in data:
        if b in b" \n":
            gap += 3 if b == 0x20 else 5
            continue
        if items:
            items.append(("space", 0, gap) if gap else ("space", 1, 0))
        items.append(("mark", 1 if b == 0x2E else 3))
        gap = 0
    if gap:
        items.append(("space", 0, gap))
    return items


def expected(items, unit, heavier=0, gate=100, ratio=1):
    """The notes (start, length) in ticks and the track's end: each mark gains
    heavier ticks and the silence after it loses them; a gate sounds that part of
    the (weighted) mark; every event is at the nearest tick of its exact time."""
    t, notes, after_mark = Fraction(0), [], False
    for item in items:
        if item[0] == "mark":
            mark = item[1] * unit + heavier
            notes.append((round_half_up(t), max(1, mark * gate // 100)))
            t += mark
            after_mark = True
        else:
            t += item[1] * unit + item[2] * unit * ratio - (heavier if after_mark else 0)
            after_mark = False
    return notes, round_half_up(t)


def read_notes(path):
    """The tempo, the notes (start, length) and the last event's time, by mido."""
    mid = mido.MidiFile(path)
    assert mid.ticks_per_beat == DIVISION
    tempo, now, on, notes = None, 0, None, []
    for m in mid.tracks[0]:
        now += m.time
        if m.type == "set_tempo":
            tempo = m.tempo
        elif m.type == "note_on" and m.velocity:
            assert on is None, "overlapping notes"
            on = now
        elif m.type in ("note_on", "note_off") and on is not None:
            notes.append((on, now - on))
            on = None
    return tempo, notes, now


class Pace(Case):
    def convert(self, data, args):
        src = self.write("in.txt", data)
        out = self.path("out.mid")
        p = run(*args, src, out)
        self.assertEqual((p.returncode, messages(p.stderr)), (0, b""))
        return read_notes(out)

    def file_of(self, data, args):
        src = self.write("in.txt", data)
        p = run(*args, src, "-")
        self.assertEqual((p.returncode, messages(p.stderr)), (0, b""))
        return p.stdout

    def check(self, data, args, items, unit, heavier, gate=100, ratio=1):
        tempo, notes, end = self.convert(data, args)
        want_notes, want_end = expected(items, unit, heavier, gate, ratio)
        self.assertEqual(len(notes), len(want_notes))
        self.assertEqual(notes[0], want_notes[0])  # the first mark
        self.assertEqual(notes[-1], want_notes[-1])  # and the last
        self.assertEqual(notes, want_notes)
        self.assertEqual(end, want_end)
        return tempo, notes, end

    def test_weight_keeps_every_mark_and_space_and_the_speed(self):
        # (text or Morse, options, weight, ticks a unit)
        rows = [("PARIS ", ["-w", "20"], 50, 30), ("PARIS ", ["-w", "20"], 30, 30),
                ("PARIS ", ["-w", "20"], 70, 30), ("PARIS ", ["-w", "20"], 10, 30),
                ("PARIS ", ["-w", "20"], 90, 30), ("PARIS ", ["-w", "20"], 53, 30),
                ("PARIS ", ["-w", "20"], 47, 30),
                ("PARIS", ["-w", "20"], 60, 30),  # ends on a mark
                ("CQ DE N0CALL ", ["-b", "120", "-u", "1/64"], 55, 15),
                ("CQ DE N0CALL ", ["-b", "120", "-u", "1/64"], 45, 15),
                ("CQ DE N0CALL ", ["-b", "90", "-u", "1/8"], 63, 120),
                ("CQ DE N0CALL", ["-w", "18", "--word-gap=9", "--letter-gap=4"], 65, 30)]
        for text, opts, weight, unit in rows:
            with self.subTest(text=text, opts=opts, weight=weight):
                heavier = weight_ticks(weight, unit)
                word = int(next((o.split("=")[1] for o in opts if "word-gap" in o), 7))
                letter = int(next((o.split("=")[1] for o in opts if "letter-gap" in o), 3))
                items = text_items(text, word_gap=word, letter_gap=letter)
                _, notes, end = self.check(text.encode(), ["-x", *opts, "--weight=%d" % weight],
                                           items, unit, heavier)
                if text == "PARIS ":
                    # PARIS stays 50 units whatever the weight.
                    self.assertEqual(end, 50 * unit)
                    self.assertEqual(notes[0], (0, unit + heavier))
        # A weight that rounds to no tick is the plain file, byte for byte.
        song = ["-x", "-b", "120", "-u", "1/64"]
        self.assertEqual(weight_ticks(51, 15), 0)
        self.assertEqual(self.file_of(b"PARIS ", [*song, "--weight=51"]),
                         self.file_of(b"PARIS ", song))

    def test_weight_on_morse_input_with_gate_and_farnsworth(self):
        data = b".--. .- .-. .. ...  -.-. --.-\n-.."
        # (options, weight, gate, Farnsworth speed)
        rows = [([], 70, 100, None), ([], 30, 100, None), ([], 80, 50, None),
                ([], 20, 10, None), (["-w", "20", "-f", "8"], 65, 100, "8"),
                (["-w", "20", "-f", "8"], 35, 60, "8")]
        for opts, weight, gate, f in rows:
            with self.subTest(opts=opts, weight=weight, gate=gate):
                tempo, _, _ = self.convert(data, opts)
                ratio = farnsworth_ratio(tempo, f, 31) if f else 1
                self.check(data, [*opts, "--weight=%d" % weight, "--gate=%d" % gate],
                           morse_items(data, spacing=ratio), 30, weight_ticks(weight, 30), gate,
                           ratio)

    def test_markers_leave_the_weighted_notes_where_they_were(self):
        # Markers hold a word's events and place them later: the silence a
        # weighted mark owes must be paid as it would have been.
        for data, opts in ((b"CQ CQ DE N0CALL K", ["-x"]), (b"-.-. --.-  -.. .\n-.-", [])):
            for weight, gate in (("70", "60"), ("25", "100")):
                with self.subTest(data=data, weight=weight, gate=gate):
                    args = [*opts, "--weight", weight, "--gate", gate]
                    self.assertEqual(self.convert(data, [*args, "--markers"]),
                                     self.convert(data, args))

    def test_standard_counts_a_word_of_its_units(self):
        # A word at W WPM takes 60 / W seconds: PARIS is 50 units, CODEX 60.
        for standard, word, units in (("paris", "PARIS ", 50), ("codex", "CODEX ", 60)):
            for wpm in ("5", "20", "13.5", "40"):
                with self.subTest(standard=standard, wpm=wpm):
                    tempo, _, end = self.check(
                        word.encode(), ["-x", "-w", wpm, "--standard=" + standard],
                        text_items(word), 30, 0)
                    self.assertEqual(end, units * 30)
                    unit_us = Fraction(60 * 10**6) / Fraction(wpm) / units
                    self.assertEqual(tempo, round_half_up(8 * unit_us))
        # CODEX's characters: 41 units, its spacing 19 (4 letter gaps and a word gap).
        for word, characters in (("PARIS", 31), ("CODEX", 41)):
            items = text_items(word)
            self.assertEqual(sum(it[1] for it in items if it[0] == "mark") +
                             sum(1 for it in items if it == ("space", 1, 0)), characters)

    def test_farnsworth_by_either_standard_runs_at_the_overall_speed(self):
        # (text, standard, its units of characters, -w, -f, extra options)
        rows = [("PARIS ", "paris", 31, "20", "10", []), ("CODEX ", "codex", 41, "20", "10", []),
                ("PARIS PARIS ", "paris", 31, "18", "5", []),
                ("CODEX CODEX ", "codex", 41, "25", "12.5", []),
                ("CODEX ", "codex", 41, "20", "10", ["--weight=70"]),
                ("PARIS ", "paris", 31, "20", "10", ["--weight=25", "--gate=50"])]
        for text, standard, characters, w, f, extra in rows:
            with self.subTest(text=text, standard=standard, w=w, f=f, extra=extra):
                args = ["-x", "-w", w, "-f", f, "--standard=" + standard, *extra]
                tempo, _, _ = self.convert(text.encode(), args)
                ratio = farnsworth_ratio(tempo, f, characters)
                weight = int(next((o.split("=")[1] for o in extra if "weight" in o), 50))
                gate = int(next((o.split("=")[1] for o in extra if "gate" in o), 100))
                _, _, end = self.check(text.encode(), args, text_items(text, spacing=ratio), 30,
                                       weight_ticks(weight, 30), gate, ratio)
                # Each word takes 60 / f s, to within a tick.
                words = text.count(" ")
                seconds = Fraction(end * tempo, DIVISION * 10**6)
                self.assertLess(abs(seconds - words * 60 / Fraction(f)),
                                Fraction(tempo, DIVISION * 10**6))

    def test_farnsworth_word_gap_adds_units_at_the_character_speed(self):
        # (text, -w, -f, word gap, standard's units of characters, extra options)
        rows = [("PARIS PARIS ", "20", "10", 10, []), ("CQ CQ DE N0CALL ", "25", "8", 7, []),
                ("CQ CQ DE N0CALL", "25", "8", 30, []),
                ("CODEX CODEX ", "20", "12", 9, ["--standard=codex"]),
                ("PARIS PARIS", "20", "10", 12, ["--weight=60", "--repeat=2"])]
        for text, w, f, gap, extra in rows:
            with self.subTest(text=text, f=f, gap=gap, extra=extra):
                args = ["-x", "-w", w, "-f", f, "--word-gap=%d" % gap, *extra]
                tempo, _, _ = self.convert(text.encode(), args)
                codex = "--standard=codex" in extra
                ratio = farnsworth_ratio(tempo, f, 41 if codex else 31)
                source = text + " " + text if "--repeat=2" in extra else text
                weight = 60 if "--weight=60" in extra else 50
                items = text_items(source, word_gap=gap, spacing=ratio)
                self.check(text.encode(), args, items, 30, weight_ticks(weight, 30), 100, ratio)
        # Morse input: a run of blanks that is not a lone space is the word gap.
        data = b"... ---  ...\n\n-.-"
        args = ["-w", "20", "-f", "10", "--word-gap=11"]
        tempo, _, _ = self.convert(data, args)
        ratio = farnsworth_ratio(tempo, "10", 31)
        items = [("mark", 1), ("space", 1, 0), ("mark", 1), ("space", 1, 0), ("mark", 1),
                 ("space", 0, 3), ("mark", 3), ("space", 1, 0), ("mark", 3), ("space", 1, 0),
                 ("mark", 3), ("space", 4, 7), ("mark", 1), ("space", 1, 0), ("mark", 1),
                 ("space", 1, 0), ("mark", 1), ("space", 4, 7), ("mark", 3), ("space", 1, 0),
                 ("mark", 1), ("space", 1, 0), ("mark", 3)]
        self.check(data, args, items, 30, 0, 100, ratio)

    def test_refusals(self):
        self.write("in.txt", b"E E\n")
        io = [self.path("in.txt"), self.path("out.mid")]
        percent = "want a whole percentage from 10 to 90"
        # (arguments, the line said before the usage line)
        rows = [(["--weight=9"], "bad weight '9': " + percent),
                (["--weight=91"], "bad weight '91': " + percent),
                (["--weight=0"], "bad weight '0': " + percent),
                (["--weight=50.5"], "bad weight '50.5': " + percent),
                (["--weight=-60"], "bad weight '-60': " + percent),
                (["--weight="], "bad weight '': " + percent),
                (["--weight=60%"], "bad weight '60%': " + percent),
                (["--standard=morse"], "bad standard 'morse': want paris or codex"),
                (["--standard="], "bad standard '': want paris or codex"),
                (["-f", "5", "--word-gap=6"],
                 "bad word gap '6': with -f want a whole number of units from 7 to 100, "
                 "Farnsworth's word space and more"),
                (["-f", "5", "--letter-gap=4"], "-f does not go with -b, -u, --letter-gap, "
                 "--align or --markers: Farnsworth spacing stretches silences off the beat"),
                # By CODEX the operand's 60 is 9.6 WPM, by PARIS 11.52.
                (["--standard=codex", "-f", "10"],
                 "bad Farnsworth speed '10': want at most the character speed, 9.6 WPM"),
                (["--standard=CODEX", "-w", "12", "-f", "12.5"],
                 "bad Farnsworth speed '12.5': want at most the character speed, 12 WPM")]
        for args, line in rows:
            with self.subTest(args=args):
                self.write("out.mid", b"keep me")
                p = run(*args, *io)
                self.assertEqual((p.returncode, p.stdout), (255, b""), p.stderr)
                self.assertEqual(messages(p.stderr).split(b"\n")[0], b"dahtone: " + line.encode())
                self.assertEqual(self.read(self.path("out.mid")), b"keep me")
        # Either case, and the edges, are taken.
        for args in (["--standard=Codex", "-f", "9.6"], ["--weight=10"], ["--weight=90"],
                     ["--weight=050"], ["-f", "5", "--word-gap=7"]):
            with self.subTest(args=args):
                self.assertEqual(run(*args, *io).returncode, 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
