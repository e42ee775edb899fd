"""Groove: --accent on the notes that start a bar or a beat, or on each
letter's first, checked note by note with mido against the grid and the ITU
table worked out here."""
import io
import shutil
import subprocess

import mido

from harness import Case, messages, run
from test_text import ITU

DIVISION = 240


def notes_of(blob):
    """Each note's start tick and velocity."""
    t, notes = 0, []
    for m in mido.MidiFile(file=io.BytesIO(blob)).tracks[0]:
        t += m.time
        if m.type == "note_on" and m.velocity:
            notes.append((t, m.velocity))
    return notes


def last_note_end(blob):
    """The tick where the last note ends."""
    t = end = 0
    sounding = False
    for m in mido.MidiFile(file=io.BytesIO(blob)).tracks[0]:
        t += m.time
        if m.type == "note_on" and m.velocity:
            sounding = True
        elif m.type in ("note_on", "note_off") and sounding:  # not the closing pair
            sounding, end = False, t
    return end


def letter_firsts(text):
    """For each note of the text, whether it is its letter's first."""
    firsts = []
    for word in text.split():
        for ch in word:
            firsts += [k == 0 for k in range(len(ITU[ch]))]
    return firsts


class Converting(Case):
    def convert(self, text, *args):
        """The file the text makes with the options, which must say nothing."""
        p = run(*args, "-", "-", input_bytes=text.encode())
        self.assertEqual((p.returncode, messages(p.stderr)), (0, b""), args)
        return p.stdout


class Accent(Converting):
    def test_accented_notes(self):
        text = "SOS CQ DE K1ABC TEST"
        # (options, the accent's step in ticks; 0: each letter's first)
        rows = [(["-b", "120"], 4 * DIVISION), (["-b", "90", "--meter", "3/4"], 3 * DIVISION),
                (["-b", "120", "--meter", "6/8", "-u", "1/32", "--accent-on", "beat"], DIVISION // 2),
                (["-b", "120", "-u", "1/12", "--accent-on", "beat"], DIVISION),
                (["-b", "120", "--align", "bar"], 4 * DIVISION),
                (["-w", "20"], 4 * DIVISION),  # the plain file's 4/4 grid
                (["-b", "120", "--accent-on", "letter"], 0),
                (["-w", "18", "-f", "9", "--accent-on", "letter"], 0),
                (["-b", "120", "--markers", "--accent-on", "letter"], 0),  # held, then placed
                (["-b", "120", "--dash-velocity", "60", "--accent-on", "letter"], 0)]
        for options, step in rows:
            with self.subTest(options=options):
                without = [o for k, o in enumerate(options)
                           if "--accent-on" not in options[max(k - 1, 0):k + 1]]
                plain = self.convert(text, "-x", *without)
                accented = self.convert(text, "-x", "--accent", "127", *options)
                # The same events, but for velocities: one byte each, either way.
                self.assertEqual(len(accented), len(plain))
                base = notes_of(plain)
                got = notes_of(accented)
                self.assertEqual([t for t, _ in got], [t for t, _ in base])
                firsts = letter_firsts(text)
                want = [127 if (t % step == 0 if step else firsts[i]) else v
                        for i, (t, v) in enumerate(base)]
                self.assertEqual([v for _, v in got], want)
                self.assertIn(127, want)
                self.assertNotEqual(set(want), {127})

    def test_morse_input_accents_each_letter_after_its_gap(self):
        data = "... ---  ...\n-.-."
        got = notes_of(self.convert(data, "--accent", "99", "--accent-on", "letter"))
        want = [k == 0 for code in data.split() for k in range(len(code))]
        self.assertEqual([v == 99 for _, v in got], want)

    def test_refused(self):
        for args, why in ((["--accent", "0"], "bad accent '0': want a velocity from 1 to 127"),
                          (["--accent", "128"],
                           "bad accent '128': want a velocity from 1 to 127"),
                          (["--accent", "90", "--accent-on", "word"],
                           "bad accent's notes 'word': want bar, beat or letter"),
                          (["--accent-on", "beat"],
                           "--accent-on goes with --accent, the accent's velocity")):
            with self.subTest(args=args):
                p = run(*args, "-", "-", input_bytes=b"...")
                self.assertEqual(p.returncode, 255)
                self.assertEqual(messages(p.stderr).splitlines()[0].decode(), "dahtone: " + why)


def round_units(text):
    """A round of plain text in units: its marks and gaps, and the word gap after it."""
    units = 0
    for w, word in enumerate(text.split()):
        units += 7 if w else 0
        for c, ch in enumerate(word):
            code = ITU[ch]
            units += (3 if c else 0) + sum(1 if s == "." else 3 for s in code) + len(code) - 1
    return units + 7


class Bars(Converting):
    def test_whole_bars_filled_with_whole_rounds(self):
        # (text, options, ticks a unit, ticks a bar, bars)
        rows = [("SOS", ["-b", "120"], 60, 960, 8), ("SOS", ["-b", "120"], 60, 960, 3),
                ("SOS", ["-b", "120", "-u", "1/32"], 30, 960, 4),
                ("CQ DE K1ABC", ["-b", "93", "--meter", "6/8"], 60, 720, 16),
                ("E", ["-b", "120", "--meter", "7/8", "-u", "1/12"], 80, 840, 5),
                ("PARIS", ["-w", "20"], 30, 960, 7),  # the plain file's 4/4
                ("SOS TEST", ["-b", "120", "--align", "bar", "--markers"], 60, 960, 12)]
        for text, options, unit, bar, bars in rows:
            with self.subTest(text=text, options=options, bars=bars):
                one = notes_of(self.convert(text, "-x", *options))
                blob = self.convert(text, "-x", "--bars", str(bars), *options)
                got = notes_of(blob)
                span = -(-round_units(text) * unit // bar) * bar
                if "--align" in options:  # words wait for bar lines: the round is longer
                    span = -(-(last_note_end(self.convert(text, "-x", *options)) + 7 * unit)
                             // bar) * bar
                rounds = bars * bar // span
                self.assertGreaterEqual(rounds, 1)
                self.assertEqual([t for t, _ in got],
                                 [t + k * span for k in range(rounds) for t, _ in one])
                end = sum(m.time for m in mido.MidiFile(file=io.BytesIO(blob)).tracks[0])
                self.assertEqual(end, bars * bar)

    def test_the_end_is_end_of_tracks_own_delta(self):
        # No closing Note On pair, which players read as a Note Off of no note.
        blob = self.convert("SOS", "-x", "-b", "120", "--bars", "4")
        track = mido.MidiFile(file=io.BytesIO(blob)).tracks[0]
        self.assertEqual((track[-1].type, track[-1].time), ("end_of_track", 3840 - 27 * 60))
        self.assertEqual(track[-2].type, "note_on")  # the last dot's end
        path = self.write("loop.mid", blob)
        for tool, args in (("midi2abc", [path, "-o", self.path("loop.abc")]),
                           ("timidity", ["-Ow", "-o", self.path("loop.wav"), path])):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed")
            said = subprocess.run([tool, *args], capture_output=True, timeout=120)
            out = (said.stdout + said.stderr).decode(errors="replace")
            self.assertEqual(said.returncode, 0, out)
            self.assertNotRegex(out, "(?i)not on|ignored|warning", tool)

    def test_refused(self):
        p = run("-x", "-b", "120", "--bars", "2", "-", "-", input_bytes=b"SOS")
        self.assertEqual((p.returncode, p.stdout), (252, b""))
        self.assertEqual(messages(p.stderr),
                         b"dahtone: -: one round of the message takes 3 bars, more than --bars "
                         b"asks for\n")
        for args, why in ((["--bars", "4", "--repeat", "2"], "--bars does not go with --repeat:"
                           " it repeats the message to fill the bars"),
                          (["--bars", "4", "-w", "20", "-f", "10"], "--bars does not go with "
                           "-f: Farnsworth spacing stretches silences off the beat"),
                          (["--bars", "0"], "bad number of bars '0': want a whole number of "
                           "bars from 1 to 10000")):
            with self.subTest(args=args):
                p = run(*args, "-", "-", input_bytes=b"...")
                self.assertEqual(p.returncode, 255)
                self.assertEqual(messages(p.stderr).splitlines()[0].decode(), "dahtone: " + why)


def notes_and_lengths(blob):
    """Each note's start tick and length in ticks."""
    t, on, notes = 0, None, []
    for m in mido.MidiFile(file=io.BytesIO(blob)).tracks[0]:
        t += m.time
        if m.type == "note_on" and m.velocity:
            on = t
        elif m.type in ("note_on", "note_off") and on is not None:
            notes.append((on, t - on))
            on = None
    return notes


class Swing(Converting):
    def test_off_beats_come_later_and_end_where_they_did(self):
        text = "SOS CQ DE K1ABC"
        # (options, swing, ticks of the pair that swings)
        rows = [(["-b", "120"], 66, 2 * DIVISION // 2), (["-b", "120"], 75, DIVISION),
                (["-b", "90", "--meter", "6/8", "--gate", "50"], 60, DIVISION),
                (["-b", "120", "-u", "1/32", "--swing-on", "16"], 62, DIVISION // 2),
                (["-b", "120", "-u", "1/32"], 58, DIVISION),
                (["-b", "120", "--markers", "--accent", "110"], 70, DIVISION),
                (["-b", "120"], 50, DIVISION)]  # straight
        for options, swing, pair in rows:
            with self.subTest(options=options, swing=swing):
                straight = [o for k, o in enumerate(options)
                            if "--swing-on" not in options[max(k - 1, 0):k + 1]]
                plain = notes_and_lengths(self.convert(text, "-x", *straight))
                got = notes_and_lengths(self.convert(text, "-x", "--swing", str(swing),
                                                     *options))
                late = round(pair * swing / 100) - pair // 2
                want = [(t + min(late, n - 1), n - min(late, n - 1)) if t % pair == pair // 2
                        else (t, n) for t, n in plain]
                self.assertEqual(got, want)
                if swing > 50:
                    self.assertNotEqual(got, plain)

    def test_refused(self):
        for args, why in ((["--swing", "49"], "bad swing '49': want a whole percentage from 50 "
                           "(straight) to 75"),
                          (["--swing", "60", "--swing-on", "4"], "bad swing's notes '4': want "
                           "8 or 16: pairs of eighths or of 16ths"),
                          (["--swing-on", "16"], "--swing-on goes with --swing, how much it "
                           "swings")):
            with self.subTest(args=args):
                p = run(*args, "-", "-", input_bytes=b"...")
                self.assertEqual(p.returncode, 255)
                self.assertEqual(messages(p.stderr).splitlines()[0].decode(), "dahtone: " + why)


class Beat(Converting):
    """--beat: the note that -b counts and beats align to, a dotted quarter in 6/8."""

    def convert(self, text, *args):
        return mido.MidiFile(file=io.BytesIO(super().convert(text, *args)))

    def test_beats_a_minute_of_the_beat(self):
        from fractions import Fraction
        for bpm, beat in (("93", "3/8"), ("120", "1/8"), ("60", "1/2"), ("72.5", "3/16"),
                          ("120", "1/4")):
            with self.subTest(bpm=bpm, beat=beat):
                mid = self.convert("E", "-x", "-b", bpm, "--meter", "6/8", "--beat", beat)
                tempo = next(m.tempo for m in mid.tracks[0] if m.type == "set_tempo")
                quarters = Fraction(beat) * 4
                want = Fraction(60000000) / Fraction(bpm) / quarters
                self.assertEqual(tempo, int(want + Fraction(1, 2)))

    def test_words_and_the_end_on_its_beats(self):
        text = "E TT IS MANE SOS"
        mid = self.convert(text, "-x", "-b", "93", "--meter", "6/8", "--beat", "3/8",
                           "--align", "beat")
        t, lyrics = 0, []
        for m in mid.tracks[0]:
            t += m.time
            if m.type == "lyrics":
                lyrics.append((t, m.text))
        end = t
        self.assertEqual("".join(s for _, s in lyrics), text.replace(" ", ""))
        firsts = [sum(len(w) for w in text.split()[:k]) for k in range(len(text.split()))]
        words = [lyrics[i][0] for i in firsts]
        self.assertEqual([w % 360 for w in words], [0] * len(words))
        self.assertEqual(end % 360, 0)

    def test_refused(self):
        for value in ("1/32", "5/4", "1/3", "0/4", "dotted"):
            with self.subTest(value=value):
                p = run("--beat", value, "-", "-", input_bytes=b"...")
                self.assertEqual(p.returncode, 255)
                self.assertEqual(messages(p.stderr).splitlines()[0].decode(),
                                 "dahtone: bad beat '%s': want a note value N/D of up to a whole "
                                 "note, D from 1 to 16: 1/4, 3/8 (a dotted quarter), 1/8" % value)


class Humanize(Case):
    """--humanize: every note off the grid by draws from --seed, within bounds."""

    def convert(self, text, *args):
        p = run(*args, "-", "-", input_bytes=text.encode())
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def test_the_seed_makes_the_file_again(self):
        args = ["-x", "-b", "120", "--humanize", "20"]
        one = self.convert("CQ CQ DE K1ABC", *args, "--seed", "7")
        self.assertEqual(messages(one.stderr), b"")
        self.assertEqual(self.convert("CQ CQ DE K1ABC", *args, "--seed", "7").stdout, one.stdout)
        self.assertNotEqual(self.convert("CQ CQ DE K1ABC", *args, "--seed", "8").stdout,
                            one.stdout)
        fresh = self.convert("CQ CQ DE K1ABC", *args)
        said = messages(fresh.stderr).decode()
        self.assertRegex(said, r"^dahtone: seed \d+\n$")
        again = self.convert("CQ CQ DE K1ABC", *args, "--seed", said.split()[-1])
        self.assertEqual(again.stdout, fresh.stdout)

    def test_each_note_within_its_bounds(self):
        text = "PARIS SOS CQ DE K1ABC 73"
        # (options, ticks a unit, velocity)
        rows = [(["-b", "120"], 60, 100), (["-b", "120", "--gate", "60"], 60, 100),
                (["-b", "100", "-u", "1/32", "--weight", "70"], 30, 100),
                (["-w", "20", "-v", "80"], 30, 80),
                (["-b", "120", "--swing", "66", "--markers"], 60, 100),
                (["-b", "120", "--letter-gap", "2"], 60, 100)]
        for options, unit, velocity in rows:
            for percent in (1, 25, 50):
                with self.subTest(options=options, percent=percent):
                    plain = notes_and_lengths(self.convert(text, "-x", *options).stdout)
                    blob = self.convert(text, "-x", "--humanize", str(percent), "--seed", "99",
                                        *options).stdout
                    got = notes_and_lengths(blob)
                    vels = [v for _, v in notes_of(blob)]
                    self.assertEqual(len(got), len(plain))
                    jitter = unit * percent // 100
                    prev_end = 0
                    # Each against where it was without: swung or not, on the grid.
                    for (t, n), (t0, n0), v in zip(got, plain, vels):
                        self.assertLessEqual(abs(t - t0), jitter)
                        self.assertGreaterEqual(t, prev_end)  # never over the note before
                        self.assertLessEqual(t + n, t0 + n0)  # never past its own end
                        self.assertGreaterEqual(n, 1)
                        self.assertLessEqual(abs(v - velocity), velocity * percent // 100)
                        prev_end = t + n
                    if percent >= 25:
                        self.assertNotEqual(got, plain)


class Summary(Case):
    """--summary: the length said before the file is written, as the file has it."""

    def test_the_length_said_is_the_files(self):
        from fractions import Fraction
        rows = [("SOS", ["-x", "-b", "120", "--bars", "8"]),
                ("SOS\n", ["-x"]),
                ("SOS", ["-x", "-b", "93", "--meter", "6/8", "--beat", "3/8"]),
                ("E E E E", ["-x", "-w", "10", "--ramp", "30"]),
                ("E |w20 E |S1000 E", ["-x", "--commands", "-w", "10"]),
                ("... ---  ...", ["-b", "100", "--meter", "3/4", "--align", "beat"])]
        for text, options in rows:
            with self.subTest(text=text, options=options):
                p = run(*options, "--summary", "-", "-", input_bytes=text.encode())
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout, run(*options, "-", "-", input_bytes=text.encode()).stdout)
                mid = mido.MidiFile(file=io.BytesIO(p.stdout))
                ticks = sum(m.time for m in mid.tracks[0])
                seconds, tempo = Fraction(0), 500000
                for m in mid.tracks[0]:
                    seconds += Fraction(m.time * tempo, DIVISION * 10**6)
                    tempo = m.tempo if m.type == "set_tempo" else tempo
                meter = next(((m.numerator, m.denominator) for m in mid.tracks[0]
                              if m.type == "time_signature"), (4, 4))
                beat = {"3/8": 360}.get(options[options.index("--beat") + 1] if "--beat" in options
                                        else None, 4 * DIVISION // meter[1])
                bar = 4 * DIVISION // meter[1] * meter[0]
                bars, beats, rest = ticks // bar, ticks % bar // beat, ticks % bar % beat
                said = messages(p.stderr).decode()
                self.assertTrue(said.startswith("dahtone: -: %d bar" % bars), said)
                self.assertIn(" of %d/%d (%d beat" % (meter[0], meter[1], ticks // beat), said)
                if beats:
                    self.assertIn(" %d beat" % beats, said)
                if rest:
                    self.assertIn(" and %d tick" % rest, said)
                secs = float(said.rsplit(", ", 1)[1].split()[0])
                self.assertAlmostEqual(secs, float(seconds), delta=0.0005)


class DashUnits(Case):
    def test_a_dash_of_two_to_four_units_and_every_silence_as_it_was(self):
        text = "K1ABC TEST 73"
        plain = notes_and_lengths(run("-x", "-b", "120", "-", "-",
                                      input_bytes=text.encode()).stdout)
        for units in (2, 3, 4):
            with self.subTest(units=units):
                p = run("-x", "-b", "120", "--dash-units", str(units), "-", "-",
                        input_bytes=text.encode())
                self.assertEqual(p.returncode, 0, p.stderr)
                got = notes_and_lengths(p.stdout)
                self.assertEqual([n for _, n in got],
                                 [60 * units if n == 180 else n for _, n in plain])
                gaps = lambda notes: [b[0] - a[0] - a[1] for a, b in zip(notes, notes[1:])]
                self.assertEqual(gaps(got), gaps(plain))

    def test_refused_with_farnsworth(self):
        p = run("--dash-units", "2", "-w", "20", "-f", "10", "-", "-", input_bytes=b"-.-")
        self.assertEqual(p.returncode, 255)
        self.assertEqual(messages(p.stderr).splitlines()[0],
                         b"dahtone: --dash-units does not go with -f: Farnsworth spacing counts "
                         b"the ITU's 3-unit dashes")
