"""MusicXML scores (--musicxml), read back by MuseScore, and the names -n takes: --octaves
and the General MIDI drums. Every expectation is worked out here from the settings and the
ITU table, and the drum names are typed from the General MIDI 1 percussion key map."""
import os
import shutil
import subprocess
import xml.etree.ElementTree as ET
from fractions import Fraction

import mido

from harness import USAGE, Case, messages, run
from test_text import characters

DIVISION = 240
UNITS = {"1/4": 4, "1/8": 8, "1/12": 12, "1/16": 16, "1/24": 24, "1/32": 32}

# General MIDI System Level 1, percussion key map (MMA), notes 35 to 81.
GM_DRUMS = [
    "Acoustic Bass Drum", "Bass Drum 1", "Side Stick", "Acoustic Snare", "Hand Clap",
    "Electric Snare", "Low Floor Tom", "Closed Hi-Hat", "High Floor Tom", "Pedal Hi-Hat",
    "Low Tom", "Open Hi-Hat", "Low-Mid Tom", "Hi-Mid Tom", "Crash Cymbal 1", "High Tom",
    "Ride Cymbal 1", "Chinese Cymbal", "Ride Bell", "Tambourine", "Splash Cymbal", "Cowbell",
    "Crash Cymbal 2", "Vibraslap", "Ride Cymbal 2", "Hi Bongo", "Low Bongo", "Mute Hi Conga",
    "Open Hi Conga", "Low Conga", "High Timbale", "Low Timbale", "High Agogo", "Low Agogo",
    "Cabasa", "Maracas", "Short Whistle", "Long Whistle", "Short Guiro", "Long Guiro", "Claves",
    "Hi Wood Block", "Low Wood Block", "Mute Cuica", "Open Cuica", "Mute Triangle",
    "Open Triangle"]

# (text, options): units 1/16, 1/8, triplets 1/12 and 1/24; meters 4/4, 3/4, 7/8, 6/8;
# gates that cut notes onto and off the 64th grid; long silences over bar lines; drums;
# a plain file of -w.
ROWS = [
    ("PARIS SOS", ["-b", "120"]),
    ("SOS", ["-b", "100", "-u", "1/8", "--meter=3/4"]),
    ("TEST", ["-b", "90", "-u", "1/12"]),
    ("EE TT", ["-b", "80", "-u", "1/24", "--meter=7/8"]),
    ("MORSE", ["-b", "120", "--meter=6/8", "--gate=50"]),
    ("HI 5", ["-b", "120", "--gate=37", "--letter-gap=4"]),
    ("O T", ["-b", "120", "-u", "1/4", "--word-gap=30", "--meter=3/4", "--title=Long <rests>"]),
    ("SOS", ["-b", "120", "-c", "10", "--note=closed-hihat", "--dash-note=acoustic-snare"]),
    ("EA", ["-w", "20"]),
]


def option(options, name, default=None):
    for o in options:
        if o.startswith(name + "="):
            return o.split("=", 1)[1]
    for i, o in enumerate(options):
        if o == name:
            return options[i + 1]
    return default


def expected(text, options):
    """The notes (start, length, note, lyric) in ticks, the track's end, the meter."""
    bpm = option(options, "-b")
    unit = 4 * DIVISION // UNITS[option(options, "-u", "1/16" if bpm else "1/32")]
    gate = int(option(options, "--gate", "100"))
    letter = int(option(options, "--letter-gap", "3"))
    word = int(option(options, "--word-gap", "7"))
    dot = int(option(options, "--note", "69").replace("closed-hihat", "42"))
    dash = option(options, "--dash-note")
    dash = dot if dash is None else int(dash.replace("acoustic-snare", "38"))
    notes, t, first = [], 0, True
    for lyric, code, blank in characters(text)[0]:
        if not first:
            t += (word if blank else letter) * unit
        first = False
        for i, sign in enumerate(code):
            if i > 0:
                t += unit
            units = 1 if sign == "." else 3
            notes.append((t, max(1, units * unit * gate // 100), dot if sign == "." else dash,
                          lyric if i == 0 else None))
            t += units * unit
    meter = option(options, "--meter", "4/4")
    beats, beat = map(int, meter.split("/"))
    return notes, t + word * unit, beats * 4 * DIVISION // beat, (beats, beat)


def notes_of(path):
    """(start, length) in quarter notes, note and channel of every note of a MIDI file."""
    m = mido.MidiFile(path)
    out, on = [], {}
    for track in m.tracks:
        t = 0
        for msg in track:
            t += msg.time
            if msg.type == "note_on" and msg.velocity > 0:
                on[msg.note] = t
            elif msg.type in ("note_on", "note_off") and msg.note in on:
                start = on.pop(msg.note)
                out.append((Fraction(start, m.ticks_per_beat),
                            Fraction(t - start, m.ticks_per_beat), msg.note, msg.channel))
    return sorted(out)


class NotationTest(Case):
    def score(self, text, options, name="song.musicxml"):
        self.write("in.txt", text.encode() + b"\n")  # its line's end closes with a word gap
        p = run("-x", *options, "--musicxml", self.path("in.txt"), self.path(name))
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        return self.path(name)

    def test_the_score_holds_every_note_and_bar(self):
        for text, options in ROWS:
            with self.subTest(text=text, options=options):
                notes, end, bar, (beats, beat) = expected(text, options)
                root = ET.parse(self.score(text, options)).getroot()
                self.assertEqual((root.tag, root.get("version")), ("score-partwise", "3.1"))
                self.assertEqual(int(root.findtext(".//divisions")), DIVISION)
                self.assertEqual((root.findtext(".//time/beats"),
                                  root.findtext(".//time/beat-type")), (str(beats), str(beat)))
                bpm = float(option(options, "-b", "125"))  # -w 20: 480,000 us a quarter
                # Set Tempo is whole microseconds: 90 a minute is 666,667 of them.
                tempo = round(60000000 / bpm)
                self.assertAlmostEqual(float(root.find(".//sound[@tempo]").get("tempo")),
                                       60000000 / tempo, places=5)
                self.assertEqual(root.findtext("work/work-title"), option(options, "--title"))
                measures = root.findall("part/measure")
                self.assertEqual(len(measures), -(-end // bar))
                drums = option(options, "-c") == "10"
                self.assertEqual(root.findtext(".//clef/sign") == "percussion", drums)
                # Every bar full, and the notes, ties joined, where the settings put them.
                heard, t, tied = [], 0, False
                for m in measures:
                    length = 0
                    for note in m.iter("note"):
                        d = int(note.findtext("duration"))
                        length += d
                        if note.find("rest") is None:
                            self.assertEqual(note.find("unpitched") is not None, drums)
                            if tied:
                                heard[-1][1] += d
                            else:
                                heard.append([t, d, note.findtext("lyric/text")])
                        tied = note.find("tie[@type='start']") is not None
                        t += d
                    self.assertEqual(length, bar)
                self.assertEqual(heard, [[s, n, lyric] for s, n, _, lyric in notes])

    def test_musescore_plays_each_score_as_the_midi_file(self):
        if shutil.which("mscore3") is None:
            self.skipTest("mscore3 is not installed (tools/test-all installs it)")
        env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": self.dir,
               "HOME": self.dir}
        for text, options in ROWS:
            with self.subTest(text=text, options=options):
                notes, end, bar, _ = expected(text, options)
                score = self.score(text, options)
                for out in ("back.mid", "back.musicxml"):
                    p = subprocess.run(["mscore3", "-o", self.path(out), score], env=env,
                                       capture_output=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stderr)
                root = ET.parse(self.path("back.musicxml")).getroot()
                self.assertEqual(len(root.findall("part/measure")), -(-end // bar))
                played = notes_of(self.path("back.mid"))
                channel = 9 if option(options, "-c") == "10" else 0
                self.assertEqual([(s, n, c) for s, _, n, c in played],
                                 [(Fraction(s, DIVISION), n, channel) for s, _, n, _ in notes])
                # MuseScore lets each note go one of its 480 ticks a quarter early.
                for (_, length, _, _), (_, want, _, _) in zip(played, notes):
                    self.assertTrue(Fraction(want, DIVISION) - Fraction(1, 480) <= length <=
                                    Fraction(want, DIVISION), (length, want))

    def test_names_that_ask_for_a_score(self):
        self.write("in.txt", b"...")
        for name in ("a.musicxml", "b.XML", "c.MusicXML"):
            with self.subTest(name=name):
                self.assertEqual(run(self.path("in.txt"), self.path(name)).returncode, 0)
                with open(self.path(name), "rb") as f:
                    self.assertTrue(f.read().startswith(b"<?xml"))
        p = run(self.path("in.txt"), self.path("d.mxl"))
        self.assertEqual((p.returncode, messages(p.stderr)),
                         (255, b"dahtone: won't write " + self.path("d.mxl").encode() +
                          b": a compressed score (.mxl) is not written; name it .musicxml\n" +
                          USAGE))
        self.assertFalse(os.path.exists(self.path("d.mxl")))
        # Through a pipe as well, and never a MIDI file's refusal of a terminal.
        p = run("--musicxml", "-", "-", input_bytes=b"-.-")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(ET.fromstring(p.stdout).tag, "score-partwise")
        p = run("--musicxml", "--decode", self.path("in.txt"))
        self.assertEqual(p.returncode, 255)
        self.assertIn(b"--musicxml does not go with --decode", p.stderr)

    def note_of(self, *args):
        self.write("in.txt", b".")
        p = run(*args, self.path("in.txt"), self.path("out.mid"))
        if p.returncode != 0:
            return p.returncode, messages(p.stderr).decode().splitlines()[0]
        return [m.note for t in mido.MidiFile(self.path("out.mid")).tracks for m in t
                if m.type == "note_on" and m.velocity > 0][0]

    def test_every_drum_of_the_general_midi_map(self):
        for key, name in enumerate(GM_DRUMS, 35):
            spelt = name.lower().replace(" ", "-")
            for form in (spelt, name, spelt.replace("-", ""), spelt.upper()):
                with self.subTest(form=form):
                    self.assertEqual(self.note_of("-c", "10", "--note=" + form), key)
        self.assertEqual(self.note_of("--note=closed-hihat"), 42)
        self.assertEqual(self.note_of("--octaves=yamaha", "--note=cowbell"), 56)

    def test_octave_conventions(self):
        bad = ("dahtone: bad note '%s': want a MIDI note from 0 to 127, or a name such as A4, "
               "C#5 or Bb3")
        yamaha_bad = ("dahtone: bad note '%s': want a MIDI note from 0 to 127, a General MIDI "
                      "drum, or a name from C-2 to G8 such as A3, C#4 or Bb2 (Yamaha's "
                      "octaves: C3 is 60)")
        rows = [
            (["--note=C4"], 60), (["--note=C3"], 48), (["--note=A4"], 69),
            (["--octaves=scientific", "--note=C4"], 60),
            (["--octaves=yamaha", "--note=C3"], 60), (["--note=C3", "--octaves=yamaha"], 60),
            (["--octaves=YAMAHA", "--note=A3"], 69), (["--octaves=yamaha", "--note=Bb2"], 58),
            (["--note=C-1"], 0), (["--octaves=yamaha", "--note=C-2"], 0),
            (["--note=C-2", "--octaves=yamaha"], 0), (["--note=G9"], 127),
            (["--octaves=yamaha", "--note=G8"], 127), (["--octaves=yamaha", "--note=60"], 60),
            (["--octaves=yamaha", "--note=C-1"], 12),
            (["--note=C-2"], (255, bad % "C-2")), (["--note=G#9"], (255, bad % "G#9")),
            (["--octaves=yamaha", "--note=G9"], (255, yamaha_bad % "G9")),
            (["--note=G9", "--octaves=yamaha"], (255, yamaha_bad % "G9")),
            (["--octaves=c3"], (255, "dahtone: bad octave convention 'c3': want scientific "
                                     "or yamaha")),
        ]
        for args, want in rows:
            with self.subTest(args=args):
                self.assertEqual(self.note_of(*args), want)
        # The dash's note by the same convention.
        self.write("in.txt", b"-")
        self.assertEqual(run("--octaves=yamaha", "--dash-note=E4", "-b", "120",
                             self.path("in.txt"), self.path("out.mid")).returncode, 0)
        self.assertEqual([m.note for t in mido.MidiFile(self.path("out.mid")).tracks for m in t
                          if m.type == "note_on" and m.velocity > 0], [76])
