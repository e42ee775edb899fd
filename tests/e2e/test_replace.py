"""The output is replaced whole or not at all, whatever ends the run."""
import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time

from harness import (Case, DAHTONE, EMULATED, EXAMPLES, FAULT_LIB, NOBODY, PRELOAD_VAR,
                     SCRATCH, WINDOWS, as_nobody, is_real_root, posix_only, run)

OLD = b"an earlier conversion"
NEW = object()  # in expectations: a whole new dahtone file
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE,
           signal.SIGKILL]
# Every other signal that ends a process by default, crashes among them.
MORE_SIGNALS = [] if WINDOWS else [
    signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
    signal.SIGXCPU, signal.SIGSEGV, signal.SIGBUS, signal.SIGABRT, signal.SIGFPE,
    signal.SIGILL, signal.SIGTRAP, signal.SIGSYS, signal.SIGIO, signal.SIGPWR] + (
    # qemu-user keeps some real-time signals for itself
    [] if EMULATED else [signal.SIGRTMIN, signal.SIGRTMAX])
SOS = os.path.join(EXAMPLES, "sos.txt")


def wait_until(cond, timeout=60):
    """Polls cond until it gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = cond()
        if got:
            return got
        time.sleep(0.005)
    raise AssertionError("timed out waiting for %s" % cond)


def file_in(pid, folder):
    """The /proc path of a descriptor of pid open on a temporary file in folder, if any:
    an unnamed one (shown as #inode) or a hidden .dahtone- one."""
    fds = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fds)
    except FileNotFoundError:
        return None
    for fd in names:
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        name = os.path.basename(target)
        if os.path.dirname(target) == folder and name.startswith(("#", ".dahtone-")):
            return os.path.join(fds, fd)
    return None


def end_process(p):
    """Kills p if a failed check left it running, and closes its pipes."""
    if p.poll() is None:
        p.kill()
    p.wait()
    for f in (p.stdin, p.stdout, p.stderr):
        if f is not None:
            f.close()


def size_of(fd_path):
    if fd_path is None:
        return 0
    try:
        return os.stat(fd_path).st_size
    except OSError:
        return 0


def limit_file_size(nbytes):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (nbytes, nbytes))


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def make_big_input(path):
    """Large enough that the writing pass is still going when a signal comes."""
    if not os.path.exists(path) or os.path.getsize(path) != 240 << 20:
        block = (b"... --- ...\n" * (1 << 17))[:1 << 20]
        with open(path, "wb") as f:
            for _ in range(240):
                f.write(block)
        os.chmod(path, 0o644)
    return path


class Checked(Case):
    """A case that checks what is left: the old bytes or a whole new file, and no stray."""

    big = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        cls.big = make_big_input(os.path.join(SCRATCH, "big-input.txt"))

    def setUp(self):
        super().setUp()
        self.use_tmp(SCRATCH)

    def use_tmp(self, folder):
        self.tmp = tempfile.mkdtemp(prefix="tmpdir-", dir=folder)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # On Windows the temp folder is not TMPDIR, which wine itself uses.
        self.env = dict(os.environ) if WINDOWS else {**os.environ, "TMPDIR": self.tmp}

    def share(self):
        """Moves the case where another user can reach it; the dahtone that user can run."""
        program = self.move_where_others_reach()
        self.use_tmp(os.path.dirname(self.dir))
        return program

    def assertLeft(self, want, folder=None):
        """folder (the case's own) holds just the files of want, each as said."""
        folder = folder or self.dir
        self.assertEqual(sorted(os.listdir(folder)), sorted(want))
        for name, data in want.items():
            blob = self.read(os.path.join(folder, name))
            if data is NEW:
                self.assertEqual(blob[:4], b"MThd")
                self.assertEqual(int.from_bytes(blob[18:22], "big"), len(blob) - 22)
                self.assertEqual(blob[-4:], bytes.fromhex("00FF2F00"))
            else:
                self.assertEqual(blob, data)
        self.assertEqual(os.listdir(self.tmp), [])

    def start(self, *args, **kw):
        kw.setdefault("env", self.env)
        return subprocess.Popen([DAHTONE, *args], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, **kw)


class Replace(Checked):
    # Most cases watch the run through /proc, signal it or set POSIX limits,
    # owners and modes; on Windows the hard link case stands for them.
    @posix_only("/proc and POSIX signals")
    def test_signal_while_counting_a_slow_pipe(self):
        # Where there are no unnamed files, the new file and the copy have names
        # until they are gone; only SIGKILL can leave those behind.
        named = {**self.env, PRELOAD_VAR: FAULT_LIB, "DAHTONE_FAULT": "tmpfile:*:EOPNOTSUPP"}
        for sig, env in [(s, self.env) for s in SIGNALS] + [
                (s, named) for s in SIGNALS if s != signal.SIGKILL]:
            with self.subTest(sig.name, named=env is named):
                out = self.write("out.mid", OLD)
                p = self.start("-", out, stdin=subprocess.PIPE, env=env)
                p.stdin.write(b"... --- ...\n" * 1000)
                p.stdin.flush()
                wait_until(lambda: file_in(p.pid, self.dir))
                p.send_signal(sig)
                p.wait()
                p.stdin.close()
                p.stderr.close()
                self.assertEqual(p.returncode, -sig)
                self.assertLeft({"out.mid": OLD})

    @posix_only("/proc and POSIX signals")
    def test_an_ignored_signal_stays_ignored(self):
        # As under nohup: the hangup passes, the run goes on and finishes.
        out = self.write("out.mid", OLD)
        p = self.start("-", out, stdin=subprocess.PIPE,
                       preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        p.stdin.write(b"... --- ...\n")
        p.stdin.flush()
        wait_until(lambda: file_in(p.pid, self.dir))
        p.send_signal(signal.SIGHUP)
        _, err = p.communicate(b"-.-.\n")
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertLeft({"out.mid": NEW})

    @posix_only("/proc and POSIX signals")
    def test_signal_while_writing(self):
        # A named new file shows what an unnamed one hides: that it is removed.
        named = {**self.env, PRELOAD_VAR: FAULT_LIB, "DAHTONE_FAULT": "tmpfile:*:EOPNOTSUPP"}
        for sig, env in [(s, self.env) for s in SIGNALS] + [
                (s, named) for s in SIGNALS + MORE_SIGNALS if s != signal.SIGKILL]:
            with self.subTest(sig.name, named=env is named):
                out = self.write("out.mid", OLD)
                p = self.start(self.big, out, env=env, preexec_fn=no_core_dump)
                wait_until(lambda: size_of(file_in(p.pid, self.dir)) > 0)
                p.send_signal(sig)
                p.wait()
                p.stderr.close()
                self.assertEqual(p.returncode, -sig)
                self.assertLeft({"out.mid": OLD})

    @posix_only("CPU time limits")
    def test_cpu_time_limit_while_counting(self):
        # Endless zeros cost CPU time and no disk; SIGXCPU comes at the limit.
        named = {**self.env, PRELOAD_VAR: FAULT_LIB, "DAHTONE_FAULT": "tmpfile:*:EOPNOTSUPP"}
        out = self.write("out.mid", OLD)

        def limit():
            resource.setrlimit(resource.RLIMIT_CPU, (1, 30))
            no_core_dump()
        p = subprocess.run([DAHTONE, "/dev/zero", out], env=named, preexec_fn=limit,
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, -signal.SIGXCPU)
        self.assertLeft({"out.mid": OLD})

    @posix_only("descriptor limits")
    def test_no_descriptor_left_for_the_new_file(self):
        if EMULATED:
            self.skipTest("the emulator's own descriptors count against the limit")
        src = self.write("in.txt", b"...")
        for limit in (5, 6):
            with self.subTest(limit=limit):
                out = self.write("out.mid", OLD)
                os.link(out, self.path("other.mid"))
                p = subprocess.run(["sh", "-c", 'ulimit -n %d && exec "$0" "$@"' % limit,
                                    DAHTONE, src, out], capture_output=True, env=self.env)
                self.assertEqual((p.returncode, p.stderr),
                                 (253, b"dahtone: can't open %s\n" % out.encode()))
                self.assertLeft({"in.txt": b"...", "out.mid": OLD, "other.mid": OLD})
                os.unlink(self.path("other.mid"))

    @posix_only("file size limits")
    def test_file_size_limit_is_a_write_error(self):
        src = self.write("in.txt", b". " * 100000)  # about 700 KB of MIDI
        out = self.write("out.mid", OLD)
        p = run(src, out, preexec_fn=limit_file_size(100 << 10), env=self.env)
        self.assertFails(p, 252, b"dahtone: can't write %s: File too large\n" % out.encode())
        self.assertLeft({"in.txt": b". " * 100000, "out.mid": OLD})

    @posix_only("/proc and file size limits")
    def test_a_failing_run_leaves_what_another_run_wrote(self):
        out = self.write("out.mid", OLD)
        src = self.write("in.txt", b"-.-. --.-\n")
        # A: opens out.mid, then its new file passes a file size limit.
        a = self.start("-", out, stdin=subprocess.PIPE, preexec_fn=limit_file_size(64 << 10))
        wait_until(lambda: file_in(a.pid, self.dir))
        b = run(src, out, env=self.env)
        self.assertEqual(b.returncode, 0, b.stderr)
        written_by_b = self.read(out)
        _, err = a.communicate(b"." * (200 << 10))
        self.assertEqual(a.returncode, 252)
        self.assertEqual(err, b"dahtone: can't write %s: File too large\n" % out.encode())
        self.assertLeft({"in.txt": b"-.-. --.-\n", "out.mid": NEW})
        self.assertEqual(self.read(out), written_by_b)

    @posix_only("/proc")
    def test_two_writers_at_once_the_last_to_finish_wins(self):
        out = self.write("out.mid", OLD)
        longer, shorter = b"... --- ...\n" * 5000, b"-.-.\n"
        for first, last in ((longer, shorter), (shorter, longer)):
            with self.subTest(last=len(last)):
                ref = os.path.join(self.tmp, "ref.mid")
                self.assertEqual(run("-", ref, input_bytes=last).returncode, 0)
                want = self.read(ref)
                os.unlink(ref)
                a = self.start("-", out, stdin=subprocess.PIPE)
                b = self.start("-", out, stdin=subprocess.PIPE)
                wait_until(lambda: file_in(a.pid, self.dir) and file_in(b.pid, self.dir))
                self.assertEqual(a.communicate(first)[1], b"")
                self.assertEqual(b.communicate(last)[1], b"")
                self.assertEqual((a.returncode, b.returncode), (0, 0))
                self.assertLeft({"out.mid": NEW})
                self.assertEqual(self.read(out), want)

    @posix_only("POSIX permission bits")
    def test_permission_bits_are_kept(self):
        # A write by a user without privileges clears set-id bits: try one too.
        program = DAHTONE
        if is_real_root():
            program = self.share()
        src = self.write("in.txt", b"...")
        users = [("this user", [])]
        if is_real_root():
            users.append(("nobody", as_nobody()))
            os.chmod(self.dir, 0o777)
        for user, prefix in users:
            for mode in (0o600, 0o640, 0o604, 0o755, 0o2755, 0o4755):
                with self.subTest(user=user, mode=oct(mode)):
                    out = self.write("out.mid", OLD)
                    if prefix:
                        os.chown(out, NOBODY, NOBODY)
                    os.chmod(out, mode)
                    p = subprocess.run(prefix + [program, src, out], env=self.env,
                                       capture_output=True)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode)
                    self.assertLeft({"in.txt": b"...", "out.mid": NEW})

    @posix_only("umask")
    def test_a_new_file_takes_the_umask(self):
        src = self.write("in.txt", b"...")
        for umask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(umask)):
                out = self.path("out.mid")
                p = run(src, out, env=self.env, preexec_fn=lambda u=umask: os.umask(u))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode)
                self.assertLeft({"in.txt": b"...", "out.mid": NEW})
                os.unlink(out)

    @posix_only("POSIX owners")
    def test_owner_and_group_are_kept(self):
        if not is_real_root():
            self.skipUnprivileged("giving a file to another owner needs root")
        program = self.share()
        os.chmod(self.dir, 0o777)
        src = self.write("in.txt", b"...")
        cases = [
            # (who runs, old owner and group, owner and group of the new file)
            ("root", [], (1234, 5678), (1234, 5678)),
            ("root", [], (0, 5678), (0, 5678)),  # the group alone differs
            # nobody cannot give the file away, but may give it a group of its own
            ("nobody in 5678", as_nobody([5678]), (1234, 5678), (NOBODY, 5678)),
            ("nobody", as_nobody(), (1234, 5678), (NOBODY, NOBODY)),
        ]
        for who, prefix, old, new in cases:
            with self.subTest(who=who, old=old):
                out = self.write("out.mid", OLD)
                os.chown(out, *old)
                os.chmod(out, 0o4766 if prefix else 0o4750)
                p = subprocess.run(prefix + [program, src, out], env=self.env,
                                   capture_output=True)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                st = os.stat(out)
                self.assertEqual((st.st_uid, st.st_gid), new)
                self.assertLeft({"in.txt": b"...", "out.mid": NEW})

    @posix_only("POSIX ACLs and extended attributes")
    def test_acl_and_user_attributes_are_kept(self):
        if shutil.which("setfacl") is None:
            self.skipTest("needs setfacl and getfacl (Debian's acl)")
        program, users = DAHTONE, []
        if is_real_root():
            program = self.share()
            # nobody is named in the ACL; user 1234 is in the file's group only.
            users = [(as_nobody(), True), (["setpriv", "--reuid=1234", "--regid=0",
                                            "--clear-groups", "--"], False)]
        os.chmod(self.dir, 0o755)
        src = self.write("in.txt", b"...")
        out = self.write("out.mid", OLD)
        os.chmod(out, 0o600)
        acl = subprocess.run(["setfacl", "-m", "u:%d:r" % NOBODY, out], capture_output=True)
        if acl.returncode != 0:
            self.skipTest("no ACLs here: %s" % acl.stderr.decode().strip())
        os.setxattr(out, "user.origin", b"typed by hand")
        before = subprocess.run(["getfacl", "-cn", out], capture_output=True).stdout
        # A default ACL of the directory is not the old file's: the new one does not get it.
        subprocess.run(["setfacl", "-d", "-m", "u:1234:rw", self.dir], check=True)
        for existing in (True, False):
            with self.subTest(acl=existing):
                if not existing:
                    subprocess.run(["setfacl", "-b", out], check=True)
                    os.chmod(out, 0o600)
                    before = subprocess.run(["getfacl", "-cn", out], capture_output=True).stdout
                p = subprocess.run([program, src, out], env=self.env, capture_output=True)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(subprocess.run(["getfacl", "-cn", out],
                                                capture_output=True).stdout, before)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640 if existing else 0o600)
                if existing:
                    self.assertEqual(os.getxattr(out, "user.origin"), b"typed by hand")
                for prefix, named in users:
                    reader = subprocess.run(prefix + ["cat", out], capture_output=True)
                    self.assertEqual(reader.returncode == 0, named and existing, prefix)
                self.assertLeft({"in.txt": b"...", "out.mid": NEW})

    def test_a_symbolic_link_stays_a_link(self):
        src = self.write("in.txt", b"...")
        os.mkdir(self.path("sub"))
        for chain in (["sub/target.mid"], ["link2.mid", "sub/target.mid"]):
            with self.subTest(chain=chain):
                target = self.path("sub/target.mid")
                self.write("sub/target.mid", OLD)
                names = ["link.mid"] + chain
                for name, points_to in zip(names, names[1:]):
                    os.symlink(points_to, self.path(name))
                p = run(src, self.path("link.mid"), env=self.env)
                self.assertEqual(p.returncode, 0, p.stderr)
                for name, points_to in zip(names, names[1:]):
                    self.assertEqual(os.readlink(self.path(name)), points_to)
                self.assertLeft({"target.mid": NEW}, self.path("sub"))
                for name in names[:-1]:
                    os.unlink(self.path(name))
                os.unlink(target)

    @posix_only("symbolic links")
    def test_a_failure_behind_a_symbolic_link_keeps_its_end(self):
        src = self.write("in.txt", b". " * 100000)
        target = self.write("target.mid", OLD)
        os.symlink("target.mid", self.path("link.mid"))
        p = run(src, self.path("link.mid"), env=self.env, preexec_fn=limit_file_size(100 << 10))
        self.assertEqual(p.returncode, 252)
        self.assertEqual(os.readlink(self.path("link.mid")), "target.mid")
        self.assertEqual(self.read(target), OLD)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt", "link.mid", "target.mid"])

    def test_other_hard_links_keep_the_old_contents(self):
        src = self.write("in.txt", b"...")
        out = self.write("out.mid", OLD)
        os.link(out, self.path("other.mid"))
        self.assertEqual(run(src, out, env=self.env).returncode, 0)
        self.assertLeft({"in.txt": b"...", "out.mid": NEW, "other.mid": OLD})


@posix_only("POSIX permission bits and setpriv")
class InPlace(Checked):
    """A writable file in a directory that takes no new file: written in place.

    The runs are made by an unprivileged user, as root bypasses the directory's
    permission bits.
    """

    def setUp(self):
        super().setUp()
        if os.geteuid() == 0 and not is_real_root():
            self.skipTest("root of a user namespace passes the directory's permission bits")
        self.program, self.as_user = DAHTONE, []
        if is_real_root():
            self.program, self.as_user = self.share(), as_nobody()
        os.chmod(self.dir, 0o755)
        os.chmod(self.tmp, 0o777)
        self.out = self.write("out.mid", OLD)
        os.chmod(self.out, 0o666)
        self.ino = os.stat(self.out).st_ino
        self.sos = os.path.join(self.tmp, "sos.txt")
        shutil.copy(SOS, self.sos)
        os.chmod(self.dir, 0o555)

    def tearDown(self):
        os.chmod(self.dir, 0o755)
        super().tearDown()

    def assertLeft(self, want, folder=None):
        os.unlink(self.sos)
        super().assertLeft(want, folder)

    def convert(self, *args, **kw):
        return subprocess.run(self.as_user + [self.program, *map(str, args)], capture_output=True,
                              env=kw.pop("env", self.env), timeout=120, **kw)

    def test_written_in_place(self):
        p = self.convert(self.sos, self.out)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertLeft({"out.mid": NEW})
        self.assertEqual(os.stat(self.out).st_ino, self.ino)

    def test_failures(self):
        dots = os.path.join(self.tmp, "dots.txt")
        with open(dots, "wb") as f:
            f.write(b". " * 100000)
        os.chmod(dots, 0o644)
        out = self.out.encode()
        cases = [
            # (what, arguments, run options, status, message, left in out.mid)
            ("copy fails while counting: untouched", ["-", self.out],
             dict(input=b"...", env={**self.env, "TMPDIR": self.path("missing")}), 252,
             b"dahtone: can't copy - into %s: No such file or directory\n"
             % self.path("missing").encode(), OLD),
            ("size limit while writing: emptied", [dots, self.out],
             dict(preexec_fn=limit_file_size(100 << 10)), 252,
             b"dahtone: can't write %s: File too large\n" % out, b""),
            ("no such file, no new one possible", ["-", self.path("new.mid")],
             dict(input=b"..."), 253, b"dahtone: can't open %s\n" % self.path("new.mid").encode(),
             OLD),
        ]
        for what, args, opts, status, message, left in cases:
            with self.subTest(what):
                self.assertFails(self.convert(*args, **opts), status, message)
                self.assertEqual(self.read(self.out), left)
                self.assertEqual(sorted(os.listdir(self.dir)), ["out.mid"])
                self.assertEqual(sorted(os.listdir(self.tmp)), ["dots.txt", "sos.txt"])
                os.chmod(self.dir, 0o755)
                self.write("out.mid", OLD)
                os.chmod(self.dir, 0o555)

    def test_signal_while_writing_empties_it(self):
        big = make_big_input(os.path.join(os.path.dirname(self.dir), "big-input.txt"))
        for sig in (signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(sig.name):
                p = subprocess.Popen(self.as_user + [self.program, big, self.out], env=self.env,
                                     stderr=subprocess.DEVNULL)
                wait_until(lambda: os.path.getsize(self.out) not in (0, len(OLD)))
                p.send_signal(sig)
                self.assertEqual(p.wait(), -sig)
                self.assertLeft({"out.mid": b""})
                shutil.copy(SOS, self.sos)

    def test_a_read_only_file_stays_refused(self):
        os.chmod(self.dir, 0o755)
        os.chmod(self.out, 0o444)
        p = self.convert(self.sos, self.out)
        self.assertFails(p, 253, b"dahtone: can't open %s\n" % self.out.encode())
        self.assertLeft({"out.mid": OLD})


    def test_in_a_sticky_directory_another_users_file_is_written_in_place(self):
        # nobody may write the file but, the directory being sticky, not rename over it.
        if not is_real_root():
            self.skipUnprivileged("needs a file of another user")
        os.chmod(self.dir, 0o1777)
        mine = self.write("mine.mid", OLD)
        os.chown(mine, NOBODY, NOBODY)
        dots = os.path.join(self.tmp, "dots.txt")
        with open(dots, "wb") as f:
            f.write(b". " * 100000)
        os.chmod(dots, 0o644)
        for name, opts, status, left in (
                ("out.mid", {}, 0, NEW),
                ("out.mid", dict(preexec_fn=limit_file_size(100 << 10)), 252, b""),
                ("mine.mid", {}, 0, NEW)):  # nobody's own: replaced
            with self.subTest(name=name, status=status):
                path = self.path(name)
                ino = os.stat(path).st_ino
                p = self.convert(dots, path, **opts)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(os.stat(path).st_ino == ino, name == "out.mid")
                self.assertEqual(sorted(os.listdir(self.dir)), ["mine.mid", "out.mid"])
                self.assertEqual(sorted(os.listdir(self.tmp)), ["dots.txt", "sos.txt"])
                got = self.read(path)
                if left is NEW:
                    self.assertEqual(got[:4] + got[-4:], b"MThd" + bytes.fromhex("00FF2F00"))
                else:
                    self.assertEqual(got, left)
                self.write(name, OLD)


@posix_only("chattr")
class AppendOnly(Checked):
    """A directory where names are only added (chattr +a): none is renamed over or removed."""

    def setUp(self):
        super().setUp()
        self.src = self.write("in.txt", b". " * 100000)
        self.out = self.write("out.mid", OLD)
        p = subprocess.run(["chattr", "+a", self.dir], capture_output=True)
        if p.returncode != 0:
            self.skipUnprivileged("chattr +a: %s" % p.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["chattr", "-a", self.dir])

    def test_an_existing_file_is_written_in_place(self):
        ino = os.stat(self.out).st_ino
        self.assertEqual(run(self.src, self.out, env=self.env).returncode, 0)
        self.assertEqual(os.stat(self.out).st_ino, ino)
        self.assertLeft({"in.txt": b". " * 100000, "out.mid": NEW})
        p = run(self.src, self.out, env=self.env, preexec_fn=limit_file_size(100 << 10))
        self.assertEqual(p.returncode, 252)
        self.assertLeft({"in.txt": b". " * 100000, "out.mid": b""})

    def test_a_missing_file_is_linked_in_at_the_end(self):
        out = self.path("new.mid")
        p = run(self.src, out, env=self.env, preexec_fn=limit_file_size(100 << 10))
        self.assertEqual(p.returncode, 252)
        self.assertLeft({"in.txt": b". " * 100000, "out.mid": OLD})
        p = run(self.src, out, env=self.env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertLeft({"in.txt": b". " * 100000, "out.mid": OLD, "new.mid": NEW})


@posix_only("symbolic links")
class DanglingLinks(Checked):
    """A link to a file that does not exist: the file is made, as a redirection makes it."""

    def test_the_end_of_the_link_is_made(self):
        src = self.write("in.txt", b"...")
        os.mkdir(self.path("sub"))
        cases = [
            # (links, each name to what it points to; status; what is left in sub)
            ([("link.mid", "sub/target.mid")], 0, {"target.mid": NEW}),
            ([("link.mid", "link2.mid"), ("link2.mid", "sub/target.mid")], 0,
             {"target.mid": NEW}),
            ([("link.mid", self.path("sub/target.mid"))], 0, {"target.mid": NEW}),
            ([("link.mid", "missing/target.mid")], 253, {}),
            ([("link.mid", "link.mid")], 253, {}),
        ]
        for links, status, left in cases:
            with self.subTest(links=links):
                for name, to in links:
                    os.symlink(to, self.path(name))
                p = run(src, self.path("link.mid"), env=self.env)
                self.assertEqual(p.returncode, status, p.stderr)
                for name, to in links:
                    self.assertEqual(os.readlink(self.path(name)), to)
                self.assertLeft(left, self.path("sub"))
                for name, _ in links:
                    os.unlink(self.path(name))
                for name in left:
                    os.unlink(self.path("sub/" + name))

    def test_a_link_to_a_file_farther_than_the_longest_path(self):
        # Followed from the link's own directory, as the kernel follows it:
        # the whole path from the root is longer than PATH_MAX.
        src = self.write("in.txt", b"...")
        os.mkdir(self.path("l" * 200))
        names = ["d" * 200] * 20
        deep = os.open(self.path("l" * 200), os.O_RDONLY)
        for name in names:  # too long a path for os.makedirs
            os.mkdir(name, dir_fd=deep)
            inner = os.open(name, os.O_RDONLY, dir_fd=deep)
            os.close(deep)
            deep = inner
        self.addCleanup(os.close, deep)
        target = "/".join(names) + "/target.mid"
        link = self.path("l" * 200 + "/link.mid")
        os.symlink(target, link)
        self.assertGreater(len(self.path("l" * 200)) + 1 + len(target), 4096)
        for exists in (False, True):
            with self.subTest(exists=exists):
                p = run(src, link, env=self.env)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(os.readlink(link), target)
                self.assertEqual(os.listdir(deep), ["target.mid"])
                fd = os.open("target.mid", os.O_RDONLY, dir_fd=deep)
                with os.fdopen(fd, "rb") as f:
                    self.assertEqual(f.read(4), b"MThd")

    def test_not_through_a_strangers_link_in_a_sticky_directory(self):
        # The kernel's protected_symlinks rule, kept whatever the machine sets.
        if not is_real_root():
            self.skipUnprivileged("needs a link of another user")
        src = self.write("in.txt", b"...")
        os.chmod(self.dir, 0o1777)
        for owner, status in ((NOBODY, 253), (0, 0)):  # the directory is root's
            with self.subTest(owner=owner):
                link = self.path("link.mid")
                os.symlink("target.mid", link)
                os.lchown(link, owner, owner)
                p = run(src, link, env=self.env)
                self.assertEqual(p.returncode, status, p.stderr)
                want = {"in.txt": b"...", "link.mid": b""}
                os.unlink(link)
                want.pop("link.mid")
                if status == 0:
                    want["target.mid"] = NEW
                self.assertLeft(want)
                if status == 0:
                    os.unlink(self.path("target.mid"))


@posix_only("closing descriptors through sh")
class StandardDescriptors(Checked):
    """Descriptors 0, 1 and 2 closed at the start: no file of the run lands on them."""

    def shell(self, redirections, *args, fault=None):
        # The fault library goes to dahtone alone, not to sh (of another machine, maybe).
        preload = "env %s=%s DAHTONE_FAULT=%s " % (PRELOAD_VAR, FAULT_LIB, fault) if fault else ""
        script = 'exec %s"$0" "$@" %s' % (preload, redirections)
        return subprocess.run(["sh", "-c", script, DAHTONE, *args], capture_output=True,
                              env=self.env, timeout=60)

    def test_closed_descriptors(self):
        src = self.write("in.txt", b"... --- ...\n")
        out = self.path("out.mid")
        bad = b"dahtone: can't write %s: Bad file descriptor\n"
        cases = [
            (">&-", [src, "-"], 252, bad % b"-", {}),
            ("<&-", ["-", out], 254, b"dahtone: can't open -\n", {}),
            ("2>&-", [src, out], 0, b"", {"out.mid": NEW}),
            (">&- 2>&-", [src, "-"], 252, b"", {}),
            ("<&- >&- 2>&-", ["-", "-"], 254, b"", {}),
            # A name for a closed descriptor is as closed as the descriptor.
            ("<&-", ["/dev/stdin", out], 254, b"dahtone: can't open /dev/stdin\n", {}),
            ("<&-", ["/proc/self/fd/0", out], 254, b"dahtone: can't open /proc/self/fd/0\n", {}),
            (">&-", [src, "/dev/stdout"], 252, bad % b"/dev/stdout", {}),
            (">&-", [src, "/dev/fd/1"], 252, bad % b"/dev/fd/1", {}),
            ("<&-", [src, "/dev/stdin"], 252, bad % b"/dev/stdin", {}),
            ("2>&-", [src, "/dev/stderr"], 252, b"", {}),
            # Standard input open for reading and writing is open for reading.
            ("<>" + src, ["-", out], 0, b"", {"out.mid": NEW}),
        ]
        for redirections, args, status, message, left in cases:
            with self.subTest(redirections, args=args[-1]):
                p = self.shell(redirections, *args)
                self.assertEqual((p.returncode, p.stderr), (status, message))
                self.assertLeft({"in.txt": b"... --- ...\n", **left})
                if os.path.exists(out):
                    os.unlink(out)

    def test_a_closed_standard_error_is_filled_before_the_output_opens(self):
        # Written in place, the output would be the lowest free descriptor.
        src = self.write("in.txt", b"... --- ...\n")
        out = self.write("out.mid", OLD)
        p = self.shell("2>&-", src, out, fault="tmpfile:*:EACCES,read:1:EIO")
        self.assertEqual((p.returncode, p.stderr), (252, b""))
        self.assertLeft({"in.txt": b"... --- ...\n", "out.mid": OLD})

    def test_a_failure_with_standard_error_closed_writes_no_message_into_a_file(self):
        src = self.write("in.txt", b". " * 100000)
        out = self.write("out.mid", OLD)
        p = subprocess.run(["sh", "-c", 'ulimit -f 100; exec "$0" "$@" 2>&-', DAHTONE, src, out],
                           capture_output=True, env=self.env, timeout=60)
        self.assertEqual(p.returncode, 252)
        self.assertLeft({"in.txt": b". " * 100000, "out.mid": OLD})


@posix_only("/proc and /dev/zero")
class EndlessNoise(Checked):
    """Bytes that do nothing cost no disk, however many come: not the copy of
    a pipe or device (made for an output counted first), nor a new file."""

    def test_zeros_use_no_disk(self):
        out = self.path("out.mid")
        # A sanitized or emulated run reads some 40 MB/s: a little of that will do.
        enough = 256 << 20 if EMULATED or os.environ.get("DAHTONE_SANITIZED") == "ON" else 1 << 30
        for how, args, shell, folder in (("device", ["/dev/zero", "-"], False, self.tmp),
                                         ("pipe", ["-", "-"], True, self.tmp),
                                         ("pipe into a file", ["-", out], True, self.dir)):
            with self.subTest(how):
                if shell:
                    # Its standard error is not the test's, which ctest waits on.
                    feeder = subprocess.Popen(["cat", "/dev/zero"], stdout=subprocess.PIPE,
                                              stderr=subprocess.DEVNULL)
                    self.addCleanup(end_process, feeder)
                    p = self.start(*args, stdin=feeder.stdout)
                    feeder.stdout.close()
                else:
                    feeder, p = None, self.start(*args)
                self.addCleanup(end_process, p)
                written = wait_until(lambda: file_in(p.pid, folder))
                wait_until(lambda: self.bytes_read(p.pid) > enough, timeout=120)
                self.assertEqual(size_of(written), 0)
                p.send_signal(signal.SIGTERM)
                self.assertEqual(p.wait(), -signal.SIGTERM)
                self.assertLeft({})

    @staticmethod
    def bytes_read(pid):
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
        return 0
