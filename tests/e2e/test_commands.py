"""Commands in the text (--commands) and speed ramps (--ramp, --ramp-farnsworth),
held against times worked out here from the definitions (PARIS: a unit is 1.2 / WPM
seconds and the tempo 9,600,000 / WPM microseconds; the ARRL's Farnsworth rule; equal
temperament) and read back in seconds through the file's tempo map with mido."""
import math
import re
from fractions import Fraction

import mido

from harness import Case, messages, run
from test_pace import farnsworth_ratio, round_half_up
from test_text import ITU

DIVISION = 240


def tempo_of(wpm):
    return round_half_up(Fraction(9600000) / Fraction(wpm))


def read_timed(path):
    """Every note as (start s, length s, note, velocity), and the other channel
    events and tempos as (s, kind, value), through the tempo map."""
    mid = mido.MidiFile(path)
    assert mid.ticks_per_beat == DIVISION
    tempo, seconds, on, notes, events = 500000, Fraction(0), None, [], []
    for m in mid.tracks[0]:
        seconds += Fraction(m.time * tempo, DIVISION * 10**6)
        if m.type == "set_tempo":
            tempo = m.tempo
            events.append((seconds, "tempo", m.tempo))
        elif m.type == "program_change":
            events.append((seconds, "program", m.program))
        elif m.type == "pitchwheel":
            events.append((seconds, "bend", m.pitch + 8192))
        elif m.type == "note_on" and m.velocity:
            assert on is None, "overlapping notes"
            on = (seconds, m.note, m.velocity)
        elif m.type in ("note_on", "note_off") and on is not None:
            notes.append((on[0], seconds - on[0], on[1], on[2]))
            on = None
    return notes, events


def items_of(text, morse=False):
    """The text as marks, gaps and commands in order. A gap is 'element',
    'letter' or 'word' (plain text), or ('blanks', units) (Morse input)."""
    items, blank, started = [], False, False
    for token in re.findall(r"\|[A-Za-z]\d+|<[^>]*>|.", text, flags=re.S):
        if token.startswith("|"):
            items.append(("command", token[1], int(token[2:])))
            continue
        if morse:
            if token in " \n":
                items.append(("blanks", 3 if token == " " else 5))
            elif token in ".-":
                if started and items[-1][0] != "blanks":
                    items.append(("gap", "element"))
                items.append(("mark", 1 if token == "." else 3))
                started = True
            continue
        if token.isspace():
            blank = started
            continue
        if started:
            items.append(("gap", "word" if blank else "letter"))
        blank, started = False, True
        # A prosign's letters run together; a command in it stands between them.
        parts = re.findall(r"\|[A-Za-z]\d+|.", token[1:-1]) if token.startswith("<") else [token]
        first = True
        for part in parts:
            if part.startswith("|"):
                items.append(("command", part[1], int(part[2:])))
                continue
            for sign in ITU[part]:
                if not first:
                    items.append(("gap", "element"))
                items.append(("mark", 1 if sign == "." else 3))
                first = False
    return items


def plan(items, wpm, farnsworth=None, ramp=None, ramp_farnsworth=None):
    """The notes' (start, length) in seconds. Every change counts from the end of
    the last mark, so the silence after it is at the new setting; a ramp gives word
    i of n the speed between the ends in proportion, and Farnsworth the same."""
    tempo, f, extra, pause = tempo_of(wpm), farnsworth, 0, Fraction(0)
    words = 1 + sum(1 for it in items if it == ("gap", "word"))
    word, t, notes, pending = 0, Fraction(0), [], []
    for it in items:
        if it[0] == "command":
            letter, value = it[1], it[2]
            if letter == "w":
                tempo = tempo_of(value)
            elif letter == "e":
                f = value
            elif letter == "W":
                extra = value
            elif letter == "S":
                pause += Fraction(value, 1000)
            continue
        if it[0] in ("gap", "blanks"):
            pending.append(it)
            continue
        if ("gap", "word") in pending:
            word += 1
            if ramp is not None:
                v0, v1 = Fraction(1, tempo_of(wpm)), Fraction(1, tempo_of(ramp))
                tempo = round_half_up(1 / (v0 + (v1 - v0) * Fraction(word, words - 1)))
            if ramp_farnsworth is not None:
                # Kept to a thousandth of a WPM, as -f is.
                f = Fraction(round_half_up(1000 * (Fraction(farnsworth) + (
                    Fraction(ramp_farnsworth) - farnsworth) * Fraction(word, words - 1))), 1000)
        unit = Fraction(tempo, 8 * 10**6)
        stretch = farnsworth_ratio(tempo, f, 31) if f and farnsworth_ratio(tempo, f, 31) > 1 else 1
        for g in pending:
            if g == ("gap", "element"):
                t += unit
            elif g == ("gap", "letter"):
                t += 3 * unit * stretch
            elif g == ("gap", "word"):
                t += 7 * unit * stretch + extra * unit
            else:
                t += g[1] * unit * stretch
        if any(g[0] == "blanks" for g in pending) and (
                len(pending) > 1 or pending[0][1] != 3):
            t += extra * unit  # Morse input: a word gap
        t += pause
        pending, pause = [], Fraction(0)
        notes.append((t, it[1] * unit))
        t += it[1] * unit
    return notes


class Commands(Case):
    def convert(self, data, *args, stdin=False):
        out = self.path("out.mid")
        if stdin:
            p = run(*args, "-", out, input_bytes=data)
        else:
            p = run(*args, self.write("in.txt", data), out)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p, out

    def assertTimed(self, data, args, want, stdin=False):
        p, out = self.convert(data, *args, stdin=stdin)
        self.assertEqual(messages(p.stderr), b"")
        notes, events = read_timed(out)
        self.assertEqual(len(notes), len(want))
        # Every event stands at the nearest tick of its exact time.
        tick = max(e[2] for e in events if e[1] == "tempo") / (DIVISION * 10**6)
        for (start, length, *_), (want_start, want_length) in zip(notes, want):
            self.assertAlmostEqual(float(start), float(want_start), delta=tick)
            self.assertAlmostEqual(float(length), float(want_length), delta=tick)
        return notes, events

    def test_each_change_times_what_follows_it(self):
        # (text, options); Morse input where the text is dots and dashes.
        rows = [
            ("E |w10 E", ["-w", "20"]),
            ("PARIS |w30 PARIS |w12 PARIS", ["-w", "20"]),
            ("SO|w10S", ["-w", "20"]),  # inside a word: the letter gap before the S
            ("<S|w10OS> E", ["-w", "20"]),  # inside a prosign: the element gap before O
            ("PARIS |e10 PARIS |w25 PARIS |e25 PARIS", ["-w", "20", "-f", "15"]),
            ("CQ |W4 CQ CQ", ["-w", "20"]),
            ("CQ |W4 CQ CQ", ["-w", "20", "-f", "10"]),  # after Farnsworth's word space
            ("E |S500 E", ["-w", "20"]),
            ("E |S250 |w10 E", ["-w", "20"]),  # the pause keeps its time at the new tempo
            ("|w10 E E", ["-w", "20"]),  # before the first note
            (". |w10 -", ["-w", "20"]),
            ("..|w10..", ["-w", "20"]),  # between two elements: the unit between them
            (".  |W5 - .. .", ["-w", "20"]),  # Morse input's word gaps, after a run of two
        ]
        for text, args in rows:
            with self.subTest(text=text, args=args):
                morse = set(text) <= set(".- |w0123456789W")
                wpm = int(args[args.index("-w") + 1])
                f = int(args[args.index("-f") + 1]) if "-f" in args else None
                want = plan(items_of(text, morse), wpm, f)
                self.assertTimed(text.encode(), ["--commands", *args] + ([] if morse else ["-x"]),
                                 want)

    def test_a_command_across_a_block_edge(self):
        # The read blocks are 64 KiB: "|w1" ends the first, "0" starts the second,
        # read from a file and from a pipe (copied aside to be read again).
        text = "." + " " * (65536 - 1 - 3) + "|w10 -"
        self.assertEqual(text.index("|w10") + 3, 65536)
        want = plan(items_of(text, morse=True), 20)
        for stdin in (False, True):
            with self.subTest(stdin=stdin):
                self.assertTimed(text.encode(), ["--commands", "-w", "20"], want, stdin=stdin)

    def test_voice_commands_are_events_where_they_stand(self):
        p, out = self.convert(b"E |f700 E |n60 E |v50 E |p17 ET", "-x", "--commands",
                              "--dash-note", "50")
        self.assertEqual(messages(p.stderr), b"")
        notes, events = read_timed(out)
        self.assertEqual([(n[2], n[3]) for n in notes],
                         [(69, 100), (77, 100), (60, 100), (60, 64), (60, 64), (50, 64)])
        semitones = 69 + 12 * math.log2(700 / 440)
        bend = round(8192 + (semitones - 77) * 4096)
        kinds = [(e[1], e[2]) for e in events if e[1] != "tempo"]
        self.assertEqual(kinds, [("program", 80), ("bend", bend), ("bend", 8192), ("program", 16)])
        # Each stands where the last note ended, before the next.
        for at, kind, value in events[2:]:
            ends = [n[0] + n[1] for n in notes if n[0] + n[1] <= at]
            self.assertEqual(at, max(ends), (kind, value))
        # The track sets the bend range itself before its first bend.
        mid = mido.MidiFile(out)
        controls = [(m.control, m.value) for m in mid.tracks[0] if m.type == "control_change"]
        self.assertEqual(controls, [(101, 0), (100, 0), (6, 2), (38, 0), (101, 127), (100, 127)])

    def test_note_names_count_octaves_as_asked(self):
        for options, want in (([], [69, 48, 72]), (["--octaves", "yamaha"], [69, 60, 84])):
            with self.subTest(options=options):
                p, out = self.convert(b"E |nC3 E |nC5 E", "-x", "--commands", *options)
                self.assertEqual(messages(p.stderr), b"")
                self.assertEqual([n[2] for n in read_timed(out)[0]], want)

    def test_beats_a_minute_in_musical_time(self):
        p, out = self.convert(b"E |b60 E", "-x", "--commands", "-b", "120")
        self.assertEqual(messages(p.stderr), b"")
        notes, events = read_timed(out)
        self.assertEqual([e[2] for e in events if e[1] == "tempo"], [500000, 1000000])
        ticks = mido.MidiFile(out).tracks[0]
        self.assertEqual(sum(m.time for m in ticks), 60 * 1 + 60 * 7 + 60 * 1)

    def test_ramps_word_by_word(self):
        words = "PARIS " * 9 + "PARIS"
        rows = [
            (["-w", "10", "--ramp", "30"], dict(wpm=10, ramp=30)),
            (["-w", "30", "--ramp", "12.5"], None),  # falling, to a decimal speed
            (["-w", "25", "-f", "5", "--ramp-farnsworth", "10"],
             dict(wpm=25, farnsworth=5, ramp_farnsworth=10)),
            (["-w", "15", "-f", "8", "--ramp", "25", "--ramp-farnsworth", "20"],
             dict(wpm=15, farnsworth=8, ramp=25, ramp_farnsworth=20)),
        ]
        for args, model in rows:
            with self.subTest(args=args):
                if model is None:
                    model = dict(wpm=30, ramp=Fraction(25, 2))
                want = plan(items_of(words), **model)
                notes, events = self.assertTimed(words.encode(), ["-x", *args], want)
                tempos = [e[2] for e in events if e[1] == "tempo"]
                # The first word at the first speed, the last at the last.
                self.assertEqual(tempos[0], tempo_of(model["wpm"]))
                self.assertEqual(tempos[-1], tempo_of(model.get("ramp", model["wpm"])))

    def test_a_ramp_counts_every_round_and_reads_a_pipe(self):
        text = b"E E E"
        p, out = self.convert(text, "-x", "-w", "10", "--ramp", "20", "--repeat", "2",
                              stdin=True)
        tempos = [e[2] for e in read_timed(out)[1] if e[1] == "tempo"]
        v0, v1 = Fraction(1, 960000), Fraction(1, 480000)
        self.assertEqual(tempos, [round_half_up(1 / (v0 + (v1 - v0) * Fraction(i, 5)))
                                  for i in range(6)])

    def test_commands_left_out_are_named_and_change_nothing(self):
        # (options, text, where and why, the same text without the command)
        rows = [
            (["-x"], "E |x5 E", "1:3: no such command |x", "E  E"),
            (["-x"], "E |w300 E", "1:3: bad |w: want a character speed from 1 to 200 WPM",
             "E  E"),
            (["-x"], "E\n|w E", "2:1: bad |w: want a character speed from 1 to 200 WPM",
             "E\n E"),
            (["-x"], "E | E", "1:3: a '|' with no command letter after it", "E  E"),
            (["-x"], "E |b100 E", "1:3: |b goes with -b: in words per minute the speed is |w",
             "E  E"),
            (["-x", "-b", "120"], "E |w20 E", "1:3: |w does not go with -b: the tempo is |b",
             "E  E"),
            (["-x", "--format", "1"], "E |w20 E",
             "1:3: |w changes the tempo, which a format 1 file keeps in its first track",
             "E  E"),
            (["-x", "-w", "20", "-f", "10"], "E |e30 E",
             "1:3: bad |e: want at most the character speed", "E  E"),
            (["-x"], "E |nH4 E",
             "1:3: bad |n: want a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3",
             "E 4 E"),
            (["-x"], "<S|w0OS>", "1:3: bad |w: want a character speed from 1 to 200 WPM",
             "<SOS>"),
            ([], "..\n. |x5 .", "2:3: no such command |x", "..\n.  ."),
        ]
        for args, text, why, clean in rows:
            with self.subTest(text=text, args=args):
                p, out = self.convert(text.encode(), "--commands", *args)
                self.assertEqual(messages(p.stderr).decode(),
                                 "dahtone: %s:%s, left out\n" % (self.path("in.txt"), why))
                q, plain = self.convert(clean.encode(), "--commands", *args)
                self.assertEqual(messages(q.stderr), b"")
                self.assertEqual(self.read(out), self.read(plain))

    def test_ramp_settings_refused(self):
        rows = [
            (["-b", "120", "--ramp", "20"],
             "--ramp and --ramp-farnsworth go with a speed in words per minute, not with -b"),
            (["--format", "1", "--ramp", "20"],
             "--ramp and --ramp-farnsworth do not go with --format 1: a format 1 file keeps "
             "its tempo in its first track"),
            (["-w", "20", "--ramp-farnsworth", "10"],
             "--ramp-farnsworth goes with -f below the character speed: it ramps from there"),
            (["-w", "20", "-f", "10", "--ramp-farnsworth", "20"],
             "bad Farnsworth ramp '20': want less than the last word's character speed, 20 WPM"),
            (["-w", "20", "-f", "10", "--ramp", "15", "--ramp-farnsworth", "16"],
             "bad Farnsworth ramp '16': want less than the last word's character speed, 15 WPM"),
        ]
        src = self.write("in.txt", b"PARIS PARIS")
        for args, why in rows:
            with self.subTest(args=args):
                p = run("-x", *args, src, self.path("out.mid"))
                self.assertEqual(p.returncode, 255)
                self.assertEqual(messages(p.stderr).splitlines()[0].decode(), "dahtone: " + why)

    def test_read_back_as_written(self):
        # The decoder learns each speed as it comes: the text comes back, and
        # Morse input its dots and dashes, letter by letter.
        text = " ".join(["PARIS", "CQ", "DE", "K1ABC"] * 6)
        morse = "... --- ... |w24 |n72 ... --- ... |S300 -.-"
        rows = [
            (["-x", "-w", "10", "--ramp", "35"], text, text),
            (["-x", "-w", "25", "-f", "6", "--ramp-farnsworth", "20"], text, text),
            (["-x", "--commands", "-w", "15"],
             text.replace("CQ ", "|w22 |f650 CQ ").replace("K1ABC", "|v60 K1ABC |w15"), text),
            (["--commands", "-w", "18"], morse, re.sub(r"\|\w+", "", morse)),
        ]
        for args, source, want in rows:
            with self.subTest(args=args):
                _, out = self.convert(source.encode(), *args)
                p = run("--decode", *([] if "-x" in args else ["--morse"]), out)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.decode().split(), want.split())

    def test_a_pipe_ends_each_command_where_the_text_did(self):
        # From a pipe into a pipe, the text is copied aside to be read again,
        # less what changes nothing; what ends a command stays in the copy, so
        # the copy reads as the text did.
        for text in (b"E |w1 0 E", b"E |w1\x130 E", b"E |\x13S100 E", b"CQ <|w12\x010 DE",
                     b"<S|w2\x07OS> E", b"E |w2\xe2\x80\x8b0 E",
                     b"<A1AB$.TS|w3.\x00"):  # a prosign too full for the command
            with self.subTest(text=text):
                p, named = self.convert(text, "-x", "--commands")
                q = run("-x", "--commands", "-", "-", input_bytes=text)
                self.assertEqual((q.returncode, q.stderr.replace(b"-:", b"%s:" % self.path(
                    "in.txt").encode())), (0, p.stderr))
                self.assertEqual(q.stdout, self.read(named))
