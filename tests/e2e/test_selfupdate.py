"""The self-update: the release holds a new build of the updater, the run fetches it as
"u_client.tmp", hands over to u_changer.exe, which replaces the updater and starts it again
with the "/u_change_param" argument; the restarted updater passes it to the client."""
import os
import time
import unittest

import harness
from harness import E2ECase


def new_build():
    """The same program with a marker appended: another size and content, still runnable."""
    with open(harness.bin_path("updater"), "rb") as f:
        return f.read() + b"\n#e2e-new-build\n"


def old_build():
    with open(harness.bin_path("updater"), "rb") as f:
        return f.read()


class SelfUpdateBase(E2ECase):
    """A release with a new build of the updater, an installation of the old one."""

    def setUp(self):
        super().setUp()
        if not harness.have("u_changer.exe"):
            self.skipTest("u_changer.exe is not built")
        self.serve()
        self.s.recorder(self.app, "client")
        self.new = new_build()
        self.publish({self.EXE: self.new, "client": harness.recorder_script("client"),
                      "readme.txt": "v1\n"}, mtime=int(time.time()) - 3600)
        self.install(auto_start=1, auto_close=1, app_name="client")

    def installed(self):
        with open(os.path.join(self.app, self.EXE), "rb") as f:
            return f.read()

    def put_back_old(self):
        harness.write_file(os.path.join(self.app, self.EXE), old_build(), mode=0o755)

    def changer_log(self):
        return self.s.log_text("u_changer.log")

    def updater_gone(self, timeout=30):
        """Waits until no process of this session runs the installed updater."""
        return harness.wait_until(lambda: not self.s.pids_of(os.path.join(self.app, self.EXE)),
                                  timeout)

    def client_runs(self, count, timeout=40):
        self.assertTrue(harness.wait_until(lambda: len(self.s.records("client")) >= count,
                                           timeout), "the client was not started")
        return self.s.records("client")[count - 1][1:]

    def run_round_trip(self, param, earlier=()):
        handovers = self.changer_log().count("CChanger::Run : start")
        args = []
        for value in earlier:
            args += ["/app_param", value]
        p = self.start(*args, "/app_param", param)
        self.assertExits(p, 60)
        self.assertTrue(harness.wait_until(
            lambda: self.changer_log().count("CChanger::Start : started") > handovers, 15),
            "no hand-over")
        self.assertTrue(self.updater_gone(), "the restarted updater did not end")
        return handovers + 1



class SelfUpdateTest(SelfUpdateBase):
    TZ = "Asia/Seoul"

    def test_round_trip_then_no_second_hand_over(self):
        self.run_round_trip("-z", earlier=["-q"])   # the last /app_param is passed through
        self.assertEqual(self.installed(), self.new)
        self.assertTrue(os.access(os.path.join(self.app, self.EXE), os.X_OK))
        self.assertFalse(os.path.exists(os.path.join(self.app, "u_client.tmp")))
        self.assertEqual([f for f in os.listdir(self.app) if f.startswith(".u_changer")], [])
        # started again with the pass-through text as one argument
        self.assertIn('"/u_change_param -z"', self.changer_log())
        # The restarted updater found itself up to date and gave the client the parameter.
        self.assertEqual(self.client_runs(1), ["-z"])
        self.assertEqual(sorted(self.fetched()),
                         sorted("/%s/1/f/%s.zip" % (self.NAME, n)
                                for n in (self.EXE, "client", "readme.txt")))

        # Within 60 s: the old build is back, the run fetches the new one again, but there is
        # no second hand-over; the run ends as an ordinary success.
        self.put_back_old()
        p = self.start("/app_param", "-w")
        self.assertExits(p, 60)
        self.assertEqual(self.client_runs(2), ["-w"])
        self.assertTrue(self.s.wait_log("CUpdaterDlg::HandOverToChanger : skipped", 10))
        self.assertTrue(self.s.wait_programs_ended(30))
        self.assertEqual(self.changer_log().count("CChanger::Run : start"), 1)
        self.assertEqual(self.installed(), old_build())
        self.assertTrue(os.path.exists(os.path.join(self.app, "u_client.tmp")))

    def test_corrupt_copy_keeps_the_old_updater(self):
        # The archive arrives whole (same size) but is no zip the changer can read. A list
        # without hashes lets it through to the changer (one with them never fetches it whole).
        harness.strip_hashes(self.www, self.NAME, 1)
        zpath = os.path.join(self.www, self.NAME, "1", "f", self.EXE + ".zip")
        size = os.path.getsize(zpath)
        harness.write_file(zpath, b"PK\x03\x04" + harness.pattern_bytes(size - 4))
        self.run_round_trip("-z")
        self.assertIn("kept the old " + self.EXE, self.changer_log())
        self.assertEqual(self.installed(), old_build())
        self.assertTrue(os.access(os.path.join(self.app, self.EXE), os.X_OK))
        # The old one, restarted, fetched the copy again but did not hand over a second time.
        self.assertEqual(self.client_runs(1), ["-z"])
        self.assertTrue(self.s.wait_log("CUpdaterDlg::HandOverToChanger : skipped", 10))
        self.assertTrue(self.s.wait_programs_ended(30))
        self.assertEqual(self.changer_log().count("CChanger::Run : start"), 1)


class HeadlessSelfUpdateTest(SelfUpdateBase):
    TZ = "UTC"

    def test_hand_over_stays_headless(self):
        # No display: the restarted updater runs headless too and starts the client.
        exe = os.path.join(self.app, self.EXE)
        p = self.s.popen(["env", "-u", "DISPLAY", exe, "--headless", "/app_param", "-h"],
                         cwd=self.app, name="headless")
        self.assertEqual(self.assertExits(p, 60), 0)
        self.assertEqual(self.client_runs(1), ["-h"])
        self.assertTrue(self.updater_gone(), "the restarted updater did not end")
        self.assertEqual(self.installed(), self.new)
        out = os.path.join(self.s.logs, "headless.%d.out" % (len(self.s.procs) - 1))
        with open(out, encoding="utf-8") as f:
            lines = f.read().splitlines()
        # Both copies wrote to the same output; neither found itself without a display.
        self.assertEqual([l for l in lines if l.startswith("exit: ")],
                         ["exit: 0 (code 0)", "exit: 0 (code 0)"], lines)
        self.assertFalse([l for l in lines if "no display" in l], lines)


class SelfUpdateUnwritableStoreTest(SelfUpdateBase):
    """A store that cannot be written: the hand-over goes on, and the 60 s guard cannot hold.
    The updater's file has another name here, which the changer's command line carries."""
    TZ = "UTC"
    EXE = "upd.exe"

    def setUp(self):
        super().setUp()
        harness.write_file(os.path.join(self.s.config, "PelmorUpdate"), "not a folder\n")

    def test_hand_over_goes_on(self):
        self.run_round_trip("-z")
        self.assertIn("(dir:%s/, exe:upd.exe, new:u_client.tmp, param:/u_change_param -z)"
                      % self.app, self.changer_log())
        self.assertEqual(self.installed(), self.new)
        self.assertEqual(self.client_runs(1), ["-z"])
        self.put_back_old()
        self.run_round_trip("-w")
        self.assertEqual(self.installed(), self.new)
        self.assertEqual(self.client_runs(2), ["-w"])
        self.assertEqual(self.changer_log().count("CChanger::Run : start"), 2)


if __name__ == "__main__":
    unittest.main()
