"""--decode of files that other programs made: dahtone's file sent through
MuseScore, LilyPond and abcmidi, each writing the notes again its own way (its
own division, tracks, tempo and rounding), and lines played by hand at several
speeds."""
import os
import shutil
import subprocess

from harness import Case, messages, run
from test_decode import played, read_back

# Every letter and digit, in words.
TEXT = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890"

# MuseScore runs with no display.
HEADLESS = dict(os.environ, QT_QPA_PLATFORM="offscreen")

# (program, dahtone's options, commands run in a scratch folder from in.mid,
# the MIDI file they leave).
ROUTES = (
    # MuseScore's import lengthens a note into a short rest after it: at
    # -u 1/8 most dots take the element gap after them (two units, no gap
    # left) and some do not, and a 16th or 32nd unit fares worse. A quarter
    # note a unit it keeps as written.
    ("MuseScore", ["-b", "100", "-u", "1/4"],
     [["mscore3", "-o", "out.mid", "in.mid"]], "out.mid"),
    ("MuseScore through MusicXML", ["-b", "100", "-u", "1/4"],
     [["mscore3", "-o", "x.musicxml", "in.mid"], ["mscore3", "-o", "out.mid", "x.musicxml"]],
     "out.mid"),
    # midi2ly writes a \score with a \midi block, so lilypond writes x.midi;
    # dahtone's own timing (a unit of a 32nd note at -w 20) comes through.
    ("LilyPond", ["-w", "20"],
     [["midi2ly", "in.mid", "-o", "x.ly"], ["lilypond", "-s", "-o", "x", "x.ly"]], "x.midi"),
    ("abcmidi", ["-b", "120", "-u", "1/16"],
     [["midi2abc", "in.mid", "-o", "x.abc"], ["abc2midi", "x.abc", "-o", "out.mid"]],
     "out.mid"),
    # midi2abc's grid (L:1/8, two parts) is a 16th: at -w 20 every dot and
    # dash takes the element gap after it, and abc2midi leaves a tick between
    # notes, a legato line. Its broken rhythms (A<A) would take a letter gap
    # into a dash as well, losing it: -nb.
    ("abcmidi, legato", ["-w", "20"],
     [["midi2abc", "in.mid", "-o", "x.abc", "-nb"], ["abc2midi", "x.abc", "-o", "out.mid"]],
     "out.mid"),
)


class OtherPrograms(Case):
    def test_their_files_read_back(self):
        src = self.write("t.txt", TEXT.encode())
        for name, flags, commands, made in ROUTES:
            with self.subTest(name):
                missing = [c[0] for c in commands if shutil.which(c[0]) is None]
                if missing:
                    self.skipTest("%s is not installed" % missing[0])
                for f in os.listdir(self.dir):
                    if f != "t.txt":
                        os.remove(self.path(f))
                p = run("-x", *flags, src, self.path("in.mid"))
                self.assertEqual(p.returncode, 0, p.stderr)
                for c in commands:
                    q = subprocess.run(c, cwd=self.dir, env=HEADLESS,
                                       capture_output=True, timeout=240,
                                       stdin=subprocess.DEVNULL)
                    self.assertEqual(q.returncode, 0, (c, q.stderr[-2000:]))
                out = self.path(made)
                # The program wrote a file of its own, not dahtone's again.
                self.assertNotEqual(self.read(out), self.read(self.path("in.mid")))
                p = run("--decode", out)
                self.assertEqual((p.returncode, messages(p.stderr), p.stdout),
                                 (0, b"", read_back(TEXT)))


class PlayedBySpeed(Case):
    def test_uneven_lines_at_several_speeds(self):
        """Every length off by up to 20% of a unit, a few seeds, from 37.5 ms a
        unit (6 ticks at 96 a quarter of 0.6 s: 32 words a minute) through 25 ms
        (48) and 187.5 ms (6.4) to 0.625 s (1000 ticks at 960: 2 words a minute)."""
        for unit, division in ((6, 96), (20, 480), (150, 480), (1000, 960)):
            for seed in (11, 42, 2024):
                with self.subTest(unit=unit, division=division, seed=seed):
                    path = self.path("p.mid")
                    played(TEXT, seed=seed, jitter=0.2, unit=unit, division=division).save(path)
                    p = run("--decode", path)
                    self.assertEqual((p.returncode, messages(p.stderr), p.stdout),
                                     (0, b"", read_back(TEXT)))


if __name__ == "__main__":
    import unittest
    unittest.main()
