"""The settings as a synthesizer sounds them: FluidSynth renders, a Goertzel sweep measures."""
import math
import os
import subprocess
import wave

from harness import Case, run

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def read_wav(path):
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        assert w.getsampwidth() == 2
        data = w.readframes(w.getnframes())
    return rate, memoryview(data).cast("h")[::channels].tolist()


def hann(samples):
    n = len(samples)
    return [x * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) for i, x in enumerate(samples)]


def power(samples, rate, freq):
    """Goertzel: the power at freq (any frequency, not only a DFT bin)."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def peak(samples, rate):
    """The frequency of the strongest partial near the fundamental, to a small fraction
    of a hertz: a rough figure from the zero crossings, a sweep, then a golden-section
    search of the windowed spectrum's peak."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    rough = crossings * rate / len(samples)
    w = hann(samples)
    best = max((rough + d / 4 for d in range(-40, 41)), key=lambda f: power(w, rate, f))
    lo, hi = best - 0.25, best + 0.25
    g = (math.sqrt(5) - 1) / 2
    a, b = hi - g * (hi - lo), lo + g * (hi - lo)
    pa, pb = power(w, rate, a), power(w, rate, b)
    while hi - lo > 1e-3:
        if pa < pb:
            lo, a, pa = a, b, pb
            b = lo + g * (hi - lo)
            pb = power(w, rate, b)
        else:
            hi, b, pb = b, a, pa
            a = hi - g * (hi - lo)
            pa = power(w, rate, a)
    return (lo + hi) / 2


def centroid(samples, rate, f0, partials=20):
    """The spectral centroid over the first harmonics, in multiples of f0."""
    w = hann(samples)
    p = [power(w, rate, k * f0) for k in range(1, partials + 1)]
    return sum(k * v for k, v in enumerate(p, 1)) / sum(p)


class Sound(Case):
    def setUp(self):
        super().setUp()
        if not os.path.exists(SOUND_FONT):
            self.fail("the sound font is missing: " + SOUND_FONT)

    def render(self, *options):
        """A dash 1.8 s long (2 WPM), rendered dry; its steady middle as samples."""
        src = self.write("t.txt", b"T")
        mid, wav = self.path("t.mid"), self.path("t.wav")
        p = run("-x", "-w", "2", *options, src, mid)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        subprocess.run(["fluidsynth", "-ni", "-g", "1", "-R", "0", "-C", "0", "-F", wav,
                        SOUND_FONT, mid], check=True, capture_output=True, timeout=120)
        rate, samples = read_wav(wav)
        return rate, samples[int(0.3 * rate):int(1.5 * rate)]

    def test_tone_sounds_at_its_frequency(self):
        for hz in (600, 700.5):
            with self.subTest(hz=hz):
                rate, samples = self.render("--tone=%s" % hz)
                self.assertLess(abs(peak(samples, rate) - hz), 1.0)

    def test_program_changes_the_timbre(self):
        # Square Lead, the default, has strong odd harmonics; Ocarina (80) is nearly a sine.
        rate, square = self.render()
        square_centroid = centroid(square, rate, peak(square, rate))
        rate, ocarina = self.render("--program=80")
        ocarina_centroid = centroid(ocarina, rate, peak(ocarina, rate))
        self.assertGreater(square_centroid, 1.4 * ocarina_centroid,
                           (square_centroid, ocarina_centroid))
