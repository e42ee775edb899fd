"""This build against a native one: the same bytes out for the same bytes in, on any machine."""
import glob
import os
import random
import subprocess

from harness import Case, DAHTONE, EXAMPLES

NATIVE = os.environ.get("DAHTONE_NATIVE", "")
SPEEDS = [None, "1", "7", "60", "104", "120", "50000001"]


def corpus():
    """Named inputs: the examples, generated Morse with noise and CR LF, random
    bytes, and a silence longer than one delta-time."""
    rng = random.Random(20261222)
    texts = {}
    for path in sorted(glob.glob(os.path.join(EXAMPLES, "*.txt"))):
        with open(path, "rb") as f:
            texts[os.path.basename(path)] = f.read()
    letters = [".-", "-...", "-.-.", "-..", ".", "..-.", "--.", "....", "..", ".---", "-.-",
               ".-..", "--", "-.", "---", ".--.", "--.-", ".-.", "...", "-", "..-", "...-",
               ".--", "-..-", "-.--", "--.."]
    words = []
    size = 0
    while size < 3 << 20:
        word = " ".join(rng.choice(letters) for _ in range(rng.randrange(1, 8)))
        if rng.random() < 0.1:
            word += rng.choice(["x", "\t", "#", "\x1a", "\xff"])
        words.append(word + rng.choice(["  ", "  ", "\r\n", "\n"]))
        size += len(words[-1])
    texts["generated Morse, 3 MB"] = "".join(words).encode("latin-1")
    texts["random bytes"] = bytes(rng.randrange(256) for _ in range(200_000))
    texts["silence past one delta"] = b"." + b" " * 3_000_001 + b"-\n"
    return texts


class SameBytes(Case):
    def convert(self, program, src, speed, pipe):
        args = [] if speed is None else [speed]
        if pipe:
            with open(src, "rb") as f:
                p = subprocess.run([program, "-", "-", *args], stdin=f, capture_output=True,
                                   timeout=600)
            return p.returncode, p.stderr, p.stdout
        out = self.path("out.mid")
        p = subprocess.run([program, src, out, *args], capture_output=True, timeout=600)
        return p.returncode, p.stderr, self.read(out)

    def test_same_output_as_the_native_build(self):
        if not NATIVE:
            self.fail("DAHTONE_NATIVE names no native build")
        compared = 0
        for name, data in corpus().items():
            src = self.write("in.txt", data)
            for speed in SPEEDS:
                for pipe in (False, True):
                    with self.subTest(name, speed=speed, pipe=pipe):
                        native = self.convert(NATIVE, src, speed, pipe)
                        self.assertEqual(native[:2], (0, b""))
                        self.assertEqual(self.convert(DAHTONE, src, speed, pipe), native)
                        compared += 1
        print("\ncompared %d conversions byte for byte with %s" % (compared, NATIVE))
