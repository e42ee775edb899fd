"""System calls that fail the rare way, made to fail on purpose by a preloaded library."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import Case, DAHTONE, FAULT_LIB, PRELOAD_VAR, SCRATCH, posix_only, run

OLD = b"an earlier conversion"
NEW = object()  # in expectations: the file the run without a fault writes
TEXT = b"... --- ...\n" * 3
DENSE = b". -" * 150000  # about 1.8 MB of MIDI: several output blocks


@posix_only("the fault library is preloaded into a POSIX process")
class SystemCalls(Case):
    def setUp(self):
        super().setUp()
        if not FAULT_LIB:
            self.fail("DAHTONE_FAULT_LIB names no library")
        self.tmp = tempfile.mkdtemp(prefix="tmpdir-", dir=SCRATCH)
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def convert(self, fault, text, through_pipe):
        """Converts text into out.mid, which held OLD, with the fault in force."""
        src = self.write("in.txt", text)
        out = self.write("out.mid", OLD)
        env = {**os.environ, "TMPDIR": self.tmp}
        if fault:
            env.update({PRELOAD_VAR: FAULT_LIB, "DAHTONE_FAULT": fault})
        if through_pipe:
            return run("-", out, input_bytes=text, env=env)
        return run(src, out, env=env)

    def check_table(self, cases):
        """Each row: fault, input, through a pipe, status, message, what out.mid holds."""
        for fault, text, pipe, status, message, left in cases:
            with self.subTest(fault=fault, pipe=pipe):
                self.convert("", text, pipe)
                expected = self.read(self.path("out.mid"))
                inode = os.stat(self.path("out.mid")).st_ino
                p = self.convert(fault, text, pipe)
                names = {b"in": b"-" if pipe else self.path("in.txt").encode(),
                         b"out": self.path("out.mid").encode(), b"tmp": self.tmp.encode()}
                self.assertEqual((p.returncode, p.stderr), (status, message % names))
                self.assertEqual(p.stdout, b"")
                got = self.read(self.path("out.mid"))
                self.assertEqual(got, expected if left is NEW else left)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt", "out.mid"])
                self.assertEqual(os.listdir(self.tmp), [])
                # With no new file possible beside it, out.mid is written in
                # place: the same file; otherwise a new file takes its name.
                in_place = "tmpfile:*:EACCES" in fault or fault.startswith("fchmod:1:")
                if status == 0:
                    same = os.stat(self.path("out.mid")).st_ino == inode
                    self.assertEqual(same, in_place)

    def test_interrupted_and_short_calls_are_carried_on(self):
        self.check_table([
            ("read:1:EINTR", TEXT, False, 0, b"", NEW),
            ("read:3:EINTR", TEXT, False, 0, b"", NEW),
            ("read:1:EINTR", TEXT, True, 0, b"", NEW),
            ("read:*:short", DENSE, False, 0, b"", NEW),
            ("read:*:short", DENSE, True, 0, b"", NEW),
            ("write:1:EINTR", TEXT, False, 0, b"", NEW),
            ("write:2:EINTR", DENSE, False, 0, b"", NEW),
            ("write:1:EINTR", TEXT, True, 0, b"", NEW),
            ("write:*:short", DENSE, False, 0, b"", NEW),
            ("write:*:short", DENSE, True, 0, b"", NEW),
        ])

    def test_read_failures(self):
        # A file of one block: the count reads it, then reads end of file; the
        # writing pass reads it again, then reads once more to see that it ended.
        self.check_table([
            ("read:1:EIO", TEXT, False, 252, b"dahtone: can't read %(in)s: Input/output error\n",
             OLD),
            ("read:2:EIO", TEXT, False, 252, b"dahtone: can't read %(in)s: Input/output error\n",
             OLD),
            ("read:3:EIO", TEXT, False, 252, b"dahtone: can't read %(in)s: Input/output error\n",
             OLD),
            ("read:4:EIO", TEXT, False, 252, b"dahtone: can't read %(in)s: Input/output error\n",
             OLD),
            ("read:2:EIO", TEXT, True, 252, b"dahtone: can't read -: Input/output error\n", OLD),
            ("read:3:EIO", TEXT, True, 252, b"dahtone: can't read -: Input/output error\n", OLD),
            ("lseek:2:EIO", TEXT, False, 252, b"dahtone: can't read %(in)s: Input/output error\n",
             OLD),
        ])

    def test_copy_failures_name_the_directory(self):
        msg = b"dahtone: can't copy - into %(tmp)s: %s\n"
        self.check_table([
            ("write:1:EIO", TEXT, True, 252, msg.replace(b"%s", b"Input/output error"), OLD),
            ("write:1:ENOSPC", TEXT, True, 252, msg.replace(b"%s", b"No space left on device"),
             OLD),
            ("tmpfile:*:EACCES", TEXT, True, 252, msg.replace(b"%s", b"Permission denied"), OLD),
            # Without unnamed files the copy has a name, for no longer than it is made.
            ("tmpfile:*:EOPNOTSUPP", TEXT, True, 0, b"", NEW),
            ("tmpfile:*:EOPNOTSUPP,write:1:EIO", TEXT, True, 252,
             msg.replace(b"%s", b"Input/output error"), OLD),
        ])

    def test_write_close_and_rename_failures_keep_the_old_file(self):
        msg = b"dahtone: can't write %(out)s: %s\n"
        eio, enospc = msg.replace(b"%s", b"Input/output error"), msg.replace(
            b"%s", b"No space left on device")
        self.check_table([
            ("write:1:ENOSPC", TEXT, False, 252, enospc, OLD),
            ("write:1:ENOSPC", DENSE, False, 252, enospc, OLD),
            ("write:3+:EIO", DENSE, False, 252, eio, OLD),  # after blocks went out
            # The first close is of the old file, once the new one is open.
            ("close:2:EIO", TEXT, False, 252, eio, OLD),
            ("rename:1:EIO", TEXT, False, 252, eio, OLD),
            ("linkat:*:EPERM", TEXT, False, 252,
             msg.replace(b"%s", b"Operation not permitted"), OLD),
            ("linkat:1:EEXIST", TEXT, False, 0, b"", NEW),  # the name is taken: draw another
            ("fchmod:1:EPERM", TEXT, False, 0, b"", NEW),  # then written in place
            ("fchmod:2:EPERM", TEXT, False, 252,  # the mode again, once written
             msg.replace(b"%s", b"Operation not permitted"), OLD),
            # Without unnamed files: a hidden name, made with O_EXCL.
            ("tmpfile:*:EOPNOTSUPP", TEXT, False, 0, b"", NEW),
            ("tmpfile:*:EOPNOTSUPP,excl:1:EEXIST", TEXT, False, 0, b"", NEW),
            ("tmpfile:*:EOPNOTSUPP,excl:1:EEXIST,excl:2:EEXIST", TEXT, False, 0, b"", NEW),
            ("tmpfile:*:EOPNOTSUPP,rename:1:EIO", TEXT, False, 252, eio, OLD),
            ("tmpfile:*:EOPNOTSUPP,write:2+:EIO", DENSE, False, 252, eio, OLD),
            ("tmpfile:*:EOPNOTSUPP,close:2:EIO", TEXT, False, 252, eio, OLD),
        ])

    def test_in_place_failures_leave_it_whole_or_empty(self):
        # EACCES for the new file: the directory takes none, so out.mid is written in place.
        msg = b"dahtone: can't write %(out)s: Input/output error\n"
        self.check_table([
            ("tmpfile:*:EACCES", TEXT, False, 0, b"", NEW),
            ("tmpfile:*:EACCES,ftruncate:1:EIO", TEXT, False, 252, msg, OLD),
            ("tmpfile:*:EACCES,read:1:EIO", TEXT, False, 252,
             b"dahtone: can't read %(in)s: Input/output error\n", OLD),
            ("tmpfile:*:EACCES,write:1:EIO", TEXT, False, 252, msg, b""),
            ("tmpfile:*:EACCES,write:3+:EIO", DENSE, False, 252, msg, b""),
            ("tmpfile:*:EACCES,close:1:EIO", TEXT, False, 252, msg, b""),
            ("tmpfile:*:EACCES,lseek:2:append", TEXT, False, 252,
             b"dahtone: %(in)s: changed while it was read\n", b""),
        ])

    def test_input_changed_between_the_passes(self):
        # The second lseek is the writing pass going back to the start.
        msg = b"dahtone: %(in)s: changed while it was read\n"
        self.check_table([
            ("lseek:2:truncate", TEXT, False, 252, msg, OLD),
            ("lseek:2:append", TEXT, False, 252, msg, OLD),
            ("lseek:2:append", DENSE, False, 252, msg, OLD),
            # Same size, other sound: only the bytes written can tell.
            ("lseek:2:rewrite", TEXT, False, 252, msg, OLD),
            ("lseek:2:rewrite", DENSE, False, 252, msg, OLD),
        ])


@posix_only("the fault library is preloaded into a POSIX process")
class Races(Case):
    """Another process changes the output's name while a run that fails is paused."""

    def test_a_failing_run_removes_only_the_file_it_made(self):
        src = self.write("in.txt", TEXT)
        out = self.path("out.mid")
        other = self.write("other.mid", b"written by someone else")
        # No new file beside out.mid: it is created in place, then the run pauses
        # before its writing pass, and fails at its first write.
        env = {**os.environ, PRELOAD_VAR: FAULT_LIB,
               "DAHTONE_FAULT": "tmpfile:*:EACCES,lseek:2:pause,write:1:EIO"}
        p = subprocess.Popen([DAHTONE, src, out], env=env, stderr=subprocess.PIPE)
        wait_until_stopped(p.pid)
        self.assertEqual(self.read(out), b"")  # created here, still empty
        os.rename(other, out)
        os.kill(p.pid, signal.SIGCONT)
        _, err = p.communicate()
        self.assertEqual((p.returncode, err),
                         (252, b"dahtone: can't write %s: Input/output error\n" % out.encode()))
        self.assertEqual(self.read(out), b"written by someone else")


def wait_until_stopped(pid, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.005)
    raise AssertionError("process %d never stopped" % pid)
