"""Standard streams, pipes, FIFOs and devices; full disks and scratch files."""
import os
import subprocess
import threading

from harness import Case, DAHTONE, EXAMPLES, messages, posix_only, run

SOURCE = os.path.join(EXAMPLES, "quick-fox.txt")


class Streams(Case):
    def setUp(self):
        super().setUp()
        with open(SOURCE, "rb") as f:
            self.text = f.read()
        reference = self.path("reference.mid")
        self.assertEqual(run(SOURCE, reference, "90").returncode, 0)
        self.expected = self.read(reference)

    def assertSameAsFromAFile(self, proc, out=None):
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        if out is None:
            self.assertEqual(proc.stdout, self.expected)
        else:
            self.assertEqual(proc.stdout, b"")
            self.assertEqual(self.read(out), self.expected)

    def test_pipe_into_dash(self):
        out = self.path("out.mid")
        self.assertSameAsFromAFile(run("-", out, "90", input_bytes=self.text), out)

    @posix_only("no /dev/stdin")
    def test_pipe_into_dev_stdin(self):
        out = self.path("out.mid")
        self.assertSameAsFromAFile(run("/dev/stdin", out, "90", input_bytes=self.text), out)

    def test_fifo_as_input(self):
        fifo, out = self.path("in.fifo"), self.path("out.mid")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.write(self.text)

        writer = threading.Thread(target=feed)
        writer.start()
        p = run(fifo, out, "90")
        writer.join()
        self.assertSameAsFromAFile(p, out)

    def test_dash_as_output(self):
        self.assertSameAsFromAFile(run(SOURCE, "-", "90"))

    @posix_only("no /dev/stdout")
    def test_dev_stdout_as_output(self):
        self.assertSameAsFromAFile(run(SOURCE, "/dev/stdout", "90"))

    def test_pipe_to_pipe(self):
        self.assertSameAsFromAFile(run("-", "-", "90", input_bytes=self.text))

    def test_fifo_as_output(self):
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        got = []

        def drain():
            with open(fifo, "rb") as f:
                got.append(f.read())

        reader = threading.Thread(target=drain)
        reader.start()
        p = run(SOURCE, fifo, "90")
        reader.join()
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(got[0], self.expected)
        self.assertTrue(os.path.exists(fifo))

    def test_redirected_stdin_starts_where_it_stands(self):
        src = self.write("in.txt", b"IGNORED:" + self.text)
        out = self.path("out.mid")
        with open(src, "rb") as f:
            f.seek(len(b"IGNORED:"))
            p = run("-", out, "90", stdin=f)
        self.assertSameAsFromAFile(p, out)

    def test_redirected_stdin_past_two_gib(self):
        # Where the bytes begin is an offset of 64 bits on 32-bit targets too.
        src = self.path("sparse.txt")
        with open(src, "wb") as f:
            f.seek(3 << 30)
            f.write(self.text)
        out = self.path("out.mid")
        with open(src, "rb") as f:
            f.seek(3 << 30)
            p = run("-", out, "90", stdin=f)
        self.assertSameAsFromAFile(p, out)


@posix_only("the temp folder comes from TMP and TEMP, and wine itself needs TMPDIR")
class Scratch(Case):
    def test_the_copy_of_a_pipe_leaves_nothing_behind(self):
        tmp = self.path("tmp")
        os.mkdir(tmp)
        out = self.path("out.mid")
        p = run("-", out, input_bytes=b"... --- ...\n" * 10000, env={**os.environ, "TMPDIR": tmp})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.listdir(tmp), [])
        self.assertConverts(b"... --- ...\n" * 10000, out)

    def test_no_room_for_the_copy_names_its_directory(self):
        out = self.path("out.mid")
        env = {**os.environ, "TMPDIR": self.path("missing")}
        p = run("-", out, input_bytes=b"...", env=env)
        self.assertFails(p, 252, b"dahtone: can't copy - into %s: No such file or directory\n"
                         % self.path("missing").encode())
        self.assertFalse(os.path.exists(out))

    def test_an_empty_tmpdir_means_tmp(self):
        out = self.path("out.mid")
        p = run("-", out, input_bytes=b"... --- ...\n", env={**os.environ, "TMPDIR": ""})
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertConverts(b"... --- ...\n", out)

    def test_regular_files_are_not_copied(self):
        out = self.path("out.mid")
        env = {**os.environ, "TMPDIR": self.path("missing")}
        self.assertEqual(run(SOURCE, out, env=env).returncode, 0)


class Faults(Case):
    def test_full_disk_as_standard_output(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([DAHTONE, SOURCE, "-"], stdout=full, capture_output=False,
                               stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 252)
        self.assertEqual(messages(p.stderr), b"dahtone: can't write -: No space left on device\n")

    def test_appending_standard_output_to_a_log_keeps_it(self):
        log = self.write("log", b"earlier lines\n")
        with open(log, "ab") as f:
            p = subprocess.run([DAHTONE, SOURCE, "-", "90"], stdout=f, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        reference = self.path("reference.mid")
        self.assertEqual(run(SOURCE, reference, "90").returncode, 0)
        self.assertEqual(self.read(log), b"earlier lines\n" + self.read(reference))

    @posix_only("no /dev/null")
    def test_devices_are_never_the_input_file(self):
        for args in (["/dev/null", "/dev/null"], ["-", "-"]):
            with self.subTest(args=args):
                with open("/dev/null", "rb") as i, open("/dev/null", "wb") as o:
                    p = subprocess.run([DAHTONE, *args], stdin=i, stdout=o,
                                       stderr=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stderr), (0, b""))

    def test_a_standard_stream_on_the_input_file(self):
        # Found by the file's identity. Under wine a handle inherited from a
        # Unix process has no volume serial and no name: an identity that
        # cannot be told apart counts as the same file.
        text = b"... --- ...\n"
        for how, args, mode in (("stdin", ["-", "in.txt"], "rb"),
                                ("stdout appended", ["in.txt", "-"], "ab")):
            with self.subTest(how):
                src = self.write("in.txt", text)
                with open(src, mode) as f:
                    std = {"stdin": f} if mode == "rb" else {"stdout": f}
                    p = subprocess.run([DAHTONE, *args], stderr=subprocess.PIPE,
                                       cwd=self.dir, **std)
                name = args[1].encode()
                self.assertEqual(p.returncode, 253)
                self.assertEqual(messages(p.stderr),
                                 b"dahtone: can't open %s: it is the input file\n" % name)
                self.assertEqual(self.read(src), text)
