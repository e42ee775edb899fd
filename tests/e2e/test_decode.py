"""--decode: Morse read back from a MIDI file into text, dahtone's own files and
files made here with mido (a hand-played line, a tempo map, two lines), and what
it refuses."""
import collections
import fractions
import math
import random
import re
import subprocess

import mido

from harness import Case, messages, run
from test_alphabets import CHOSEN, CHOSEN_LETTERS, FALLBACK, LETTERS, ONE_SIGN
from test_text import AMATEUR, ITU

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


def text_elements(text, stretch=1):
    """The text's marks and silences in units, as (is mark, units): letter and
    word gaps of 3 and 7 units times stretch."""
    out = []
    for w, word in enumerate(text.split()):
        if w:
            out.append((False, 7 * stretch))
        for c, ch in enumerate(word):
            if c:
                out.append((False, 3 * stretch))
            for e, sign in enumerate(ITU[ch]):
                if e:
                    out.append((False, 1))
                out.append((True, 1 if sign == "." else 3))
    return out


def played(text, seed=None, jitter=0.0, tempo_switch=False, division=480, unit=60,
           melody=False, smpte=False):
    """A format 1 file of text played on channel 1, note 69, unit ticks a unit,
    each length off by up to jitter of a unit (seeded); with tempo_switch the
    tempo goes three times as fast every 5 elements and back after 5 more, its
    ticks three times as many, so the sound keeps its pace; with melody, a track of long notes on another channel comes first."""
    rng = random.Random(seed)
    elements = text_elements(text)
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


def shared_codes(*tables):
    """The groups of capitals that one code keys, by tables of character: code."""
    by_code = collections.defaultdict(str)
    for table in tables:
        for ch, code in table.items():
            if ch == ch.upper() and ch not in by_code[code]:
                by_code[code] += ch
    return [group for group in by_code.values() if len(group) > 1]


# Each --alphabet's characters with a code, typed from its orthography and the
# published tables (test_alphabets, test_text), and the groups of them that
# share a code there: a group reads back as one of its letters.
FIGURES = "0123456789 " + "".join(c for c in ITU if not c.isalnum() and c.isascii())
ALPHABETS = {
    "latin": ("".join(c for c in {**ITU, **AMATEUR} if c not in FIGURES),
              shared_codes(ITU, AMATEUR)),
    "greek": (LETTERS["Greek"], []),
    "cyrillic": (LETTERS["Russian"], list(ONE_SIGN["Russian"])),
    "ukrainian": (CHOSEN_LETTERS["ukrainian"] + "".join(FALLBACK["ukrainian"]),
                  shared_codes(CHOSEN["ukrainian"], FALLBACK["ukrainian"])),
    "hebrew": (LETTERS["Hebrew"], list(ONE_SIGN["Hebrew"])),
    "arabic": (LETTERS["Arabic"], []),
    "persian": (CHOSEN_LETTERS["persian"], []),
    "wabun": (LETTERS["Wabun"], []),
}


class Alphabets(Case):
    def test_every_alphabet_reads_back(self):
        """dahtone -x --alphabet=A of every character A has, in words of five, between
        figures and punctuation (before and after Wabun's kana, which DO and SN
        frame), back through --decode --alphabet=A."""
        for name, (letters, groups) in ALPHABETS.items():
            with self.subTest(alphabet=name):
                words = [letters[i:i + 5] for i in range(0, len(letters), 5)]
                text = " ".join(FIGURES.split()[:1] + words + FIGURES.split()[1:])
                mid = self.path("a.mid")
                p = run("-x", "--alphabet=" + name, self.write("a.txt", text.encode()), mid)
                self.assertEqual((p.returncode, messages(p.stderr)), (0, b""))
                p = run("--decode", "--alphabet=" + name, mid)
                self.assertEqual((p.returncode, messages(p.stderr)), (0, b""))
                back = p.stdout.decode()
                self.assertEqual(back[-1:], "\n")
                self.assertEqual(len(back[:-1]), len(text), back)
                read_as = {}
                for sent, got in zip(text, back):
                    group = next((g for g in groups if sent in g), None)
                    if group is None:
                        self.assertEqual(got, sent, back)
                    else:
                        self.assertIn(got, group, back)
                        self.assertEqual(read_as.setdefault(group, got), got, back)

    def test_wabun_outside_its_switches_is_latin(self):
        """Kana read as Wabun between DO and SN alone; without --alphabet=wabun
        the same code reads as Latin, DO and SN as prosigns."""
        mid = self.path("w.mid")
        text = "\u30a2\u30a4 ABC <SN>"
        p = run("-x", self.write("w.txt", text.encode()), mid)
        self.assertEqual(p.returncode, 0, p.stderr)
        for options, want in ((["--alphabet=wabun"], text + "\n"),
                              ([], "<DO>\u00d1A<SN> ABC <SN>\n")):
            with self.subTest(options=options):
                p = run("--decode", *options, mid)
                self.assertEqual((p.returncode, p.stdout.decode()), (0, want), p.stderr)



class Choice(Case):
    """--track, -c and -n choose the line; --morse writes what it heard."""

    def two_lines(self):
        """A conductor, then PARIS PARIS on channel 1, note 69 (track 2), then CQ on
        channel 3, note 60 (track 3): the busier line is the first."""
        f = played("PARIS PARIS")
        cq = played("CQ").tracks[1]
        f.tracks.append(mido.MidiTrack(
            m.copy(channel=2, note=60) if m.type in ("note_on", "note_off") else m
            for m in cq))
        path = self.path("two.mid")
        f.save(path)
        return path

    def test_the_line_chosen(self):
        path = self.two_lines()
        for options, want in (([], b"PARIS PARIS\n"), (["--track=3"], b"CQ\n"),
                              (["--track", "2"], b"PARIS PARIS\n"), (["-c", "3"], b"CQ\n"),
                              (["--channel=1"], b"PARIS PARIS\n"), (["--note=60"], b"CQ\n"),
                              (["-n", "C4"], b"CQ\n"), (["--note=A4", "-c1"], b"PARIS PARIS\n"),
                              (["--track=3", "-c", "3", "--note=c4"], b"CQ\n")):
            with self.subTest(options=options):
                p = run("--decode", *options, path)
                self.assertEqual((p.returncode, messages(p.stderr), p.stdout), (0, b"", want))

    def test_one_note_at_a_time_on_several_notes_is_one_line(self):
        # A tone changed in the text, a dash's own note, drums: each channel
        # plays one note at a time, and all its notes are the line.
        src = self.write("t.txt", b"CQ |f600 DE |f800 K1ABC |n40 TEST")
        for options in (["--commands", "-w", "20"], ["--dash-note", "50", "-w", "20"],
                        ["-c", "10", "-n", "42", "--dash-note", "38", "-b", "120"]):
            with self.subTest(options=options):
                mid = self.path("t.mid")
                p = run("-x", *options, src, mid)
                self.assertEqual(p.returncode, 0, p.stderr)
                p = run("--decode", mid)
                want = b"CQ DE K1ABC TEST\n" if "--commands" in options else b"CQ F600 DE F800 K1ABC N40 TEST\n"
                self.assertEqual((p.returncode, messages(p.stderr), p.stdout), (0, b"", want))
        # A note held under the Morse on its channel: not one voice, so the
        # Morse's own note is the line, as before.
        f = played("PARIS PARIS")
        track = f.tracks[1]
        track.insert(0, mido.Message("note_on", channel=0, note=40, velocity=50, time=0))
        track.insert(len(track) - 1, mido.Message("note_off", channel=0, note=40, time=0))
        path = self.path("held.mid")
        f.save(path)
        p = run("--decode", path)
        self.assertEqual((p.returncode, messages(p.stderr), p.stdout), (0, b"", b"PARIS PARIS\n"))

    def test_a_choice_with_no_notes(self):
        path = self.two_lines()
        for options, where in ((["--track=1"], b"track 1"), (["--track=4"], b"track 4"),
                               (["-c", "2"], b"channel 2"),
                               (["--track=2", "--note=60"], b"track 2, note 60"),
                               (["--track=3", "-c", "3", "-n", "61"],
                                b"track 3, channel 3, note 61")):
            with self.subTest(options=options):
                out = self.path("out.txt")
                p = run("--decode", *options, path, out)
                self.assertEqual((p.returncode, messages(p.stderr), p.stdout),
                                 (FAILED, b"dahtone: %s holds no notes on %s\n"
                                  % (path.encode(), where), b""))
                self.assertFalse(__import__("os").path.exists(out))

    def test_options_of_one_mode_refused_in_the_other(self):
        src = self.write("in.txt", b"PARIS")
        decode_use = b"use: dahtone --decode infile.mid [outfile.txt]\n"
        convert_use = b"use: dahtone infile.txt outfile.mid [speed]\n"
        for args, message in (
                (["--decode", "-w", "20", src], b"--wpm does not go with --decode"),
                (["--decode", "-x", src], b"--text does not go with --decode"),
                (["--decode", "--title=T", src], b"--title does not go with --decode"),
                (["--track=2", src, "o.mid"], b"--track goes only with --decode"),
                (["--morse", "-x", src, "o.mid"], b"--morse goes only with --decode")):
            with self.subTest(args=args):
                p = run(*args)
                use = decode_use if "--decode" in args else convert_use
                self.assertEqual((p.returncode, messages(p.stderr)),
                                 (255, b"dahtone: " + message + b": see dahtone --help\n" + use))
        for value in ("0", "x", "65536", "-1", "", "2x"):
            with self.subTest(track=value):
                p = run("--decode", "--track=" + value, src)
                self.assertEqual((p.returncode, messages(p.stderr)),
                                 (255, b"dahtone: bad track '%s': want a track from 1 to "
                                  b"65535\n" % value.encode() + decode_use))
        for args, message in ((["-c", "17"], b"bad channel '17'"),
                              (["--note=H9"], b"bad note 'H9'"),
                              (["--alphabet=klingon"], b"bad alphabet 'klingon'")):
            with self.subTest(args=args):
                p = run("--decode", *args, src)
                self.assertEqual(p.returncode, 255)
                self.assertTrue(messages(p.stderr).startswith(b"dahtone: " + message),
                                p.stderr)

    def test_morse_read_back_makes_the_same_morse(self):
        """--morse writes the dots and dashes, a space between letters and two between
        words: dahtone reads them into a file that reads back the same."""
        text = "CQ DE PARIS 73 <SK>"
        mid = self.path("m.mid")
        self.assertEqual(run("-x", self.write("m.txt", text.encode()), mid).returncode, 0)
        p = run("--decode", "--morse", mid)
        morse = "  ".join(" ".join(ITU[c] for c in word) for word in text.split()[:-1])
        self.assertEqual((p.returncode, p.stdout.decode()), (0, morse + "  ...-.-\n"))
        again = self.path("again.mid")
        q = run("-", again, input_bytes=p.stdout)
        self.assertEqual(q.returncode, 0, q.stderr)
        r = run("--decode", "--morse", again)
        self.assertEqual((r.returncode, r.stdout), (0, p.stdout))
        r = run("--decode", again)
        self.assertEqual(r.stdout, b"CQ DE PARIS 73 <SK>\n")


def with_odd_marks(text, odd, meters, tempos, division=480, unit=60):
    """A format 1 file of text on channel 1, note 69, unit ticks a unit at the first
    tempo and as many more as keep the pace at a slower one, with the marks of
    indexes in odd held 1.75 units (near halfway, in log, between a dot and a dash);
    meters and tempos are the conductor's Time Signatures (tick, (n, d)) and Set
    Tempos (tick, microseconds; each at the first element from its tick). Returns the file and the ticks where the odd marks
    start."""
    elements = text_elements(text)
    marks = [i for i, (mark, _) in enumerate(elements) if mark]
    for k in odd:
        elements[marks[k]] = (True, 1.75)
    # Each tempo change falls at the first element that starts at its tick or after;
    # the first note after a silence, which times count from too.
    notes, t, pending, starts, changes = mido.MidiTrack(), 1000, 1000, [], []
    tempo = tempos[0][1]
    for i, (mark, units) in enumerate(elements):
        due = [v for at, v in tempos[len(changes):] if at <= t]
        if due:
            changes.append((t, due[0]))
            tempo = due[0]
        length = round(units * unit * tempos[0][1] / tempo)
        if mark:
            if i in [marks[k] for k in odd]:
                starts.append(t)
            notes.append(mido.Message("note_on", note=69, velocity=100, time=pending))
            notes.append(mido.Message("note_off", note=69, time=length))
            pending = 0
        else:
            pending += length
        t += length
    events = [(t, mido.MetaMessage("time_signature", numerator=n, denominator=d))
              for t, (n, d) in meters]
    events += [(t, mido.MetaMessage("set_tempo", tempo=v)) for t, v in changes]
    events.sort(key=lambda e: e[0])
    conductor, last = mido.MidiTrack(), 0
    for t, m in events:
        conductor.append(m.copy(time=t - last))
        last = t
    f = mido.MidiFile(type=1, ticks_per_beat=division)
    f.tracks += [conductor, notes]
    return f, starts


def place(f, tick):
    """Bar and beat from 1 of a tick, by the first track's Time Signatures (4/4 before
    the first; one inside a bar starts a new bar), the beat the meter's note value,
    the fraction of a beat past it, and the seconds by its Set Tempos."""
    q = f.ticks_per_beat
    changes, t = [], 0
    for m in f.tracks[0]:
        t += m.time
        if m.type == "time_signature":
            changes.append((t, m.numerator, m.denominator))
    bar, start, n, d = 0, 0, 4, 4
    for at, n2, d2 in changes:
        if at > tick:
            break
        bar += math.ceil(fractions.Fraction(at - start) / (fractions.Fraction(4 * q, d) * n))
        start, n, d = at, n2, d2
    beats = fractions.Fraction(tick - start) / fractions.Fraction(4 * q, d)
    bar += int(beats // n)
    us, t, tempo = 0, 0, 500000
    for m in f.tracks[0]:
        if t + m.time > tick:
            break
        us += fractions.Fraction(m.time * tempo, q)
        t += m.time
        if m.type == "set_tempo":
            tempo = m.tempo
    us += fractions.Fraction((tick - t) * tempo, q)
    return bar + 1, int(beats % n) + 1, beats - math.floor(beats), us / 1000000


DOUBT = re.compile(r"dahtone: (.*): (?:bar (\d+), beat (\d+)(?: \+ (\d+)/(\d+))? \()?"
                   r"([0-9.]+) s\)?: read as (a dot|a dash), (\d+)% sure")


class Doubts(Case):
    """A doubtful mark's place: bar, beat and seconds, from the file's meter and tempo."""
    TEXT = "PARIS " * 12

    def warnings(self, f, words=12):
        path = self.path("d.mid")
        f.save(path)
        p = run("--decode", path)
        # An odd mark may be read as a dash: only the words are sure.
        self.assertEqual((p.returncode, len(p.stdout.split())), (0, words), p.stdout)
        return path, messages(p.stderr).decode().splitlines()

    def test_the_place_of_a_doubt(self):
        for name, odd, meters, tempos in (
                ("4/4", 30, [(0, (4, 4))], [(0, 500000)]),
                ("6/8", 31, [(0, (6, 8))], [(0, 500000)]),
                ("3/4 after a bar of 4/4, half as fast", 40, [(0, (4, 4)), (1920, (3, 4))],
                 [(0, 500000), (1200, 1000000)]),
                ("6/8 inside a bar of 4/4", 20, [(0, (4, 4)), (2000, (6, 8))],
                 [(0, 400000)]),
                ("no meter", 30, [], [(0, 600000)])):
            with self.subTest(name):
                f, (tick,) = with_odd_marks(self.TEXT, [odd], meters, tempos)
                path, lines = self.warnings(f)
                self.assertEqual(len(lines), 2, lines)
                got = DOUBT.fullmatch(lines[0])
                self.assertIsNotNone(got, lines[0])
                bar, beat, part, seconds = place(f, tick)
                self.assertEqual(got.group(1), path)
                self.assertEqual(float(got.group(6)), round(float(seconds), 3))
                self.assertLess(int(got.group(8)), 65)
                if not meters:
                    self.assertIsNone(got.group(2), lines[0])
                    continue
                self.assertEqual((int(got.group(2)), int(got.group(3))), (bar, beat), lines[0])
                self.assertEqual(fractions.Fraction(int(got.group(4) or 0),
                                                    int(got.group(5) or 1)), part, lines[0])
                self.assertRegex(lines[1], r"^dahtone: %s: read 60 characters at about "
                                 r"\d+ WPM \(unit \d+ ms\), \d+%% sure$" % re.escape(path))

    def test_ten_doubts_then_a_count(self):
        f, ticks = with_odd_marks(self.TEXT * 4, range(3, 480, 40), [(0, (4, 4))],
                                  [(0, 500000)])
        path, lines = self.warnings(f, 48)
        self.assertEqual(len(lines), 12, lines)
        for line, tick in zip(lines[:10], ticks):
            got = DOUBT.fullmatch(line)
            self.assertIsNotNone(got, line)
            self.assertEqual((int(got.group(2)), int(got.group(3))), place(f, tick)[:2])
        self.assertEqual(lines[10], "dahtone: %s: 2 more doubtful" % path)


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
        elements = text_elements(text, stretch)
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

    def test_weighted_marks_read_back(self):
        """Heavier and lighter marks, the space after each shorter or longer by as
        much, with the other pace options: still the text."""
        src = self.write("t.txt", self.TEXT.encode())
        want = read_back(self.TEXT)
        rows = [["-w", "20"], ["-w", "5"], ["-w", "40"], ["-w", "25", "-f", "10"],
                ["-w", "20", "--standard=codex"], ["-w", "20", "-f", "12", "--standard=codex"],
                ["-w", "20", "-f", "10", "--word-gap=12"], ["-b", "120"],
                ["-b", "120", "-u", "1/64"], ["-w", "20", "--gate=50"]]
        for flags in rows:
            for weight in ("30", "40", "60", "70"):
                with self.subTest(flags=flags, weight=weight):
                    mid = self.path("t.mid")
                    p = run("-x", *flags, "--weight", weight, src, mid)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    p = run("--decode", mid)
                    self.assertEqual((p.returncode, messages(p.stderr), p.stdout),
                                     (0, b"", want))


if __name__ == "__main__":
    import unittest
    unittest.main()
