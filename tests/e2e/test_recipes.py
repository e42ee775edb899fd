"""The README's recipes, run as written with the real tools: morse, FluidSynth, TiMidity."""
import math
import os
import re
import subprocess
import wave

import mido

from harness import Case, DAHTONE, read_midi, run

README = os.path.join(os.environ["DAHTONE_SOURCE"], "README.md")
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

# International Morse code of the letters the recipes use, written down here on its own.
MORSE = {"A": ".-", "C": "-.-.", "D": "-..", "E": ".", "L": ".-..", "N": "-.", "O": "---",
         "Q": "--.-", "S": "...", "0": "-----"}

# TiMidity plays to ALSA's default device; this one writes what it hears to a WAV file.
ALSA_TO_FILE = """pcm.!default {
	type file
	slave.pcm "null"
	file "%s"
	format "wav"
}
pcm.null { type null }
"""


def readme_section(title):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    level = title.split(" ")[0] + " "
    start = text.index("\n" + title + "\n")
    end = text.find("\n" + level, start + 1)
    return text[start:end if end >= 0 else len(text)]


def recipes():
    """The shell blocks of the Recipes section, by the heading above each."""
    found, heading = {}, None
    for part in re.split(r"(\n### [^\n]+\n|```sh\n.*?```)", readme_section("## Recipes"),
                         flags=re.S):
        if part.startswith("\n### "):
            heading = part.strip()[4:]
        elif part.startswith("```sh"):
            found.setdefault(heading, []).append(part[len("```sh\n"):-3])
    return found


def expected_notes(sentence):
    """Notes in units as (start, length), and the track's end: letters 3 units apart,
    words 6 (two spaces), symbols 1; a word gap closes the text."""
    t, notes = 0, []
    for w, word in enumerate(sentence.split()):
        if w:
            t += 6 - 1
        for k, letter in enumerate(word):
            if k:
                t += 3 - 1
            for symbol in MORSE[letter]:
                length = 1 if symbol == "." else 3
                notes.append((t, length))
                t += length + 1
    return notes, t - 1 + 6


def tone_power(samples, rate, start, length, freq=440.0):
    """Goertzel power of freq in samples[start:start + length]."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples[start:start + length]:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(length, 1)


def read_wav(path):
    with wave.open(path) as w:
        rate, channels, frames = w.getframerate(), w.getnchannels(), w.getnframes()
        assert w.getsampwidth() == 2
        data = w.readframes(frames)
    samples = memoryview(data).cast("h")
    return rate, samples[::channels].tolist(), frames / rate


class Recipes(Case):
    def setUp(self):
        super().setUp()
        self.recipes = recipes()
        tools = os.path.dirname(DAHTONE)
        self.env = {**os.environ, "PATH": tools + os.pathsep + "/usr/games" + os.pathsep
                    + os.environ["PATH"]}

    def shell(self, block, **env):
        p = subprocess.run(["bash", "-c", "set -eo pipefail\n" + block], cwd=self.dir,
                           env={**self.env, **env}, capture_output=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def test_every_recipe_is_tested(self):
        self.assertEqual(sorted(self.recipes), sorted([
            "Plain text to Morse MIDI", "Typographic dots and dashes",
            "To a WAV file, or straight to the speakers", "A whole folder at several speeds"]))

    def plain_text_to_midi(self):
        block = self.recipes["Plain text to Morse MIDI"][0]
        sentence = re.search(r'echo "([^"]+)"', block).group(1)
        speed = int(re.search(r"dahtone - \S+ (\d+)", block).group(1))
        self.shell(block)
        return sentence, speed

    def test_plain_text_sounds_its_letters(self):
        sentence, speed = self.plain_text_to_midi()
        tempo, notes, total = read_midi(self.path("cq.mid"))
        want, want_total = expected_notes(sentence)
        self.assertEqual(tempo, 50_000_000 // speed)
        self.assertEqual(notes, [(s * 30, n * 30) for s, n in want])
        self.assertEqual(total, want_total * 30)
        # The README says this is 20 WPM: a unit of 60 ms.
        self.assertAlmostEqual(tempo / 8 / 1000, 1200 / 20, delta=0.2)

    def test_typographic_marks_sound_as_ascii(self):
        block = self.recipes["Typographic dots and dashes"][0]
        ascii_text = "... --- ...  -.-. --.-\n.-.-.\n"
        dots, dashes = iter("·•" * 20), iter("–—−" * 20)
        marks = "".join(next(dots) if c == "." else next(dashes) if c == "-" else c
                        for c in ascii_text)
        ref = self.path("ref.mid")
        speed = re.search(r"dahtone - \S+ (\d+)", block).group(1)
        self.assertEqual(run(self.write("ascii.txt", ascii_text.encode()), ref, speed).returncode,
                         0)
        for locale in ("C", "C.UTF-8"):
            with self.subTest(locale=locale):
                self.write("web.txt", marks.encode("utf-8"))
                self.shell(block, LC_ALL=locale)
                self.assertEqual(self.read(self.path("web.mid")), self.read(ref))

    def test_wav_file_sounds_each_note(self):
        sentence, speed = self.plain_text_to_midi()
        render = self.recipes["To a WAV file, or straight to the speakers"][0]
        self.assertIn("fluidsynth", render)
        if not os.path.exists(SOUND_FONT):
            self.fail("the sound font the recipe names is missing: " + SOUND_FONT)
        self.shell(render)
        rate, samples, seconds = read_wav(self.path("cq.wav"))
        length = mido.MidiFile(self.path("cq.mid")).length
        self.assertGreaterEqual(seconds, length)
        self.assertLess(seconds, length + 5)  # the voice's release and reverb
        unit = 50_000_000 // speed / 8 / 1e6
        notes, _ = expected_notes(sentence)
        window = int(rate * 0.03)
        on = [tone_power(samples, rate, int((s + n / 2) * unit * rate) - window // 2, window)
              for s, n in notes]
        # Mid-way through each word gap (6 units after a note's end), nothing sounds.
        gaps = [s + n + 3 for (s, n), (t, _) in zip(notes, notes[1:]) if t - s - n == 6]
        off = [tone_power(samples, rate, int(g * unit * rate) - window // 2, window)
               for g in gaps]
        self.assertEqual(len(gaps), len(sentence.split()) - 1)
        self.assertGreater(min(on), 20 * max(off), (on, off))

    def test_timidity_plays_from_the_pipe(self):
        play = self.recipes["To a WAV file, or straight to the speakers"][1]
        self.assertTrue(play.strip().endswith("| timidity -"))
        heard = self.path("heard.wav")
        conf = self.write("asound.conf", (ALSA_TO_FILE % heard).encode())
        p = self.shell(play, ALSA_CONFIG_PATH=conf)
        self.assertIn(b"Format: 0  Tracks: 1  Divisions: 240", p.stdout + p.stderr)
        # Without a sound card to keep time, TiMidity drops some notes; that it
        # read the stream and sounded is what counts here.
        rate, samples, seconds = read_wav(heard)
        self.plain_text_to_midi()  # the same text, to a file, for its length
        self.assertGreater(seconds, mido.MidiFile(self.path("cq.mid")).length)
        self.assertGreater(max(abs(x) for x in samples), 300)

    def test_folder_at_several_speeds(self):
        block = self.recipes["A whole folder at several speeds"][0]
        os.mkdir(self.path("texts"))
        self.write("texts/sos.txt", b"... --- ...\n")
        self.write("texts/cq.txt", b"-.-. --.-\n")
        self.shell(block)
        names = sorted(os.listdir(self.path("texts")))
        self.assertEqual(names, sorted(["sos.txt", "cq.txt"] + [
            "%s-%dwpm.mid" % (n, w) for n in ("sos", "cq") for w in (15, 20, 25)]))
        for name in names:
            if name.endswith(".mid"):
                wpm = int(name.split("-")[1][:-len("wpm.mid")])
                tempo, _, _ = read_midi(self.path("texts/" + name))
                self.assertAlmostEqual(1200 / (tempo / 8 / 1000), wpm, delta=wpm * 0.01)

    def test_words_per_minute_table(self):
        rows = re.findall(r"^\| (\d+) \| (\d+) \| ([\d.]+) \|$",
                          readme_section("### Words per minute"), flags=re.M)
        self.assertEqual([int(r[0]) for r in rows], [5, 10, 13, 15, 18, 20, 25, 30, 40])
        with open(os.path.join(os.environ["DAHTONE_SOURCE"], "man", "dahtone.1")) as f:
            self.assertEqual(re.findall(r"^(\d+);(\d+);([\d.]+)$", f.read(), flags=re.M), rows)
        src = self.write("paris.txt", b".--. .- .-. .. ...  ")
        for wpm, speed, gives in rows:
            with self.subTest(wpm=wpm):
                self.assertEqual(int(speed), round(int(wpm) * 6250 / 1200))
                out = self.path("paris.mid")
                self.assertEqual(run(src, out, speed).returncode, 0)
                tempo, _, _ = read_midi(out)
                # PARIS: 50 units a word, as the file times them.
                self.assertEqual("%.2f" % (60 / (50 * tempo / 8 / 1e6)), gives)
