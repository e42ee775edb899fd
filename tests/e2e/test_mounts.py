"""File systems of their own: full disks, and two file systems side by side.

Mounting needs root; tests/e2e/privileged runs these in a user namespace of
their own where the machine allows it.
"""
import os
import subprocess

from harness import DAHTONE, EMULATED, Case, run, posix_only


@posix_only("tmpfs mounts")
class Mounts(Case):
    def mount(self, name, size="1m"):
        """A tmpfs of the given size, unmounted again after the test."""
        if os.geteuid() != 0:
            self.skipUnprivileged("mounting a tmpfs needs root or a user namespace")
        mnt = self.path(name)
        os.mkdir(mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", mnt],
                          capture_output=True).returncode != 0:
            self.skipUnprivileged("cannot mount tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mnt], check=True)
        return mnt


class SmallDisk(Mounts):
    def small_disk(self):
        return self.mount("small", "64k")

    def test_full_disk_leaves_no_file(self):
        mnt = self.small_disk()
        src = self.write("in.txt", b". " * 20000)  # about 120 KB of MIDI
        out = os.path.join(mnt, "out.mid")
        self.assertFails(run(src, out), 252,
                         b"dahtone: can't write %s: No space left on device\n" % out.encode())
        self.assertEqual(os.listdir(mnt), [])

    def test_full_disk_through_a_symbolic_link_keeps_the_old_file(self):
        mnt = self.small_disk()
        target = os.path.join(mnt, "out.mid")
        with open(target, "wb") as f:
            f.write(b"old")
        link = self.path("link.mid")
        os.symlink(target, link)
        src = self.write("in.txt", b". " * 20000)
        self.assertFails(run(src, link), 252,
                         b"dahtone: can't write %s: No space left on device\n" % link.encode())
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target), b"old")
        self.assertEqual(os.listdir(mnt), ["out.mid"])

    def test_no_room_for_the_copy_of_a_pipe(self):
        mnt = self.small_disk()
        out = self.path("out.mid")
        p = run("-", out, input_bytes=b"... --- ...\n" * 10000, env={**os.environ, "TMPDIR": mnt})
        self.assertFails(p, 252, b"dahtone: can't copy - into %s: No space left on device\n"
                         % mnt.encode())
        self.assertFalse(os.path.exists(out))
        self.assertEqual(os.listdir(mnt), [])


class TwoFileSystems(Mounts):
    def test_the_same_inode_number_elsewhere_is_another_file(self):
        a, b = self.mount("a"), self.mount("b")
        src, out = os.path.join(a, "in.txt"), os.path.join(b, "out.mid")
        for p in (src, out):
            with open(p, "wb") as f:
                f.write(b"... --- ...\n")
        st_in, st_out = os.stat(src), os.stat(out)
        if st_in.st_ino != st_out.st_ino:
            self.skipTest("the two file systems numbered their files differently")
        self.assertNotEqual(st_in.st_dev, st_out.st_dev)
        p = run(src, out)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertConverts(b"... --- ...\n", out)


class NoProc(Mounts):
    def test_unnamed_files_need_proc_to_be_named(self):
        # An unnamed file is given its name through /proc/self/fd; with /proc
        # hidden, the new file must be a named one from the start.
        if EMULATED or os.environ.get("DAHTONE_SANITIZED") == "ON":
            self.skipTest("the emulator and the sanitizers' run time need /proc themselves")
        self.mount("unused")  # proves mounting works here
        src = self.write("in.txt", b"... --- ...\n")
        out = self.write("out.mid", b"old")
        script = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        p = subprocess.run(["unshare", "--mount", "sh", "-c", script, DAHTONE, src, out],
                           capture_output=True)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertConverts(b"... --- ...\n", out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt", "out.mid", "unused"])
