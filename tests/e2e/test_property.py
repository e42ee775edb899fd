"""Seeded random inputs: the length field is exact and the timing is the text's."""
import random

from harness import Case, run

SEED = 20261222
ROUNDS = 2000


def random_input(rng):
    kind = rng.randrange(4)
    if kind == 0:  # Morse with noise bytes
        return bytes(rng.choice(b".- .- \n" + bytes([rng.randrange(256)]))
                     for _ in range(rng.randrange(300)))
    if kind == 1:  # DOS lines
        lines = ["".join(rng.choice(".- ") for _ in range(rng.randrange(40)))
                 for _ in range(rng.randrange(10))]
        return "\r\n".join(lines).encode()
    if kind == 2:  # long runs of blanks between symbols
        return b"".join(rng.choice([b".", b"-", b" " * rng.randrange(20000),
                                    b"\n" * rng.randrange(5000)])
                        for _ in range(rng.randrange(8)))
    return bytes(rng.randrange(256) for _ in range(rng.randrange(2000)))  # binary


class Property(Case):
    def test_random_inputs(self):
        rng = random.Random(SEED)
        src, out = self.path("in.bin"), self.path("out.mid")
        for i in range(ROUNDS):
            data = random_input(rng)
            with open(src, "wb") as f:
                f.write(data)
            p = run(src, out)
            self.assertEqual(p.returncode, 0, (i, p.stderr))
            try:
                self.assertConverts(data, out)
            except AssertionError as e:
                raise AssertionError("round %d, input %r" % (i, data[:200])) from e
