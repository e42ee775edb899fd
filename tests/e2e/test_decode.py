"""--decode: Morse read back from a MIDI file into text, dahtone's own files and
files made here with mido (a hand-played line, a tempo map, two lines), and what
it refuses."""
import random
import subprocess

import mido

from harness import Case, messages, run
from test_text import ITU

# Every character of the table, and prosigns, as words.
MESSAGE = ("ABCDEFGHIJ KLMNOPQRST UVWXYZ\u00c9 1234567890 .,:?'-/()\"=+\u00d7@ "
           "<AR> <SK> <BT> <KN> <SOS> end")
FAILED = 252


def read_back(text):
    """What a decoder must give for text: each character (or prosign) as the first
    character of the ITU table with its code, else the prosign in brackets;
    words one space apart, then a line feed."""
    first = {}
    for ch, code in ITU.items():
        first.setdefault(code, ch)
    words = []
    for word in text.split():
        out, i = "", 0
        while i < len(word):
            if word[i] == "<":
                j = word.index(">", i)
                code = "".join(ITU[c] for c in word[i + 1:j])
                out += first.get(code, word[i:j + 1])
                i = j + 1
            else:
                out += first[ITU[word[i].upper()]]
                i += 1
        words.append(out)
    return (" ".join(words) + "\n").encode()


def played(text, seed=None, jitter=0.0, tempo_switch=False, division=480, unit=60,
           melody=False, smpte=False):
    """A format 1 file of text played on channel 1, note 69, unit ticks a unit,
    each length off by up to jitter of a unit (seeded); with tempo_switch the
    tempo goes three times as fast every 5 elements and back after 5 more, its
    ticks three times as many, so the sound keeps its pace; with melody, a track of long notes on another channel comes first."""
    rng = random.Random(seed)
    elements = []  # (is mark, units)
    for w, word in enumerate(text.split()):
        if w:
            elements.append((False, 7))
        for c, ch in enumerate(word):
            if c:
                elements.append((False, 3))
            for e, sign in enumerate(ITU[ch]):
                if e:
                    elements.append((False, 1))
                elements.append((True, 1 if sign == "." else 3))
    # mido packs the division as a signed number: -25 frames in the high byte.
    f = mido.MidiFile(type=1, ticks_per_beat=(0xE728 - 0x10000) if smpte else division)
    conductor = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=600000, time=0)])
    notes = mido.MidiTrack()
    t = switched = 0
    pending = 0
    for k, (mark, units) in enumerate(elements):
        fast = tempo_switch and k // 5 % 2
        scale = 3 if fast and not smpte else 1
        if tempo_switch and k % 5 == 0 and k:
            conductor.append(mido.MetaMessage("set_tempo", tempo=200000 if fast else 600000,
                                              time=t - switched))
            switched = t
        length = max(1, round((units + rng.uniform(-jitter, jitter)) * unit * scale))
        if mark:
            notes.append(mido.Message("note_on", channel=0, note=69, velocity=100,
                                      time=pending))
            notes.append(mido.Message("note_off", channel=0, note=69, time=length))
            pending = 0
        else:
            pending += length
        t += length
    f.tracks.append(conductor)
    if melody:
        tune = mido.MidiTrack()
        for n in range(len(elements) // 20):
            tune.append(mido.Message("note_on", channel=1, note=60 + n % 12, velocity=80,
                                     time=0))
            tune.append(mido.Message("note_off", channel=1, note=60 + n % 12,
                                     time=10 * unit))
        f.tracks.append(tune)
    f.tracks.append(notes)
    return f


class RoundTrip(Case):
    def test_dahtone_files_read_back(self):
        """Every character, at several speeds and settings, back from dahtone -x."""
        src = self.write("m.txt", MESSAGE.encode())
        want = read_back(MESSAGE)
        for flags in (["-w", "5"], ["-w", "20"], ["-w", "40"], ["-w", "20", "-f", "17"],
                      ["-b", "120"], ["--format=1"], ["--repeat=2"]):
            with self.subTest(flags=flags):
                mid = self.path("m.mid")
                p = run("-x", *flags, src, mid)
                self.assertEqual(p.returncode, 0, p.stderr)
                expect = want
                if "--repeat=2" in flags:
                    expect = want[:-1] + b" " + want
                # To standard output, into a file, and from a pipe.
                p = run("--decode", mid)
                self.assertEqual((p.returncode, messages(p.stderr), p.stdout), (0, b"", expect))
                out = self.path("m.out")
                p = run("--decode", mid, out)
                self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), expect)
                with open(mid, "rb") as f:
                    data = f.read()
                p = run("--decode", "-", "-", input_bytes=data)
                self.assertEqual((p.returncode, p.stdout), (0, expect), p.stderr)

    def test_farnsworth_words(self):
        """Wide Farnsworth spacing, in words of common length (a window of letters
        with no word gap among them reads long letter gaps as word gaps)."""
        text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1984, ALL IS WELL? <SK>"
        mid = self.path("f.mid")
        self.assertEqual(run("-x", "-w", "25", "-f", "8", self.write("f.txt", text.encode()),
                             mid).returncode, 0)
        p = run("--decode", mid)
        self.assertEqual((p.returncode, p.stdout), (0, read_back(text)), p.stderr)

    def test_from_a_pipe_into_a_file(self):
        mid = self.path("m.mid")
        self.assertEqual(run("-x", self.write("m.txt", b"CQ DE PARIS"), mid).returncode, 0)
        out = self.path("m.out")
        with open(mid, "rb") as f:
            cat = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
            p = run("--decode", "-", out, stdin=cat.stdout)
            cat.stdout.close()
            cat.wait()
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"CQ DE PARIS\n")


class Played(Case):
    TEXT = "CQ CQ DE PARIS 73 THE QUICK BROWN FOX"

    def decode(self, f):
        path = self.path("p.mid")
        f.save(path)
        return run("--decode", path)

    def test_lines_read_back(self):
        for name, kw in (("hand-played", dict(seed=7, jitter=0.2)),
                         ("hand-played again", dict(seed=1234, jitter=0.2)),
                         ("tempo changes", dict(tempo_switch=True)),
                         ("both", dict(seed=99, jitter=0.15, tempo_switch=True)),
                         ("a melody beside it", dict(melody=True, seed=5, jitter=0.1)),
                         ("SMPTE time", dict(smpte=True, tempo_switch=True, seed=3,
                                             jitter=0.1))):
            with self.subTest(name):
                p = self.decode(played(self.TEXT, **kw))
                self.assertEqual((p.returncode, p.stdout), (0, read_back(self.TEXT)), p.stderr)


class Readme(Case):
    def test_example_runs_as_written(self):
        import os
        import re
        with open(os.path.join(os.environ["DAHTONE_SOURCE"], "README.md"),
                  encoding="utf-8") as f:
            text = f.read()
        start = text.index("\n## Reading Morse back\n")
        (block,) = re.findall(r"```sh\n(.*?)```", text[start:text.index("\n## ", start + 1)],
                              flags=re.S)
        env = dict(os.environ, PATH=os.path.dirname(os.environ["DAHTONE"]) + os.pathsep
                   + os.environ["PATH"])
        p = subprocess.run(["sh", "-e", "-c", block], cwd=self.dir, env=env,
                           capture_output=True)
        self.assertEqual((p.returncode, p.stdout), (0, b"CQ CQ DE N0CALL\n"), p.stderr)


class Refusals(Case):
    def test_refused(self):
        no_notes = mido.MidiFile(type=0)
        no_notes.tracks.append(mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=400000)]))
        no_notes.save(self.path("silent.mid"))
        good = self.path("good.mid")
        self.assertEqual(run("-x", self.write("g.txt", b"PARIS"), good).returncode, 0)
        with open(good, "rb") as f:
            data = f.read()
        cut = self.write("cut.mid", data[:30])
        text = self.write("in.txt", b"PARIS\n")
        for path, message in (
                (text, b"dahtone: %s is not a MIDI file\n" % text.encode()),
                (self.write("empty.mid", b""),
                 b"dahtone: %s is not a MIDI file\n" % self.path("empty.mid").encode()),
                (self.path("silent.mid"), b"dahtone: %s holds no notes to read as Morse\n"
                 % self.path("silent.mid").encode()),
                (cut, b"dahtone: %s: can't read it as MIDI at byte 30: the file ends too soon\n"
                 % cut.encode())):
            with self.subTest(path):
                out = self.path("out.txt")
                p = run("--decode", path, out)
                self.assertEqual((p.returncode, messages(p.stderr), p.stdout),
                                 (FAILED, message, b""))
                self.assertFalse(__import__("os").path.exists(out))

    def test_usage(self):
        for args in (["--decode"], ["--decode", "a", "b", "c"]):
            p = run(*args)
            self.assertEqual((p.returncode, messages(p.stderr)),
                             (255, b"use: dahtone --decode infile.mid [outfile.txt]\n"))


class Timings(Case):
    """Every timing option dahtone has, and a hand-played line cut short, read back.
    A gate cuts each mark to a part of its length and lengthens the silence after
    it by the rest; Farnsworth spacing and --letter-gap/--word-gap stretch the
    gaps; --align pads word gaps to a beat or a bar, unevenly."""
    TEXT = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789"

    def test_options_read_back(self):
        src = self.write("t.txt", self.TEXT.encode())
        want = read_back(self.TEXT)
        rows = [["-w", w] for w in ("5", "13", "20", "40", "60")]
        rows += [["-w", "20", "-f", "5"], ["-w", "25", "-f", "5"], ["-w", "25", "-f", "10"],
                 ["-w", "20", "-f", "12"], ["-w", "40", "-f", "15"]]
        rows += [["-b", b, "-u", u] for b in ("60", "120", "200")
                 for u in ("1/8", "1/16", "1/32", "1/24")]
        rows += [["-b", "120", "--letter-gap", lg, "--word-gap", wg]
                 for lg, wg in (("2", "5"), ("3", "7"), ("4", "5"), ("2", "15"), ("5", "15"),
                                ("5", "7"))]
        rows += [["-b", "120", "--align", "beat"], ["-b", "120", "--align", "bar"],
                 ["-b", "96", "--align", "bar", "--word-gap", "8"],
                 ["-b", "120", "-u", "1/32", "--align", "bar"],
                 ["-b", "60", "-u", "1/64", "--align", "bar"],
                 ["-w", "20", "--repeat", "3"], ["-w", "20", "--format", "1"]]
        for flags in rows:
            for gate in ("100", "80", "50", "25", "10"):
                with self.subTest(flags=flags, gate=gate):
                    mid = self.path("t.mid")
                    p = run("-x", *flags, "--gate", gate, src, mid)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    expect = want
                    if "--repeat" in flags:
                        expect = b" ".join([want[:-1]] * 3) + b"\n"
                    p = run("--decode", mid)
                    self.assertEqual((p.returncode, messages(p.stderr), p.stdout),
                                     (0, b"", expect))

    def test_long_words_wide_farnsworth(self):
        """Letter gaps stretched far past a word gap, in words longer than the
        decoder's window, and in a line of one word: still letter gaps."""
        for text in ("ANTIDISESTABLISHMENTARIANISM IS LONG", "CQ DE ANTIDISESTABLISHMENTARIANISM",
                     "PARIS", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"):
            for flags in (["-w", "25", "-f", "5"], ["-w", "20", "-f", "5", "--gate", "50"]):
                with self.subTest(text=text, flags=flags):
                    mid = self.path("l.mid")
                    p = run("-x", *flags, self.write("l.txt", text.encode()), mid)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    p = run("--decode", mid)
                    self.assertEqual((p.returncode, p.stdout), (0, read_back(text)), p.stderr)

    def test_gate_of_one_percent(self):
        """At 1% a dot and a dash still differ where a unit has 100 ticks or more
        (-u 1/8 at 240 a quarter: 120)."""
        src = self.write("t.txt", self.TEXT.encode())
        mid = self.path("t.mid")
        self.assertEqual(run("-x", "-b", "60", "-u", "1/8", "--gate", "1", src, mid).returncode, 0)
        lengths, t, on = set(), 0, None  # the marks' lengths in ticks, read with mido
        for m in mido.MidiFile(mid).tracks[-1]:
            t += m.time
            if m.type == "note_on" and m.velocity:
                on = t
            elif m.type in ("note_on", "note_off") and on is not None:
                lengths.add(t - on)
                on = None
        self.assertEqual(sorted(lengths), [1, 3])
        p = run("--decode", mid)
        self.assertEqual((p.returncode, p.stdout), (0, read_back(self.TEXT)), p.stderr)

    def test_hand_played_short_and_stretched(self):
        """A line played by hand (each length off by up to a fifth of a unit),
        each note let go early, with wider letter and word gaps."""
        for seed, gate, stretch in ((1, 0.5, 1), (2, 0.3, 2.5), (3, 0.8, 4), (4, 0.15, 1.5),
                                    (5, 1.0, 3)):
            with self.subTest(seed=seed, gate=gate, stretch=stretch):
                path = self.path("h.mid")
                self.played(self.TEXT, seed, 0.2, gate, stretch).save(path)
                p = run("--decode", path)
                self.assertEqual((p.returncode, p.stdout), (0, read_back(self.TEXT)), p.stderr)

    @staticmethod
    def played(text, seed, jitter, gate, stretch, unit=120):
        """text as a format 0 file: marks of gate of their (jittered) length, the
        rest added to the silence after; letter and word gaps of 3 and 7 units
        times stretch."""
        rng = random.Random(seed)
        elements = []
        for w, word in enumerate(text.split()):
            if w:
                elements.append((False, 7 * stretch))
            for c, ch in enumerate(word):
                if c:
                    elements.append((False, 3 * stretch))
                for e, sign in enumerate(ITU[ch]):
                    if e:
                        elements.append((False, 1))
                    elements.append((True, 1 if sign == "." else 3))
        f = mido.MidiFile(type=0, ticks_per_beat=480)
        track = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=500000, time=0)])
        pending = cut = 0
        for mark, units in elements:
            length = (units + rng.uniform(-jitter, jitter)) * unit
            if mark:
                sounding = max(1, round(length * gate))
                cut = length - sounding
                track.append(mido.Message("note_on", note=72, velocity=90, time=round(pending)))
                track.append(mido.Message("note_off", note=72, time=sounding))
                pending = 0
            else:
                pending += length + cut
        f.tracks.append(track)
        return f

if __name__ == "__main__":
    import unittest
    unittest.main()
