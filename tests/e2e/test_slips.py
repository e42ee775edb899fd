"""The usual slips: names swapped, text with no Morse in it, MIDI to a terminal."""
import os
import pty
import subprocess

from harness import Case, DAHTONE, messages, posix_only, run

SOS = b"... --- ...\n"
SILENT_LETTERS = b"SOS\n"


class SwappedNames(Case):
    def test_a_midi_file_as_input_is_refused_and_the_output_kept(self):
        mid = self.path("sos.mid")
        text = self.write("sos.txt", SOS)
        self.assertEqual(run(text, mid).returncode, 0)
        for args, name in (((mid, text), mid), (("-", text), "-")):
            with self.subTest(input=name):
                stdin = open(mid, "rb") if name == "-" else None
                p = run(*args, stdin=stdin)
                if stdin:
                    stdin.close()
                self.assertEqual(p.returncode, 252, p.stderr)
                self.assertEqual(messages(p.stderr), (
                    "dahtone: %s is a MIDI file, not Morse text (are the names swapped?)\n"
                    % name).encode())
                self.assertEqual(self.read(text), SOS)
                self.assertEqual(sorted(os.listdir(self.dir)), ["sos.mid", "sos.txt"])

    def test_only_the_whole_signature_counts(self):
        # "MThd" with another header length, or cut short, is only bytes.
        for data in (b"MThd\x00\x00\x00\x07 .-", b"MThd\x00\x00\x00", b"xMThd\x00\x00\x00\x06."):
            with self.subTest(data=data):
                p = run(self.write("in.txt", data), self.path("out.mid"))
                self.assertEqual(p.returncode, 0, p.stderr)


class NoMorse(Case):
    def convert(self, data, *options):
        out = self.path("out.mid")
        p = run(*options, self.write("in.txt", data), out)
        return p, out

    def test_text_without_a_dot_or_dash_is_written_and_said_to_be_silent(self):
        p, out = self.convert(SILENT_LETTERS)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(messages(p.stderr), b"dahtone: %s holds no dots or dashes: the file is "
                         b"silent; for plain text, see --text\n" % self.path("in.txt").encode())
        # The line feed still sounds as the closing silence.
        self.assertEqual(len(self.read(out)), 41 + 7)

    def test_no_word_where_nothing_is_amiss(self):
        for data, options in ((b"", ()), (SOS, ()), (SILENT_LETTERS, ("-x",))):
            with self.subTest(data=data, options=options):
                p, out = self.convert(data, *options)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertTrue(os.path.exists(out))


@posix_only("no pseudo-terminals")
class Terminal(Case):
    def on_a_terminal(self, *args):
        """Runs dahtone with standard output on a pseudo-terminal; returns it and what it printed."""
        master, slave = pty.openpty()
        try:
            p = subprocess.run([DAHTONE, *args], stdout=slave, stderr=subprocess.PIPE,
                               timeout=60)
            os.close(slave)
            slave = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal is gone: all of it was read
                    break
                if not chunk:
                    break
                shown += chunk
            return p, shown
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)

    def test_midi_is_not_written_to_a_terminal(self):
        p, shown = self.on_a_terminal(self.write("in.txt", SOS), "-")
        self.assertEqual(p.returncode, 253)
        self.assertEqual(p.stderr, b"dahtone: won't write a MIDI file to a terminal; redirect "
                         b"standard output or name a file\n")
        self.assertEqual(shown, b"")

    def test_force_writes_it_all_the_same(self):
        src = self.write("in.txt", SOS)
        want = self.path("want.mid")
        self.assertEqual(run(src, want).returncode, 0)
        for force in ("-F", "--force"):
            with self.subTest(force=force):
                p, shown = self.on_a_terminal(force, src, "-")
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                # The terminal turns LF into CR LF on its way out.
                self.assertEqual(shown.replace(b"\r\n", b"\n"), self.read(want))
