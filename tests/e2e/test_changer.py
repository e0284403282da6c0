"""u_changer.exe against fake updaters (small scripts, or a copy of sleep for the wait)."""
import calendar
import io
import os
import shutil
import stat
import time
import unittest
import zipfile

import harness

CHANGER = "u_changer.exe"
ENTRY_TIME = (2020, 5, 3, 12, 0, 0)


def fake(tag):
    """A fake updater: records that it ran (tag and its arguments)."""
    return harness.recorder_script(tag)


def zip_bytes(entries, unix_mode=0o755):
    """A zip of (name, data) entries, stamped ENTRY_TIME, with Unix attributes when given."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, ENTRY_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            if unix_mode is not None:
                info.create_system = 3
                info.external_attr = (stat.S_IFREG | unix_mode) << 16
            z.writestr(info, data)
    return buf.getvalue()


def utc_of_entry_time(tz_offset_hours):
    """What an extracted entry's time becomes: the DOS time read as local time."""
    return calendar.timegm(ENTRY_TIME + (0, 0, 0)) - tz_offset_hours * 3600


@unittest.skipUnless(harness.have(CHANGER), "u_changer.exe is not built")
class ChangerTest(unittest.TestCase):
    def setUp(self):
        self.s = harness.Session(tz="UTC")
        self.dir = self.s.path("app")
        os.makedirs(self.dir)
        shutil.copy2(harness.bin_path(CHANGER), os.path.join(self.dir, CHANGER))
        harness.write_file(os.path.join(self.dir, "updater"), fake("old"), mode=0o750)

    def tearDown(self):
        self.s.close(failed=harness.failed(self))

    def changer(self, *args, env=None, timeout=60):
        r = harness.subprocess.run([os.path.join(self.dir, CHANGER)] + list(args),
                                   cwd=self.dir, env=env or self.s.env(), timeout=timeout,
                                   stdout=harness.subprocess.PIPE,
                                   stderr=harness.subprocess.STDOUT)
        return r.returncode

    def started(self, tag, count=1):
        return harness.wait_until(lambda: len(self.s.records(tag)) >= count, 10)

    def leftovers(self):
        return sorted(f for f in os.listdir(self.dir) if f.startswith(".u_changer"))

    def log(self):
        p = os.path.join(self.s.state, "u_changer.log")
        with open(p, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_replacement_outcomes(self):
        new = fake("new").encode()
        cases = [
            # (case, content of u_client.tmp or None, replaced?)
            ("zip of one entry", zip_bytes([("updater", new)]), True),
            ("zip without unix attributes", zip_bytes([("updater", new)], unix_mode=None), True),
            ("entry under another name", zip_bytes([("bin/other", new)]), True),
            ("the program itself", new, True),
            ("empty file", b"", False),
            ("corrupt zip", b"PK\x03\x04" + b"\x00garbage" * 50, False),
            ("cut zip", zip_bytes([("updater", new * 40)])[:-60], False),
            ("two entries", zip_bytes([("updater", new), ("extra", new)]), False),
            ("entry that is no program", zip_bytes([("updater", b"hello\n")]), False),
            ("empty entry", zip_bytes([("updater", b"")]), False),
            ("escaping entry", zip_bytes([("../updater", new)]), False),
            ("missing file", None, False),
        ]
        for case, content, replaced in cases:
            with self.subTest(case):
                shutil.rmtree(self.s.records_dir)
                os.makedirs(self.s.records_dir)
                target = os.path.join(self.dir, "updater")
                harness.write_file(target, fake("old"), mode=0o750)
                tmp = os.path.join(self.dir, "u_client.tmp")
                if content is not None:
                    harness.write_file(tmp, content, mtime=1_600_000_000)
                rc = self.changer("updater", "u_client.tmp", "updater", "/u_change_param -x y")
                self.assertEqual(rc, 0 if replaced else 1)
                tag = "new" if replaced else "old"
                self.assertTrue(self.started(tag), "the %s updater was not started" % tag)
                rec = self.s.records(tag)
                self.assertEqual(len(rec), 1)
                self.assertEqual(rec[0][0], self.dir)              # started in its folder
                self.assertEqual(rec[0][1:], ["/u_change_param -x y"])  # one argument
                self.assertEqual(self.s.records("old" if replaced else "new"), [])
                self.assertFalse(os.path.exists(tmp))
                self.assertEqual(self.leftovers(), [])
                st = os.stat(target)
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o750)  # permissions carried over
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), new if replaced else fake("old").encode())
                if replaced and case.startswith("zip"):
                    self.assertEqual(int(st.st_mtime), utc_of_entry_time(0))
                if case == "the program itself":
                    self.assertEqual(int(st.st_mtime), 1_600_000_000)
        self.assertIn("CChanger::Run : start", self.log())

    def test_entry_time_follows_the_time_zone(self):
        for tz, hours in (("UTC", 0), ("Asia/Seoul", 9)):
            with self.subTest(tz):
                harness.write_file(os.path.join(self.dir, "u_client.tmp"),
                                   zip_bytes([("updater", fake("new"))]))
                env = self.s.env(TZ=tz)
                self.assertEqual(self.changer("updater", "u_client.tmp", "updater", env=env), 0)
                st = os.stat(os.path.join(self.dir, "updater"))
                self.assertEqual(int(st.st_mtime), utc_of_entry_time(hours))

    def test_no_pass_through_starts_without_arguments(self):
        harness.write_file(os.path.join(self.dir, "u_client.tmp"),
                           zip_bytes([("updater", fake("new"))]))
        self.assertEqual(self.changer("updater", "u_client.tmp", "updater"), 0)
        self.assertTrue(self.started("new"))
        self.assertEqual(self.s.records("new")[0][1:], [])

    def test_folder_with_spaces_and_korean_name(self):
        d = self.s.path("설치 폴더 1")
        os.makedirs(d)
        shutil.copy2(harness.bin_path(CHANGER), os.path.join(d, CHANGER))
        harness.write_file(os.path.join(d, "updater"), fake("old"), mode=0o755)
        harness.write_file(os.path.join(d, "u_client.tmp"), zip_bytes([("updater", fake("new"))]))
        self.dir = d
        self.assertEqual(self.changer("updater", "u_client.tmp", "updater", '/u_change_param "q"'),
                         0)
        self.assertTrue(self.started("new"))
        self.assertEqual(self.s.records("new")[0], [d, '/u_change_param "q"'])

    def test_stale_stages_of_dead_changers_go(self):
        stale = os.path.join(self.dir, ".u_changer.%d" % self.dead_pid())
        os.makedirs(os.path.join(stale, "sub"))
        harness.write_file(os.path.join(self.dir, ".u_changer.%d.new" % self.dead_pid()), "x")
        live = os.path.join(self.dir, ".u_changer.1")      # pid 1 is alive
        os.makedirs(live)
        harness.write_file(os.path.join(self.dir, "u_client.tmp"),
                           zip_bytes([("updater", fake("new"))]))
        self.assertEqual(self.changer("updater", "u_client.tmp", "updater"), 0)
        self.assertEqual(self.leftovers(), [".u_changer.1"])

    def dead_pid(self):
        p = harness.subprocess.Popen(["true"])
        p.wait()
        return p.pid

    def test_bad_names_touch_nothing(self):
        tmp = os.path.join(self.dir, "u_client.tmp")
        harness.write_file(tmp, zip_bytes([("updater", fake("new"))]))
        for args in (["../updater", "u_client.tmp", "../updater"],
                     ["updater", "/etc/passwd", "updater"],
                     ["updater", "u_client.tmp", "sub/updater"],
                     ["updater", "u_client.tmp"],
                     []):
            with self.subTest(args=args):
                self.assertEqual(self.changer(*args), 64)
        # Anything the changer had started would still run or have recorded its start.
        self.assertTrue(self.s.wait_programs_ended(10))
        self.assertTrue(os.path.exists(tmp))
        self.assertEqual(self.s.records("new") + self.s.records("old"), [])

    def test_waits_until_the_old_program_has_ended(self):
        # A real executable (a copy of sleep) so /proc/<pid>/exe names the file in the folder.
        target = os.path.join(self.dir, "updater")
        shutil.copy2(shutil.which("sleep"), target)
        # Popen returns once the program runs; its seconds leave the changer's start ample time.
        old = self.s.popen([target, "4"], cwd=self.dir)
        harness.write_file(os.path.join(self.dir, "u_client.tmp"),
                           zip_bytes([("updater", fake("new"))]))
        t0 = time.monotonic()
        self.assertEqual(self.changer("updater", "u_client.tmp", "updater", "/u_change_param"), 0)
        waited = time.monotonic() - t0
        self.assertIsNotNone(old.poll(), "the changer went on while the old program ran")
        self.assertGreater(waited, 1.0)
        self.assertTrue(self.started("new"))
        self.assertEqual(self.s.records("new")[0][1:], ["/u_change_param"])

    def test_other_folders_do_not_hold_it_up(self):
        other = self.s.path("other")
        os.makedirs(other)
        shutil.copy2(shutil.which("sleep"), os.path.join(other, "updater"))
        p = self.s.popen([os.path.join(other, "updater"), "30"], cwd=other)
        harness.write_file(os.path.join(self.dir, "u_client.tmp"),
                           zip_bytes([("updater", fake("new"))]))
        t0 = time.monotonic()
        self.assertEqual(self.changer("updater", "u_client.tmp", "updater"), 0)
        self.assertLess(time.monotonic() - t0, 10)
        self.assertIsNone(p.poll())


if __name__ == "__main__":
    unittest.main()
