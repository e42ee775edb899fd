"""Musical time (-b, -u, gaps, --meter, --align, -c, the dash's voice, --gate, --title,
--lyrics), read back with mido and with the tools a musician uses: midi2abc, midi2ly,
MuseScore and FluidSynth. Every expectation is worked out here from the ITU table."""
import math
import os
import re
import shutil
import subprocess
import unicodedata
import xml.etree.ElementTree as ET
from fractions import Fraction

import mido

from harness import USAGE, WINDOWS, Case, messages, run, vlq
from test_recipes import SOUND_FONT, read_wav, tone_power
from test_text import characters

DIVISION = 240
WHOLE = 4 * DIVISION  # ticks of a whole note
UNITS = {"1/4": 4, "1/8": 8, "1/12": 12, "1/16": 16, "1/24": 24, "1/32": 32, "1/48": 48,
         "1/64": 64}


def unit_ticks(name):
    return WHOLE // UNITS[name]


def up_to(t, step):
    """t moved on to the next multiple of step (itself if on one)."""
    return t if not step else -(-t // step) * step


def sounding(units, unit, gate):
    return max(1, units * unit * gate // 100)


def place_word(t, align, first):
    return t if first else up_to(t, align)


def text_schedule(text, unit, letter=3, word=7, align=0, bar=0, gate=100):
    """Plain text's events: lyrics as (tick, text), notes as (start, end, units), and the
    end. Words wait for the next multiple of align; with bar the track ends on one."""
    chars, trailing = characters(text)
    t, lyrics, notes = 0, [], []
    for k, (lyric, code, blank) in enumerate(chars):
        if k:
            t += (word if blank else letter) * unit
        if blank:
            t = up_to(t, align)
        lyrics.append((t, lyric))
        for e, symbol in enumerate(code):
            if e:
                t += unit
            units = 1 if symbol == "." else 3
            notes.append((t, t + sounding(units, unit, gate), units))
            t += units * unit
    end = t + (word * unit if trailing and chars else 0)
    return lyrics, notes, up_to(end, bar)


def morse_schedule(data, unit, letter=None, word=None, align=0, bar=0, gate=100):
    """Dots-and-dashes input read by runs of blanks: a lone space after a note is a letter
    gap, any other run a word gap (its bytes' units, space 3 and line feed 5, unless
    given)."""
    t, notes, run_ = 0, [], b""
    for b in data:
        if b in b" \n":
            run_ += bytes([b])
        elif b in b".-":
            if run_:
                lone = run_ == b" " and bool(notes)
                given = letter if lone else word
                t += (given or run_.count(b" ") * 3 + run_.count(b"\n") * 5) * unit
                if not lone:
                    t = up_to(t, align)
            elif notes:
                t += unit
            run_ = b""
            units = 1 if b == 0x2E else 3
            notes.append((t, t + sounding(units, unit, gate), units))
            t += units * unit
    if run_:
        t += (word or run_.count(b" ") * 3 + run_.count(b"\n") * 5) * unit
    return notes, up_to(t, bar)


def durations(notes, end=None):
    """Notes as the rhythm a score shows: ("n", ticks) and ("r", ticks), rests merged."""
    out, t = [], 0
    for start, stop, _ in notes:
        if start > t:
            out.append(("r", start - t))
        out.append(("n", stop - start))
        t = stop
    if end is not None and end > t:
        out.append(("r", end - t))
    return out


def merge(seq):
    """Consecutive rests as one; trailing rests dropped (the tools differ there)."""
    out = []
    for kind, n in seq:
        if kind == "r" and out and out[-1][0] == "r":
            out[-1] = ("r", out[-1][1] + n)
        else:
            out.append((kind, n))
    while out and out[-1][0] == "r":
        out.pop()
    return out


def track(mid):
    """Every message with its absolute tick."""
    now, out = 0, []
    for m in mid.tracks[0]:
        now += m.time
        out.append((now, m))
    return out


def notes_of(mid):
    """Sounding notes as (start, end, note, velocity), and the track's end."""
    out, on = [], None
    msgs = track(mid)
    for now, m in msgs:
        if m.type == "note_on" and m.velocity > 0:
            assert on is None, "overlapping notes"
            on = (now, m.note, m.velocity)
        elif m.type in ("note_on", "note_off") and on is not None:
            assert m.note == on[1], m
            out.append((on[0], now, on[1], on[2]))
            on = None
    assert on is None, "a note never ends"
    return out, msgs[-1][0]


def lyrics_of(mid):
    return [(now, m.text) for now, m in track(mid) if m.type == "lyrics"]


class Song(Case):
    def convert(self, data, *options):
        src = self.write("in.txt", data)
        out = self.path("out.mid")
        p = run(*options, src, out)
        self.assertEqual((p.returncode, p.stderr), (0, b""), options)
        blob = self.read(out)
        self.assertEqual(int.from_bytes(blob[18:22], "big"), len(blob) - 22)
        mid = mido.MidiFile(out)
        self.assertEqual((mid.type, len(mid.tracks), mid.ticks_per_beat), (0, 1, DIVISION))
        return mid

    def assertSchedule(self, mid, notes, end, lyrics=None):
        got, got_end = notes_of(mid)
        self.assertEqual([(s, e) for s, e, _, _ in got], [(s, e) for s, e, _ in notes])
        self.assertEqual(got_end, end)
        if lyrics is not None:
            self.assertEqual(lyrics_of(mid), lyrics)

    def test_each_unit_is_its_note_value(self):
        # (options, the unit's note value): -b makes a 16th the default, else a 32nd.
        rows = [*((["-b", "100", "-u", u], u) for u in UNITS),
                *((["-w", "20", "--unit=" + u], u) for u in UNITS if u != "1/64"),
                (["-b", "100"], "1/16"), (["-w", "20"], "1/32"), ([], "1/32")]
        for options, unit in rows:
            with self.subTest(options=options):
                text = "PARIS  E\n"
                lyrics, notes, end = text_schedule(text, unit_ticks(unit))
                mid = self.convert(text.encode(), "-x", *options)
                self.assertSchedule(mid, notes, end, [(t, s) for t, s in lyrics])

    def test_tempo_from_beats_or_words_a_minute(self):
        def rounded(x):
            return math.floor(x + Fraction(1, 2))

        rows = [(["-b", bpm], rounded(Fraction(60_000_000) / Fraction(bpm)))
                for bpm in ("4", "60", "97.5", "120", "133.333", "999.999", "1000")]
        # With -w the unit keeps its length in seconds, 1.2 s / WPM, whatever its notation:
        # a quarter note is DIVISION / ticks units.
        for wpm in ("5", "12.5", "20", "33.333"):
            for u in ("1/4", "1/8", "1/12", "1/16", "1/32", "1/48"):
                tempo = rounded(Fraction("1.2e6") / Fraction(wpm) * DIVISION / unit_ticks(u))
                rows.append((["-w", wpm, "-u", u], tempo))
        for options, tempo in rows:
            with self.subTest(options=options):
                mid = self.convert(b". -", *options)
                tempos = [m.tempo for _, m in track(mid) if m.type == "set_tempo"]
                self.assertEqual(tempos, [tempo])

    def test_speed_operand_in_any_unit_up_to_the_tempos_edges(self):
        # The speed's tempo (50,000,000 // speed, the default for 0 or less, clamped into
        # 1 .. 0xFFFFFF) scaled to the unit's ticks and rounded, and clamped up to 1 as
        # the speed's own is; a quarter note past 0xFFFFFF is refused.
        def tempo(speed, unit):
            plain = min(max(50_000_000 // (speed if speed > 0 else 60), 1), 0xFFFFFF)
            return max(1, math.floor(Fraction(plain * 30, unit_ticks(unit)) + Fraction(1, 2)))

        speeds = [0, 60, 6, 6_250_000, 12_500_000, 12_500_001, 25_000_000, 25_000_001,
                  50_000_000, 50_000_001, 2**31 - 1]
        self.write("in.txt", b"SOS\n")
        for unit in ("1/4", "1/8", "1/12", "1/16", "1/64"):
            for speed in speeds:
                with self.subTest(unit=unit, speed=speed):
                    want = tempo(speed, unit)
                    p = run("-x", "-u", unit, "in.txt", "out.mid", str(speed), cwd=self.dir)
                    if want > 0xFFFFFF:
                        self.assertEqual(p.returncode, 255)
                        self.assertIn(b"bad unit '%s'" % unit.encode(), p.stderr)
                        continue
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    mid = mido.MidiFile(self.path("out.mid"))
                    tempos = [m.tempo for _, m in track(mid) if m.type == "set_tempo"]
                    self.assertEqual(tempos, [want])

    def test_farnsworth_takes_a_meter_that_moves_no_note(self):
        plain = notes_of(self.convert(b"... ---", "-w", "20", "-f", "10"))
        mid = self.convert(b"... ---", "-w", "20", "-f", "10", "--meter=3/4")
        meters = [(m.numerator, m.denominator) for _, m in track(mid)
                  if m.type == "time_signature"]
        self.assertEqual((meters, notes_of(mid)), ([(3, 4)], plain))

    def test_time_signature_bytes(self):
        # nn, dd = log2 of the beat's note, cc = MIDI clocks a beat (24 a quarter), bb = 8.
        rows = [(["-b", "120"], (4, 4)), (["--meter=3/4"], (3, 4)),
                (["-b", "90", "--meter", "6/8"], (6, 8)), (["--meter=2/2"], (2, 2)),
                (["--meter=7/16"], (7, 16)), (["--meter=12/8"], (12, 8)),
                (["--meter=1/1"], (1, 1)), (["--meter=32/32"], (32, 32)), ([], None)]
        for options, meter in rows:
            with self.subTest(options=options):
                self.convert(b". -", *options)
                blob = self.read(self.path("out.mid"))
                at = blob.find(b"\x00\xff\x58\x04")
                if meter is None:
                    self.assertEqual(at, -1)
                    continue
                n, d = meter
                self.assertEqual(blob[at + 4:at + 8],
                                 bytes([n, d.bit_length() - 1, 24 * 4 // d, 8]))
                self.assertEqual(blob.count(b"\xff\x58"), 1)

    def test_every_channel_event_on_the_channel(self):
        # -t 600 adds the bend range and the bend, so that every kind of channel event shows.
        for channel, options in ((1, []), (2, []), (10, []), (10, ["-p", "5"]), (16, [])):
            with self.subTest(channel=channel, options=options):
                mid = self.convert(b"CQ E", "-x", "-t", "600", "-c", str(channel), *options)
                msgs = [m for _, m in track(mid)]
                kinds = {m.type for m in msgs if hasattr(m, "channel")}
                self.assertTrue({"note_on", "control_change", "pitchwheel",
                                 "channel_prefix"} <= kinds, kinds)
                self.assertEqual({m.channel for m in msgs if hasattr(m, "channel")},
                                 {channel - 1})
                programs = [m.program for m in msgs if m.type == "program_change"]
                if channel == 10 and not options:
                    self.assertEqual(programs, [])  # the drum kit, not a voice
                else:
                    self.assertEqual(programs, [int(options[1]) - 1 if options else 80])

    def test_a_dash_has_its_own_voice(self):
        rows = [(["--dash-note", "C5", "--dash-velocity", "40"], 72, 40),
                (["--dash-note=0"], 0, 100), (["--dash-velocity=127"], 69, 127),
                (["-n", "60", "-v", "90"], 60, 90)]
        data = b". - .- -. --\n"
        for options, note, velocity in rows:
            with self.subTest(options=options):
                dot = (int(options[1]), int(options[3])) if options[0] == "-n" else (69, 100)
                got, _ = notes_of(self.convert(data, *options))
                dash = dot if options[0] == "-n" else (note, velocity)  # -n: both alike
                want = [dot if s == "." else dash for s in data.decode() if s in ".-"]
                self.assertEqual([(n, v) for _, _, n, v in got], want)

    def test_gate_cuts_each_note_not_its_place(self):
        text = "SOS TEST\n"
        for unit, gate in (("1/16", 100), ("1/16", 99), ("1/16", 50), ("1/16", 33),
                           ("1/8", 1), ("1/64", 1), ("1/12", 75)):
            with self.subTest(unit=unit, gate=gate):
                lyrics, notes, end = text_schedule(text, unit_ticks(unit), gate=gate)
                mid = self.convert(text.encode(), "-x", "-b", "120", "-u", unit,
                                   "--gate=%d" % gate)
                self.assertSchedule(mid, notes, end, lyrics)

    def test_gate_on_morse_input_by_the_byte_rules(self):
        # No gap option: blanks keep their own units; the track lasts the last element
        # whole, its gated rest too.
        for data in (b".", b". -", b"... --- ...\n", b"-  .\n."):
            for options, unit in ((["--gate=50"], 30), (["-b", "120", "--gate=50"], 60),
                                  (["-u", "1/16", "--gate=1"], 60)):
                with self.subTest(data=data, options=options):
                    gate = int(options[-1].split("=")[1])
                    notes, end = morse_schedule(data, unit, 3, None, gate=gate)
                    self.assertSchedule(self.convert(data, *options), notes, end)

    def test_closing_silence_on_the_grid(self):
        # The closing's two silent Note Ons, one unit apart, as in the plain file: ". "
        # at -b 120 is a 16th (3C), then 2 units (78) and 1 (3C) of silence.
        blob_of = lambda *a: (self.convert(*a), self.read(self.path("out.mid")))[1]
        blob = blob_of(b". ", "-b", "120")
        self.assertEqual(blob[blob.index(b"\x90"):],
                         bytes.fromhex("90 45 64 3C 45 00 78 45 00 3C 45 00 00 FF 2F 00"))
        # A closing due only for the bar line: SOS with no blank after it ends on a bar.
        unit = unit_ticks("1/16")
        lyrics, notes, end = text_schedule("SOS", unit, align=WHOLE, bar=WHOLE)
        self.assertEqual((notes[-1][1], end), (27 * unit, 2 * WHOLE))  # into the second bar
        self.assertSchedule(self.convert(b"SOS", "-x", "-b", "120", "--align=bar"), notes,
                            end, lyrics)

    def test_words_start_on_beats_and_bars(self):
        text = "E TT IS  MANE SOS\n"
        # (options, unit, letter gap, word gap, align step, bar when the end is aligned)
        rows = [(["--align=beat"], 60, 3, 7, 240, 240),
                (["--align=bar"], 60, 3, 7, 960, 960),
                (["--meter=3/4", "--align=bar"], 60, 3, 7, 720, 720),
                (["--meter=6/8", "--align=beat", "-u", "1/32"], 30, 3, 7, 120, 120),
                (["--meter=5/4", "--align=bar", "--letter-gap=1", "--word-gap=2"],
                 60, 1, 2, 1200, 1200),
                (["--letter-gap=5", "--word-gap=11"], 60, 5, 11, 0, 0),
                (["--meter=7/8", "--align=bar", "-u", "1/12", "--gate=50"], 80, 3, 7, 840,
                 840)]
        for options, unit, letter, word, align, bar in rows:
            with self.subTest(options=options):
                gate = 50 if "--gate=50" in options else 100
                lyrics, notes, end = text_schedule(text, unit, letter, word, align, bar, gate)
                mid = self.convert(text.encode(), "-x", "-b", "120", *options)
                self.assertSchedule(mid, notes, end, lyrics)
                if align:
                    starts = [t for t, _ in lyrics[1:] if t % align == 0]
                    self.assertGreaterEqual(len(starts), 4)
                if bar:
                    self.assertEqual(end % bar, 0)
        # Without lyrics a word's first note waits for the grid.
        lyrics, notes, end = text_schedule(text, 60, 3, 7, 960, 960)
        mid = self.convert(text.encode(), "-x", "-b", "120", "--align=bar", "--lyrics=off")
        self.assertSchedule(mid, notes, end, [])

    def test_morse_input_by_runs_of_blanks(self):
        # The second starts with a lone space: no letter before it, so a word starts.
        for data in (b".- -...  -.-.\n-.. . \n\n..-.   --. .... ..\n", b" ... .-  -."):
            self.check_runs_of_blanks(data)

    def check_runs_of_blanks(self, data):
        # (options, unit, letter gap, word gap, align step, bar)
        rows = [([], 60, None, None, 0, 0),
                (["--letter-gap=2"], 60, 2, None, 0, 0),
                (["--word-gap=9"], 60, None, 9, 0, 0),
                (["--letter-gap=4", "--word-gap=10"], 60, 4, 10, 0, 0),
                (["--align=beat"], 60, None, None, 240, 240),
                (["--align=bar", "--meter=3/8", "--word-gap=7"], 60, None, 7, 360, 360),
                (["-u", "1/24", "--align=beat"], 40, None, None, 240, 240)]
        for options, unit, letter, word, align, bar in rows:
            with self.subTest(data=data, options=options):
                notes, end = morse_schedule(data, unit, letter, word, align, bar)
                self.assertSchedule(self.convert(data, "-b", "120", *options), notes, end)
        # Without -b, -u or a gap option the bytes keep their own rules.
        for options in ([], ["-w", "20"]):
            with self.subTest(options=options):
                notes, end = morse_schedule(data, 30, 3, None)
                self.assertSchedule(self.convert(data, *options), notes, end)

    def test_title_comes_first(self):
        for title in ("Morse Song", "Caf\u00e9 \u266b", "x" * 200, "\u00e9" * 8191 + "x"):
            with self.subTest(title=title[:12]):
                mid = self.convert(b"E", "-x", "-b", "120", "--title=" + title)
                raw = title.encode()
                blob = self.read(self.path("out.mid"))
                self.assertEqual(blob[22:25 + len(vlq(len(raw))) + len(raw)],
                                 b"\x00\xff\x03" + vlq(len(raw)) + raw)
                first = mid.tracks[0][0]
                self.assertEqual((first.type, first.time), ("track_name", 0))
                self.assertEqual(sum(m.type == "track_name" for m in mid.tracks[0]), 1)
        # An empty title names nothing: the file is the one without it.
        self.convert(b"E", "-x", "-b", "120")
        untitled = self.read(self.path("out.mid"))
        self.convert(b"E", "-x", "-b", "120", "--title=")
        self.assertEqual(self.read(self.path("out.mid")), untitled)

    def test_lyrics_in_ascii_or_none(self):
        text = "\u00c9t\u00e9 \u00e7a \u00d1u \u00dcB \u00e0 \u00c6 \u00d7"
        plain, notes, end = text_schedule(text, 30)

        def ascii_of(s):
            if s.upper() == "\u00c6":
                return "AE" if s.isupper() else "ae"
            if s == "\u00d7":
                return "x"
            return unicodedata.normalize("NFKD", s).encode("ascii", "ignore").decode()

        mid = self.convert(text.encode(), "-x", "--lyrics=ascii")
        self.assertSchedule(mid, notes, end, [(t, ascii_of(s)) for t, s in plain])
        self.assertTrue(all(ord(c) < 128 for _, s in lyrics_of(mid) for c in s))
        mid = self.convert(text.encode(), "-x", "--lyrics=off")
        self.assertSchedule(mid, notes, end, [])
        self.assertFalse([m for m in mid.tracks[0] if m.is_meta and m.type == "lyrics"])
        mid = self.convert(text.encode(), "-x", "--lyrics=utf-8")
        self.assertEqual([s.encode("latin-1").decode() for _, s in lyrics_of(mid)],
                         [s for _, s in plain])

    def test_a_repeated_message_is_each_round_again_a_word_gap_apart(self):
        sixteenth = unit_ticks("1/16")
        for text, n, options in [("SOS", 3, []), ("CQ DE\n", 2, ["--align=bar"]),
                                 ("E", 4, ["--align=beat", "--word-gap=9"])]:
            with self.subTest(text=text, n=n, options=options):
                word = 9 if "--word-gap=9" in options else 7
                align = {"--align=bar": WHOLE, "--align=beat": DIVISION}
                step = next((align[o] for o in options if o in align), 0)
                lyrics, notes, end = text_schedule(" ".join([text] * n), sixteenth, word=word,
                                                   align=step,
                                                   bar=step)
                mid = self.convert(text.encode(), "-x", "-b", "120", "--repeat=%d" % n,
                                   *options)
                self.assertSchedule(mid, notes, end, lyrics)
        # Morse: a round's own closing silence stands between rounds where it is at
        # least a word gap (7 units), else a word gap does.
        unit = unit_ticks("1/32")
        for tail, closing, between, word in [(b"", 0, 7, None), (b"  ", 6, 7, None),
                                             (b"\n\n", 10, 10, None), (b"", 0, 12, 12),
                                             (b"  ", 12, 12, 12), (b"\n", 5, 5, 5)]:
            options = ["--word-gap=%d" % word] if word else []
            with self.subTest(tail=tail, options=options):
                one, _ = morse_schedule(b"... -" + tail, unit, word=word)
                span = one[-1][1] + between * unit
                want = [(s + k * span, e + k * span, u) for k in range(3) for s, e, u in one]
                mid = self.convert(b"... -" + tail, "--repeat=3", *options)
                self.assertSchedule(mid, want, 2 * span + one[-1][1] + closing * unit)

    def test_rounds_of_nothing_are_nothing(self):
        # A message that sounds nothing, however often repeated, is an empty track.
        for data in (b"", b"abc", b"#"):
            for options in ([], ["-b", "120"], ["-b", "120", "--align=bar"], ["-x"],
                            ["-x", "-b", "120", "--align=bar"]):
                if data == b"abc" and "-x" in options:
                    continue  # letters, in plain text
                for n in (1, 2, 3):
                    with self.subTest(data=data, options=options, n=n):
                        self.write("in.txt", data)
                        p = run(*options, "--repeat=%d" % n, "in.txt", "out.mid", cwd=self.dir)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        mid = mido.MidiFile(self.path("out.mid"))
                        self.assertEqual(notes_of(mid), ([], 0))

    def test_a_repeated_message_is_the_same_by_every_route(self):
        src = self.write("in.txt", b"CQ #\n")
        args = ["-x", "-b", "100", "--repeat=5"]
        p = run(*args, src, self.path("file.mid"))
        self.assertEqual(p.returncode, 0, p.stderr)
        # The characters left out are named once, not once a round.
        self.assertEqual(messages(p.stderr).count(b"left out"), 1, p.stderr)
        want = self.read(self.path("file.mid"))
        with open(src, "rb") as f:
            piped = run(*args, "-", self.path("piped.mid"), stdin=f)
        to_stdout = run(*args, src, "-")
        for got in (self.read(self.path("piped.mid")), to_stdout.stdout):
            self.assertEqual(got, want)

    def test_markers_name_each_word_where_it_starts(self):
        def markers(mid):
            # mido reads text as Latin-1: back to its bytes, then UTF-8.
            return [(now, m.text.encode("latin-1").decode()) for now, m in track(mid)
                    if m.type == "marker"]

        long_word = "PARIS" * 20  # 100 letters: its marker is cut at 64 bytes
        rows = [(b"CQ DE  N0CALL\n", ["-x"], ["CQ", "DE", "N0CALL"]),
                (b"SOS TE\n", ["-x", "-b", "120", "--align=bar"], ["SOS", "TE"]),
                (b"\xc3\x89T\xc3\xa9 <AR>", ["-x", "--lyrics=ascii"], ["ETe", "<AR>"]),
                (long_word.encode(), ["-x"], [long_word[:64]]),
                (b"... ---  ...\n-.-", [], ["... ---", "...", "-.-"]),
                (b"  .-\n\n.", ["--word-gap=9"], [".-", "."]),
                (b" ... --- ", [], ["... ---"]), (b"E" + "\u00e9".encode() * 40, ["-x"],
                                                  ["E" + "\u00e9" * 31])]
        for data, options, words in rows:
            with self.subTest(data=data[:20], options=options):
                plain = self.convert(data, *options)
                marked = self.convert(data, *options, "--markers")
                got = markers(marked)
                self.assertEqual([t for _, t in got], words)
                # Each at its word's first event: the lyric of its first letter in
                # text, else its first note; and the notes are where they were.
                if "-x" in options:
                    starts = [now for now, _ in lyrics_of(plain)]
                    firsts = [now for now, m in track(plain) if m.type == "lyrics"]
                else:
                    firsts = [s_ for s_, _, _, _ in notes_of(plain)[0]]
                    starts = firsts
                self.assertTrue(all(now in starts for now, _ in got), got)
                self.assertEqual(got[0][0], firsts[0])
                self.assertEqual(notes_of(marked), notes_of(plain))

    def test_refusals(self):
        io = ["in.txt", "out.mid"]
        # (arguments, what the message line must name)
        rows = [(["-b", "120", "-w", "20", *io], "-b and -w"),
                (["-b", "120", *io, "30"], "-b and the speed operand"),
                *(([*o, "-f", "5", *io], "-f does not go")
                  for o in (["-b", "120"], ["-u", "1/16"], ["--letter-gap=2"],
                            ["--align=beat"])),
                # -f lengthens its word space, never shortens it.
                (["--word-gap=6", "-f", "5", *io], "bad word gap '6': with -f want"),
                (["-b", "3.999", *io], "'3.999'"), (["--bpm=1000.001", *io], "'1000.001'"),
                (["-b", "0", *io], "'0'"), (["-b", "12,5", *io], "'12,5'"),
                *((["-u", u, *io], "'%s'" % u)
                  for u in ("1/5", "1/2", "1/1", "1/128", "2/16", "1/96", "16", "")),
                (["-w", "1", "-u", "1/64", *io], "'1/64'"),
                *((["--meter=" + m, *io], "'%s'" % m)
                  for m in ("4/3", "0/4", "33/4", "4/64", "4/0", "4", "4/4/4", "100/4")),
                (["--letter-gap=0", *io], "'0'"), (["--word-gap=101", *io], "'101'"),
                (["--letter-gap=2.5", *io], "'2.5'"),
                (["--align=word", *io], "'word'"), (["--align=", *io], "''"),
                (["-c", "0", *io], "'0'"), (["--channel=17", *io], "'17'"),
                (["--dash-note=128", *io], "'128'"), (["--dash-note=H4", *io], "'H4'"),
                (["--dash-velocity=0", *io], "'0'"), (["--dash-velocity=128", *io], "'128'"),
                (["--gate=0", *io], "'0'"), (["--gate=101", *io], "'101'"),
                (["--lyrics=latin1", *io], "'latin1'"),
                (["--title=" + "t" * 16384, *io], "'" + "t" * 64 + "...'"),
                (["--title=a\x1b[2Jb", *io], "'a\\x1b[2Jb'"),
                (["--title=tab\there", *io], "'tab\\there'"),
                (["--title=\u0085", *io], "'\\u0085'"),
                # Windows' arguments are UTF-16: no byte there is not UTF-8.
                *([] if WINDOWS else [(["--title=caf\udce9", *io], "'caf\\xe9'")]),
                (["--repeat=0", *io], "'0'"), (["--repeat=10001", *io], "'10001'"),
                (["--markers", "-f", "5", *io], "-f does not go"),
                (["--markers=1", *io], "--markers takes no value")]
        self.write("in.txt", b"E E\n")
        for args, named in rows:
            with self.subTest(args=[a[:20] for a in args]):
                self.write("out.mid", b"keep me")
                before = sorted(os.listdir(self.dir))
                p = run(*args, cwd=self.dir)
                self.assertEqual((p.returncode, p.stdout), (255, b""), p.stderr)
                lines = messages(p.stderr).split(b"\n")
                self.assertEqual(len(lines), 3, p.stderr)
                self.assertEqual(lines[1] + b"\n" + lines[2], USAGE)
                self.assertTrue(lines[0].startswith(b"dahtone: "), lines[0])
                self.assertIn(named.encode(), lines[0])
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(self.read(self.path("out.mid")), b"keep me")


# --format=1 against the same options in format 0: (input, options, the conductor's
# events). Together they give it each of its events, a two-byte title length, a channel
# with no voice, a bend, lyrics, a grid and Farnsworth spacing.
FORMAT_ROWS = [
    (b"... --- ...\n", [], ["set_tempo"]),
    ("CQ DE N0CALL\n".encode(), ["-x", "-b", "120", "--meter=6/8", "--title=Caf\u00e9"],
     ["track_name", "time_signature", "set_tempo"]),
    (b".- -...  -.-.\n", ["-c", "10", "-t", "600", "--title=" + "x" * 200],
     ["track_name", "set_tempo"]),
    (b"-- --- .-. ... .\n", ["-b", "96", "--align=bar", "-p", "20", "--dash-note=C5"],
     ["time_signature", "set_tempo"]),
    ("\u00c9T\u00c9 73\n".encode(), ["-x", "--lyrics=ascii", "-w", "25", "-f", "12"],
     ["set_tempo"]),
]
# The events that open the file and go to the conductor in format 1.
CONDUCTOR = ("track_name", "time_signature", "set_tempo")


def chunks(blob):
    """The header's (format, tracks, division) and each chunk's (ID, data), read by hand."""
    out, i = [], 0
    while i < len(blob):
        n = int.from_bytes(blob[i + 4:i + 8], "big")
        out.append((blob[i:i + 4], blob[i + 8:i + 8 + n]))
        i += 8 + n
    head = out[0][1]
    return tuple(int.from_bytes(head[k:k + 2], "big") for k in (0, 2, 4)), out[1:]


class Formats(Case):
    def both_routes(self, data, options):
        """The file written into a new file (one pass, its length put in last) and into a
        pipe (a count, then the bytes), which must be the same."""
        src = self.write("in.txt", data)
        out = self.path("new.mid")
        if os.path.exists(out):
            os.remove(out)
        p = run(*options, src, out)
        self.assertEqual((p.returncode, p.stderr), (0, b""), options)
        piped = run(*options, src, "-")
        self.assertEqual((piped.returncode, piped.stderr), (0, b""), options)
        blob = self.read(out)
        self.assertTrue(piped.stdout == blob, "the routes differ")
        return blob, mido.MidiFile(out)

    def test_format_1_parts_the_opening_between_two_tracks(self):
        for data, options, kinds in FORMAT_ROWS:
            with self.subTest(options=[o[:20] for o in options]):
                zero, mid0 = self.both_routes(data, options)
                self.assertEqual(self.both_routes(data, [*options, "--format=0"])[0], zero)
                one, mid1 = self.both_routes(data, [*options, "--format=1"])
                # The chunks as the bytes have them: every length right, nothing after.
                self.assertEqual(chunks(zero)[0], (0, 1, DIVISION))
                (head, tracks) = chunks(one)
                self.assertEqual(head, (1, 2, DIVISION))
                self.assertEqual([i for i, _ in tracks], [b"MTrk", b"MTrk"])
                self.assertEqual(sum(8 + len(d) for _, d in tracks) + 14, len(one))
                self.assertTrue(all(d.endswith(b"\x00\xff\x2f\x00") for _, d in tracks))
                # As mido reads them: the conductor holds the name, the meter and the
                # tempo, at tick 0, and no channel event.
                self.assertEqual((mid1.type, len(mid1.tracks), mid1.ticks_per_beat),
                                 (1, 2, DIVISION))
                conductor, notes = mid1.tracks
                self.assertEqual([m.type for m in conductor][-1], "end_of_track")
                self.assertTrue(all(m.time == 0 for m in conductor))
                want = [m for m in mid0.tracks[0] if m.type in CONDUCTOR]
                self.assertEqual(conductor[:-1], want)
                self.assertEqual([m.type for m in want], kinds)
                # The note track is the format 0 track less the conductor's events, which
                # stand at tick 0: every other event at its own time.
                self.assertEqual(list(notes), [m for m in mid0.tracks[0]
                                               if m.type not in CONDUCTOR])
                self.assertFalse({m.type for m in notes} & set(CONDUCTOR))
                # One more chunk's ID and length, and one more End of Track.
                self.assertEqual(len(one), len(zero) + 8 + 4)

    def test_a_format_other_than_0_or_1_is_refused(self):
        self.write("in.txt", b"E E\n")
        for value in ("2", "", "01x", "-1", "one"):
            with self.subTest(value=value):
                self.write("out.mid", b"keep me")
                p = run("--format=" + value, "in.txt", "out.mid", cwd=self.dir)
                self.assertEqual(p.returncode, 255, p.stderr)
                self.assertEqual(messages(p.stderr).split(b"\n")[0],
                                 b"dahtone: bad format '%s': want 0 or 1" % value.encode())
                self.assertEqual(self.read(self.path("out.mid")), b"keep me")


# What midi2abc, midi2ly and MuseScore are asked to read: (text, options), each at 120
# beats a minute with a 16th-note unit, in 4/4.
SCORES = [("SOS\n", []), ("SOS TE\n", ["--align=bar"]), ("E ETA\n", ["--align=beat"])]
SIXTEENTH = WHOLE // 16


def want_rhythm(text, options):
    align = {"--align=bar": WHOLE, "--align=beat": DIVISION}.get(options[0]) if options else 0
    bar = align
    _, notes, end = text_schedule(text, SIXTEENTH, align=align, bar=bar)
    return notes, merge([(k, n // SIXTEENTH) for k, n in durations(notes, end)])


def bar_lines_fall_on_bars(test, seq_with_bars, last_note_end, every=True):
    """'|' marks in a rhythm of 16ths stand on multiples of 16, and (every) at each one up
    to the last note; midi2ly marks only some bars."""
    t, at = 0, []
    for item in seq_with_bars:
        if item == "|":
            at.append(t)
        else:
            t += item[1]
    test.assertTrue(all(a % 16 == 0 for a in at), at)
    if every:
        test.assertEqual([a for a in at if a < last_note_end],
                         list(range(16, last_note_end, 16)))


def need(tool):
    def wrap(f):
        def run_if_there(self):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed (tools/test-all installs it)")
            f(self)
        run_if_there.__name__ = f.__name__
        return run_if_there
    return wrap


class Musicians(Case):
    def song(self, text, options, name="song.mid"):
        out = self.path(name)
        p = run("-x", "--bpm", "120", "--unit", "1/16", *options, "-", out,
                input_bytes=text.encode())
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        return out

    def tool(self, *args, **kw):
        p = subprocess.run(args, cwd=self.dir, capture_output=True, timeout=120, **kw)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    @need("midi2abc")
    def test_midi2abc_writes_16ths_and_rests_in_bars(self):
        for text, options in SCORES:
            with self.subTest(text=text, options=options):
                notes, rhythm = want_rhythm(text, options)
                # L:1/16 makes the unit the ABC note length, so that each token counts units.
                abc = self.tool("midi2abc", "-f", self.song(text, options), "-aul", "16",
                                "-noly").stdout.decode()
                head, body = abc.split("\nK:", 1)
                self.assertIn("\nM:4/4", head.replace(" ", ""))
                self.assertIn("\nL:1/16", head.replace(" ", ""))
                self.assertIn("\nQ:1/4=120", head.replace(" ", ""))
                body = "\n".join(line for line in body.split("\n")[1:]
                                 if not line.startswith(("%", "V:")))
                seq, tied = [], False
                for m in re.finditer(r"(\|)|([A-Ga-gz])([',]*)(\d*)(/?)(\d*)(-?)", body):
                    if m.group(1):
                        seq.append("|")
                        continue
                    letter, octave, num, slash, den, tie = m.groups()[1:]
                    n = Fraction(int(num or 1), int(den or 2) if slash else 1)
                    self.assertEqual(n.denominator, 1, m.group(0))
                    kind = "r" if letter == "z" else "n"
                    if kind == "n":
                        self.assertEqual(letter + octave, "A", "A4 is ABC's A")
                    if tied and kind == "n":
                        seq[-1 if seq[-1] != "|" else -2] = ("n", seq[-2][1] + int(n))
                    else:
                        seq.append((kind, int(n)))
                    tied = tie == "-"
                self.assertEqual(merge([s for s in seq if s != "|"]), rhythm, abc)
                bar_lines_fall_on_bars(self, seq, notes[-1][1] // SIXTEENTH)

    @need("midi2ly")
    def test_midi2ly_writes_the_same_rhythm_in_4_4_at_120(self):
        for text, options in SCORES:
            with self.subTest(text=text, options=options):
                notes, rhythm = want_rhythm(text, options)
                self.tool("midi2ly", "-e", "-d", "16", "-s", "16", "-o", "song.ly",
                          self.song(text, options))
                with open(self.path("song.ly")) as f:
                    ly = f.read()
                self.assertIn("\\time 4/4", ly)
                self.assertIn("\\tempo 4 = 120", ly)
                voice = re.search(r"= \\relative c \{(.*?)\n\}", ly, re.S).group(1)
                seq, tied = [], False
                for m in re.finditer(r"(\|)|\b([a-g](?:is|es)*|r)[',]*(\d+)(\.*)(?:\*(\d+))?(~?)", voice):
                    if m.group(1):
                        seq.append("|")
                        continue
                    name, value, dots, times, tie = m.groups()[1:]
                    n = Fraction(16, int(value)) * (2 - Fraction(1, 2 ** len(dots)))
                    n *= int(times or 1)
                    self.assertEqual(n.denominator, 1, m.group(0))
                    kind = "r" if name == "r" else "n"
                    if kind == "n":
                        self.assertEqual(name, "a")
                    if tied and kind == "n":
                        seq[-1 if seq[-1] != "|" else -2] = ("n", seq[-2][1] + int(n))
                    else:
                        seq.append((kind, int(n)))
                    tied = tie == "~"
                self.assertEqual(merge([s for s in seq if s != "|"]), rhythm, voice)
                bar_lines_fall_on_bars(self, seq, notes[-1][1] // SIXTEENTH, every=False)

    @need("mscore3")
    def test_musescore_keeps_the_gaps_as_rests(self):
        # Quantized to the 16th, durations as they are (no simplifying), no tuplets.
        ops = self.write("ops.xml", b"""<?xml version="1.0" encoding="UTF-8"?>
<MidiOptions><QuantValue>2</QuantValue><SimplifyDurations>false</SimplifyDurations>
<HumanPerformance>false</HumanPerformance><Duplets>false</Duplets><Triplets>false</Triplets>
<Quadruplets>false</Quadruplets><Quintuplets>false</Quintuplets><Septuplets>false</Septuplets>
<Nonuplets>false</Nonuplets><RecognizePickupBar>false</RecognizePickupBar></MidiOptions>
""")
        env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": self.dir,
               "HOME": self.dir}
        for text, options in SCORES:
            with self.subTest(text=text, options=options):
                _, rhythm = want_rhythm(text, options)
                self.tool("mscore3", "-M", ops, "-o", "song.musicxml",
                          self.song(text, options), env=env)
                root = ET.parse(self.path("song.musicxml")).getroot()
                self.assertEqual(root.findtext(".//time/beats"), "4")
                self.assertEqual(root.findtext(".//time/beat-type"), "4")
                self.assertEqual(float(root.find(".//sound[@tempo]").get("tempo")), 120)
                divisions = int(root.findtext(".//divisions"))
                seq, tied = [], False
                for measure in root.iter("measure"):
                    length = 0
                    for note in measure.iter("note"):
                        n = Fraction(int(note.findtext("duration")) * 4, divisions)
                        self.assertEqual(n.denominator, 1)
                        length += n
                        kind = "r" if note.find("rest") is not None else "n"
                        if kind == "n":
                            self.assertEqual((note.findtext("pitch/step"),
                                              note.findtext("pitch/octave")), ("A", "4"))
                        if tied and kind == "n":
                            seq[-1] = ("n", seq[-1][1] + int(n))
                        else:
                            seq.append((kind, int(n)))
                        tied = note.find("tie[@type='start']") is not None
                    self.assertEqual(length, 16)  # every bar full: the notes fall in bars
                self.assertEqual(merge(seq), rhythm)

    def test_midi2abc_and_musescore_read_format_1_as_format_0(self):
        # The meter and the tempo are the conductor's alone: each reader must find them
        # there and the notes in the other track, as it finds all in format 0's one.
        text, options = "SOS TE\n", ["--meter=3/4", "--align=bar", "--bpm=100"]
        env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": self.dir,
               "HOME": self.dir}
        read = []
        for fmt in ("0", "1"):
            mid = self.song(text, [*options, "--format=" + fmt], "f%s.mid" % fmt)
            abc = None
            if shutil.which("midi2abc") is not None:
                abc = self.tool("midi2abc", "-f", mid, "-aul", "16", "-noly").stdout.decode()
                # Its title line names the file, and its complaints the track.
                abc = re.sub(r"(?m)^(T:|Error:).*$", "", abc)
                head, body = abc.split("\nK:", 1)
                self.assertIn("\nM:3/4", head.replace(" ", ""))
                self.assertIn("\nQ:1/4=100", head.replace(" ", ""))
                self.assertGreater(len(re.findall(r"[A-G]", body)), 9, abc)
            score = None
            if shutil.which("mscore3") is not None:
                self.tool("mscore3", "-o", "f%s.musicxml" % fmt, mid, env=env)
                root = ET.parse(self.path("f%s.musicxml" % fmt)).getroot()
                self.assertEqual((root.findtext(".//time/beats"),
                                  root.findtext(".//time/beat-type")), ("3", "4"))
                self.assertEqual(float(root.find(".//sound[@tempo]").get("tempo")), 100)
                score = [(n.findtext("duration"), n.find("rest") is None)
                         for n in root.iter("note")]
                self.assertGreater(sum(sounds for _, sounds in score), 9)
            read.append((abc, score))
        if read[0] == (None, None):
            self.skipTest("neither midi2abc nor mscore3 is installed (tools/test-all installs "
                          "them)")
        self.assertEqual(read[1], read[0])

    def render(self, mid):
        wav = self.path("out.wav")
        self.tool("fluidsynth", "-ni", "-F", wav, "-r", "44100", SOUND_FONT, mid)
        return read_wav(wav)

    def windows(self, mid_path, rate):
        """Sample ranges of the notes, from the file's own times at its tempo."""
        mid = mido.MidiFile(mid_path)
        tempo = next(m.tempo for m in mid.tracks[0] if m.type == "set_tempo")
        got, _ = notes_of(mid)
        to_s = lambda t: t * tempo / (DIVISION * 1e6)  # noqa: E731
        return [(int(to_s(s) * rate), int(to_s(e) * rate), n) for s, e, n, _ in got]

    def test_fluidsynth_plays_channel_10_as_drums_and_the_dash_note(self):
        if shutil.which("fluidsynth") is None or not os.path.exists(SOUND_FONT):
            self.skipTest("fluidsynth or its General MIDI sound font is not installed")
        # Half a second a unit: 60 beats a minute, an eighth note a unit.
        data = b"--- ---\n"

        def sustain(path):
            """Each dash's power in its last quarter over that in its first (past the
            attack): a held tone keeps on, a drum's hit has died away."""
            rate, samples, _ = self.render(path)
            out = []
            for s, e, _ in self.windows(path, rate):
                q = (e - s) // 4
                early = sum(x * x for x in samples[s + rate // 50:s + q])
                late = sum(x * x for x in samples[e - q:e])
                out.append(late / max(early, 1))
            return out

        src = self.write("in.txt", data)
        tone, drums = self.path("tone.mid"), self.path("drums.mid")
        for channel, out in (("1", tone), ("10", drums)):
            p = run("-b", "60", "-u", "1/8", "-c", channel, src, out)
            self.assertEqual(p.returncode, 0, p.stderr)
        held, hit = sustain(tone), sustain(drums)
        self.assertEqual(len(held), 6)
        self.assertGreater(min(held), 0.1, held)
        self.assertLess(max(hit), 0.001, hit)

        # Dots at A4, dashes at E5 (not a harmonic of A4): the strongest note of each window.
        src = self.write("ab.txt", b".- -. .-\n")
        out = self.path("ab.mid")
        p = run("-b", "60", "-u", "1/8", "--dash-note=E5", src, out)
        self.assertEqual(p.returncode, 0, p.stderr)
        rate, samples, _ = self.render(out)
        heard = []
        for s, e, note in self.windows(out, rate):
            a, n = s + (e - s) // 4, min((e - s) // 2, rate // 4)
            power = {k: tone_power(samples, rate, a, n, 440 * 2 ** ((k - 69) / 12))
                     for k in range(57, 94)}
            heard.append((max(power, key=power.get), note))
        self.assertEqual([h for h, _ in heard], [69, 76, 76, 69, 69, 76])
        self.assertEqual([h for h, _ in heard], [n for _, n in heard])
