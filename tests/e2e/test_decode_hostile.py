"""--decode of hostile files: lengths that lie, times that overflow, more lines
and tempo changes than the tables hold, notes of no length, and files that are
no MIDI at all. Each ends in a decode or a clean refusal, with the status and
the one line the documentation gives, in the same small memory however long
the file."""
import os
import shutil
import subprocess

from harness import EMULATED, Case, messages, run, vlq
from test_decode import text_elements

FAILED = 252
WORD = "PARIS"
SANITIZED = os.environ.get("DAHTONE_SANITIZED") == "ON"
TIME = shutil.which("time", path="/usr/bin")
# Peak resident memory of any run, and above the smallest file's.
MEMORY_MAX_KIB = 8 << 10
MEMORY_MARGIN_KIB = 512
# The writer's two blocks of 1 MiB, which a text of 2 MiB or more fills.
OUTPUT_BLOCKS_KIB = 2 << 10


def chunk(kind, data, length=None):
    return kind + (len(data) if length is None else length).to_bytes(4, "big") + data


def smf(*tracks, fmt=1, division=240, header_length=6):
    head = fmt.to_bytes(2, "big") + len(tracks).to_bytes(2, "big") + division.to_bytes(2, "big")
    return chunk(b"MThd", head, header_length) + b"".join(
        chunk(b"MTrk", t) for t in tracks)


END = b"\x00\xff\x2f\x00"
TEMPO = b"\x00\xff\x51\x03\x09\x27\xc0"  # 600,000 us a quarter


def line(text, unit=30, running=False, channel=0, note=69, overlap=False, end=END):
    """The events of a track playing text. running: every Note Off a Note On of
    velocity 0 under running status; overlap: each dash two notes, the second
    struck a unit into the first and ended a unit after it."""
    on, off = bytes([0x90 | channel, note, 100]), bytes([0x80 | channel, note, 0])
    if running:
        on, off = bytes([note, 100]), bytes([note, 0])
    out = bytes([0, 0x90 | channel, note, 0]) if running else b""  # sets the status
    pending = 0
    for mark, units in text_elements(text):
        if not mark:
            pending += units * unit
        elif overlap and units == 3:
            out += (vlq(pending) + on + vlq(unit) + on + vlq(unit) + off + vlq(unit) + off)
            pending = 0
        else:
            out += vlq(pending) + on + vlq(units * unit) + off
            pending = 0
    return out + end


def paris(**kw):
    return smf(TEMPO + line(WORD, **kw), fmt=0)


def read_back(text):
    return (text + "\n").encode()


def long_file(path, events):
    """Some events note events: PARIS again and again, a word gap apart, under
    running status, written in blocks; returns the text they read back as."""
    # line() starts with a Note On of velocity 0 that sets the status, then
    # the first note's delta, 0: each word here starts with the word gap.
    word = vlq(7 * 30) + line(WORD, running=True, end=b"")[5:]
    words = events // (2 * sum(1 for mark, _ in text_elements(WORD) if mark))
    first = b"\x00\x90\x45\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + b"\x00\x00\x00\x01\x00\xf0")
        f.write(b"MTrk" + (len(first) + words * len(word) + len(END)).to_bytes(4, "big"))
        f.write(first)
        block = word * 4096
        for _ in range(words // 4096):
            f.write(block)
        f.write(word * (words % 4096) + END)
    return " ".join([WORD] * words)


def only_meta():
    return smf(TEMPO + b"\x00\xff\x58\x04\x04\x02\x18\x08\x00\xff\x03\x04name" + END)


# A unit of giant_deltas(): 2^28 - 1 ticks at one tick a quarter of 0xFFFFFF us.
GIANT_UNIT_US = (2**28 - 1) * 0xFFFFFF


def giant_deltas(text, repeat=1):
    """text at one tick a quarter of 16.7 s, a unit of 2^28 - 1 ticks (52
    days): each unit a delta of its own, the longest there is, with a Text
    event between two of a mark or a silence. Repeated, the microseconds pass
    2^64 after some 4,000 units."""
    unit, text_event = b"\xff\xff\xff\x7f", b"\xff\x01\x00"
    ev, pending = [b"\x00\xff\x51\x03\xff\xff\xff"], 0
    for _ in range(repeat):
        for mark, units in text_elements(text):
            if not mark:
                pending += units
                continue
            ev.append(text_event.join([unit] * pending) + (b"" if pending else b"\x00"))
            ev.append(b"\x90\x45\x64" + text_event.join([unit] * units) + b"\x80\x45\x00")
            pending = 0
        pending += 7
    ev = b"".join(ev)
    return smf(ev + END, fmt=0, division=1)


def many_lines():
    """The Morse line first, then 300 lines of one note each, on other
    channels and notes of later tracks."""
    decoys = [bytes([0x90 | c, n, 100, 30, 0x80 | c, n, 0]) for c in range(16) for n in range(19)]
    tracks = [TEMPO + line(WORD)] + [b"\x00" + b"\x00".join(decoys[i:i + 30]) + END
                                     for i in range(0, 300, 30)]
    return smf(*tracks)


def many_tempos():
    """5000 Set Tempo events in the first track, all of 600,000 us, 3 ticks
    apart, and the line in the second."""
    conductor = TEMPO + (b"\x03\xff\x51\x03\x09\x27\xc0" * 5000) + END
    return smf(conductor, line(WORD))


def zero_length_notes():
    """Every mark a Note On and its Note Off at one tick; the silences PARIS's."""
    out, pending = b"", 0
    for mark, units in text_elements(WORD):
        if mark:
            out += vlq(pending) + b"\x90\x45\x64\x00\x80\x45\x00"
            pending = 0
        else:
            pending += units * 30
    return smf(TEMPO + out + END, fmt=0)


def never_ended():
    """PARIS, a word gap, a Note On never ended and End of Track 3 units on."""
    return smf(TEMPO + line(WORD, end=b"") + vlq(7 * 30) + b"\x90\x45\x64" + vlq(90) +
               b"\xff\x2f\x00", fmt=0)


def format_2():
    """Three patterns of their own: E, PARIS on another channel and note, T."""
    return smf(TEMPO + line("E"), line(WORD, channel=3, note=72), line("T"), fmt=2)


def past_end_of_track():
    """A track whose length runs 1000 bytes past the end of the file."""
    good = paris()
    return good[:18] + (len(good) - 22 + 1000).to_bytes(4, "big") + good[22:]


def riff():
    """An RMID file: a MIDI file wrapped in RIFF, not one itself."""
    body = b"RMID" + chunk(b"data", paris())
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def cant_read(at, why):
    return lambda path: b"dahtone: %s: can't read it as MIDI at byte %d: %s\n" % (
        path.encode(), at, why)


def not_midi(path):
    return b"dahtone: %s is not a MIDI file\n" % path.encode()


def no_notes(path):
    return b"dahtone: %s holds no notes to read as Morse\n" % path.encode()


def say(line_):
    return lambda path: b"dahtone: %s: %s\n" % (path.encode(), line_)


def quiet(path):
    return b""


GOOD = len(paris())
# (name, the file, status, standard error, the text: its bytes, a pattern it
# matches, or None for any).
ROWS = (
    ("MThd's length far past the end", smf(TEMPO + line(WORD), header_length=0xFFFFFFF0),
     FAILED, cant_read(GOOD, b"the file ends too soon"), b""),
    ("MTrk's length past the end", past_end_of_track(),
     FAILED, cant_read(GOOD, b"the file ends too soon"), b""),
    ("a track cut inside a note", paris()[:GOOD - 9],
     FAILED, cant_read(GOOD - 9, b"the file ends too soon"), b""),
    ("a delta of five bytes", smf(b"\xff\xff\xff\xff\x7f\x90\x45\x64" + END, fmt=0),
     FAILED, cant_read(25, b"a variable-length number of more than 4 bytes"), b""),
    ("units of 2^28 - 1 ticks", giant_deltas(WORD), 0, quiet, read_back(WORD)),
    # The line is read up to the last mark that ends within 2^64 us: the E
    # whose mark starts at unit 4k ends at 4k + 1.
    ("past 2^64 us", giant_deltas("E" * 5000), 0,
     say(b"the line runs past 2^64 microseconds: the rest is not read"),
     b"E" * sum(1 for k in range(5000) if (4 * k + 1) * GIANT_UNIT_US < 2**64) + b"\n"),
    ("running status everywhere", paris(running=True), 0, quiet, read_back(WORD)),
    ("300 lines", many_lines(), 0,
     say(b"more than 256 lines of notes: only the first 256 are weighed"), read_back(WORD)),
    ("5000 tempo changes", many_tempos(), 0,
     say(b"more than 4096 tempo changes: the later ones are not followed"), read_back(WORD)),
    ("SMPTE time, 25 frames of 40 ticks", smf(TEMPO + line(WORD), division=0xE728), 0, quiet,
     read_back(WORD)),
    ("SMPTE time, 30 drop frame of 1 tick", smf(TEMPO + line(WORD, unit=2), division=0xE301), 0,
     quiet, read_back(WORD)),
    ("SMPTE time of -127 frames", smf(TEMPO + line(WORD), division=0x8128), FAILED,
     cant_read(12, b"a division that is none"), b""),
    # A mark of no length is no mark: its silences run together.
    ("notes of no length", zero_length_notes(), 0, quiet, b"\n"),
    ("dashes of two overlapping notes", paris(overlap=True), 0, quiet, read_back(WORD)),
    ("a Note On never ended", never_ended(), 0, quiet, read_back(WORD + " T")),
    ("format 2", format_2(), 0, quiet, read_back(WORD)),
    ("format 0 of two tracks", smf(TEMPO + line(WORD), END, fmt=0), FAILED,
     cant_read(10, b"format 0 with other than one track"), b""),
    ("only meta events", only_meta(), FAILED, no_notes, b""),
    ("tracks of nothing", smf(END, END), FAILED, no_notes, b""),
    ("an empty file", b"", FAILED, not_midi, b""),
    ("MTh", b"MTh", FAILED, not_midi, b""),
    ("RIFF", riff(), FAILED, not_midi, b""),
    ("text", b"PARIS\n", FAILED, not_midi, b""),
)


def measured(path):
    """Runs --decode on path into a file beside it; returns the process, the
    text written (None if there is no file) and the peak resident memory in
    KiB (None where it cannot be told apart from the sanitizers' or an
    emulator's)."""
    out = path + ".txt"
    if os.path.exists(out):
        os.remove(out)
    if TIME is None or SANITIZED or EMULATED:
        p, kib = run("--decode", path, out, timeout=600), None
    else:
        memory = path + ".kib"
        p = subprocess.run([TIME, "-q", "-f", "%M", "-o", memory, os.environ["DAHTONE"],
                            "--decode", path, out], capture_output=True, timeout=600)
        with open(memory) as f:
            kib = int(f.read())
    text = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            text = f.read()
    return p, text, kib


class Hostile(Case):
    def floor(self):
        """The most of a few runs on the smallest file, or None."""
        tiny = self.write("tiny.mid", paris())
        runs = [measured(tiny)[2] for _ in range(3)]
        return None if None in runs else max(runs)

    def check(self, path, status, stderr, stdout):
        p, text, kib = measured(path)
        self.assertEqual((p.returncode, messages(p.stderr)), (status, stderr(path)))
        self.assertEqual(p.stdout, b"")
        if status:
            self.assertIsNone(text)  # nothing left behind
        else:
            self.assertEqual(text, stdout)
        if kib is not None:
            self.assertLess(kib, MEMORY_MAX_KIB)
        return kib

    def test_rows(self):
        floor = self.floor()
        for name, data, status, stderr, stdout in ROWS:
            with self.subTest(name):
                kib = self.check(self.write("h.mid", data), status, stderr, stdout)
                if kib is not None:
                    self.assertLess(kib, floor + MEMORY_MARGIN_KIB)

    def test_ten_million_events(self):
        """30 MB of note events under running status, read whole, in no more
        memory than the smallest file and a full output; a tenth of them where
        the sanitizers or an emulator make the run 10 times as slow."""
        path = self.path("long.mid")
        text = long_file(path, 10 ** 6 if SANITIZED or EMULATED else 10 ** 7)
        floor = self.floor()
        kib = self.check(path, 0, quiet, read_back(text))
        if kib is not None:
            # Text enough to fill the output's blocks: the bound is a full output's.
            self.assertGreater(len(text), OUTPUT_BLOCKS_KIB << 10)
            self.assertLess(kib, floor + OUTPUT_BLOCKS_KIB + MEMORY_MARGIN_KIB)

if __name__ == "__main__":
    import unittest
    unittest.main()
