"""The Windows build end to end under Wine: updater.exe --headless (and --json) against nginx
on loopback, with releases published by the Linux u_publish. An installation into an empty
folder and an update, a signed installation and a list signed with another key (refused),
Ctrl-C during a transfer, and the self-update through u_changer.exe.

The Windows programs are found through E2E_WINDOWS_BIN (the Windows build's bin/, which
scripts/test sets for its Windows stage); without it, or without Wine, the tests are skipped.
Each test has a Wine prefix of its own in its session folder; everything running in it is
ended with `wineserver -k` for that prefix when the test ends."""
import glob
import os
import shutil
import signal
import subprocess
import time
import unittest

import harness
from test_headless import HeadlessCase

WIN_BIN = os.environ.get("E2E_WINDOWS_BIN", "")
WINE = shutil.which("wine")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def win_program(name):
    return os.path.join(WIN_BIN, name)


class WindowsCase(HeadlessCase):
    """An installation of the Windows programs and their DLLs, run under Wine."""
    EXE = "updater.exe"

    def setUp(self):
        if not WIN_BIN or not os.path.exists(win_program("updater.exe")):
            self.skipTest("no Windows build (E2E_WINDOWS_BIN)")
        if not WINE:
            self.skipTest("no Wine")
        super().setUp()
        self.prefix = self.s.path("wine-prefix")
        self.addCleanup(self.stop_wine)
        # A fresh prefix with Wine's display-less driver: nothing here needs an X server.
        env = self.wine_env()
        subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                       check=True)
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                        "/t", "REG_SZ", "/d", "null", "/f"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # The prefix's services started before the driver was chosen: the next program
        # starts them again with it, so that its windows can be made.
        self.stop_wine()
        self.runs = 0

    def stop_wine(self):
        subprocess.run([WINESERVER, "-k"], env=self.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)

    def wine_env(self):
        env = self.s.env(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                         WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)
        return env

    def install_windows(self, updater=None, **keys):
        """The updater, u_changer.exe and the DLLs they load in the installation folder, with
        a u_client.ini of these [main] keys."""
        os.makedirs(self.app, exist_ok=True)
        harness.copy_program(updater or win_program("updater.exe"),
                             os.path.join(self.app, "updater.exe"))
        harness.copy_program(win_program("u_changer.exe"), os.path.join(self.app, "u_changer.exe"))
        for dll in glob.glob(os.path.join(WIN_BIN, "*.dll")):
            shutil.copy(dll, self.app)
        harness.write_file(os.path.join(self.app, "u_client.ini"),
                           harness.ini_text(self.main_section(**keys), skin=False))

    def start_updater(self, *args):
        """Starts the installed updater.exe: (process, stdout file, stderr file). Output goes
        through files: Wine's services, started for the first program that needs them,
        inherit its handles and outlive it, so a pipe would not see its end."""
        self.runs += 1
        out = self.s.path("logs", "updater.%d.out" % self.runs)
        err = self.s.path("logs", "updater.%d.err" % self.runs)
        with open(out, "wb") as o, open(err, "wb") as e:
            p = subprocess.Popen([WINE, os.path.join(self.app, "updater.exe")] + list(args),
                                 cwd=self.app, env=self.wine_env(), stdin=subprocess.DEVNULL,
                                 stdout=o, stderr=e, start_new_session=True)
        self.s.procs.append(p)
        return p, out, err

    def output(self, path):
        """The lines written to path so far, the last one ended."""
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", "the last line is not ended")
        return lines[:-1]

    def updater(self, *args, timeout=120):
        """Runs the installed updater.exe to its end: (exit status, stdout lines, stderr)."""
        p, out, err = self.start_updater(*args)
        status = p.wait(timeout)
        with open(err, "rb") as f:
            return status, self.output(out), f.read().decode("utf-8", "replace")

    def wine_log(self, name="u_log.log"):
        """A log of the per-user state folder (LOCALAPPDATA) in the prefix, "" when missing."""
        for path in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData",
                                           "Local", name)):
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        return ""

    def installed(self, name):
        with open(os.path.join(self.app, name), "rb") as f:
            return f.read()


class WindowsInstallTest(WindowsCase):

    def test_install_into_empty_folder_then_update(self):
        self.serve()
        big = harness.pattern_bytes(300_000, seed=5)
        rel = self.publish({"data/맵/a.pak": big, "readme.txt": "v1\n"})
        self.install_windows()

        status, lines, err = self.updater("--headless")
        self.assertEqual(status, 0, (lines, err, self.wine_log()))
        got = self.parse_plain(lines)
        states = [g[0] for k, g in got if k == "state"]
        self.assertEqual(states[0], "업데이트를 생성합니다.")
        self.assertIn("업데이트를 진행합니다.", states)
        self.assertEqual(states[-1], "업데이트가 완료되었습니다.")
        self.assertIn(("run", ("2",)), got)
        progress = [g for k, g in got if k == "progress"]
        self.assertTrue(progress)
        self.assertEqual(progress[-1][3], progress[-1][4])
        self.assertEqual(got[-1], ("exit", ("0", "0")))
        self.assertInstalled(rel, ["data/맵/a.pak", "readme.txt"])

        # The next release changes one file and adds one: two items, JSON lines.
        rel = self.publish({"data/맵/a.pak": big, "readme.txt": "v2\n", "data/b.bin": 4096})
        status, lines, err = self.updater("--headless", "--json")
        self.assertEqual(status, 0, (lines, err, self.wine_log()))
        events = self.parse_json(lines)
        self.assertIn({"event": "run", "items": 2}, events)
        self.assertEqual(events[-1], {"event": "exit", "status": 0, "code": 0})
        self.assertEqual([e["code"] for e in events if e["event"] == "state"][-1], "done")
        self.assertInstalled(rel, ["data/맵/a.pak", "readme.txt", "data/b.bin"])
        self.assertEqual(self.no_temporaries(), [])

        # Without --headless: the window (Wine's display-less driver draws it nowhere) runs
        # the update as the Qt window does and, with auto_close, ends after it.
        rel = self.publish({"data/맵/a.pak": big, "readme.txt": "v3\n", "data/b.bin": 4096})
        self.install_windows(auto_close=1)
        status, lines, err = self.updater()
        log = self.wine_log()
        self.assertEqual((status, lines), (0, []), (err, log))
        self.assertInstalled(rel, ["data/맵/a.pak", "readme.txt", "data/b.bin"])
        self.assertIn("CUpdaterDlg::OnInitDialog() -4-", log)
        self.assertIn("CUpdaterDlg::SetStateText : 업데이트가 완료되었습니다.", log)

        # The program's own options, as on Linux.
        status, lines, err = self.updater("--version")
        self.assertEqual((status, len(lines)), (0, 1), err)
        self.assertTrue(lines[0].startswith("updater "), lines)
        status, lines, err = self.updater("--help")
        self.assertEqual(status, 0, err)
        self.assertIn("  3  cancelled", lines)


class WindowsSignedTest(WindowsCase):

    def keygen(self, name):
        keys = self.s.path(name)
        r = self.s.run([harness.bin_path("u_publish"), "keygen", "--out", keys], check=False)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(os.path.join(keys, "u_sign.pub")) as f:
            return os.path.join(keys, "u_sign.key"), f.read().strip()

    def test_signed_release_then_another_key_refused(self):
        self.serve()
        key, public_key = self.keygen("keys")
        other_key, _ = self.keygen("other-keys")
        rel = self.publish({"readme.txt": "v1\n", "data/c.bin": 20_000}, sign_key=key)
        self.install_windows(public_key=public_key)
        status, lines, err = self.updater("--headless")
        self.assertEqual(status, 0, (lines, err, self.wine_log()))
        self.assertInstalled(rel, ["readme.txt", "data/c.bin"])
        self.assertIn("list check (version:1", self.wine_log())

        # Version 2 signed with a key the installation does not hold: nothing installed.
        self.publish({"readme.txt": "v2\n", "data/c.bin": 20_000}, sign_key=other_key)
        status, lines, err = self.updater("--headless", "--json")
        self.assertEqual(status, 1, (lines, err, self.wine_log()))
        events = self.parse_json(lines)
        self.assertIn(3030, [e["code"] for e in events if e["event"] == "error"])
        self.assertEqual(events[-1], {"event": "exit", "status": 1, "code": 3030})
        self.assertIn("UpdateProc : error (code:3030)", self.wine_log())
        self.assertEqual(self.installed("readme.txt"), b"v1\n")
        self.assertEqual(self.no_temporaries(), [])


class WindowsCancelTest(WindowsCase):
    """Ctrl-C (Wine turns SIGINT into the console's CTRL_C_EVENT) cancels through the cancel
    path, as SIGINT does on Linux."""

    def test_ctrl_c_during_a_transfer_cancels_cleanly(self):
        # About 200 KB/s: the 1.5 MB archive takes seven seconds.
        self.serve(extra="location ~ \\.zip$ { limit_rate 200k; }")
        self.publish({"big.pak": harness.pattern_bytes(1_500_000, seed=9), "small.txt": "s"})
        self.install_windows()
        p, out, err = self.start_updater("--headless", "--json")

        def moving():
            return [l for l in self.output(out) if '"progress"' in l and '"done":0,' not in l]
        self.assertTrue(harness.wait_until(moving, 30), self.output(out))
        os.kill(p.pid, signal.SIGINT)
        self.assertEqual(p.wait(30), 3, self.output(out))
        events = self.parse_json(self.output(out))
        self.assertIn({"event": "signal", "name": "SIGINT"}, events)
        self.assertIn("cancelled", [e["reason"] for e in events if e["event"] == "error"])
        self.assertEqual(events[-1], {"event": "exit", "status": 3, "code": 3060})
        self.assertEqual(self.no_temporaries(), [])
        self.assertFalse(os.path.exists(os.path.join(self.app, "big.pak")))


class WindowsSelfUpdateTest(WindowsCase):
    """The release holds a new build of updater.exe: the running copy cannot be overwritten,
    so u_changer.exe waits for it to end, moves the new copy over it and starts it again,
    headless as the first one was."""

    def test_changer_replaces_the_running_updater(self):
        self.serve()
        with open(win_program("updater.exe"), "rb") as f:
            old = f.read()
        new = old + b"\n#e2e-new-build\n"  # data past the image: still the same program
        self.publish({"updater.exe": new, "readme.txt": "v1\n"}, mtime=int(time.time()) - 3600)
        self.install_windows()

        # Its output is not read: under Wine the copy the changer starts writes to it too.
        p, _out, _err = self.start_updater("--headless")
        self.assertEqual(p.wait(120), 0)
        self.assertTrue(harness.wait_until(lambda: self.installed("updater.exe") == new, 60),
                        (self.wine_log("u_changer.log"), self.wine_log()))
        changer = harness.wait_until(
            lambda: "CChanger::Start : started" in self.wine_log("u_changer.log"), 30)
        self.assertTrue(changer, self.wine_log("u_changer.log"))
        self.assertIn("CChanger::Run : replaced updater.exe", self.wine_log("u_changer.log"))
        # The copy the changer started (its log replaces the first one's, which found no item
        # list) runs headless and finds the folder up to date: it hands over no more.
        def restarted_done():
            log = self.wine_log()
            return ("LoadHeader : name:game, version:1" in log and "UpdateProc : end" in log
                    and "OnEndUpdate(TRUE)" in log) and log
        log = harness.wait_until(restarted_done, 60)
        self.assertTrue(log, self.wine_log())
        self.assertIn("CHeadlessApp::Run : headless", log)
        time.sleep(0.5)  # a hand-over would be logged right after the end
        self.assertNotIn("HandOverToChanger", self.wine_log())
        self.assertTrue(harness.wait_until(
            lambda: not os.path.exists(os.path.join(self.app, "u_client.tmp")), 30))
        self.assertEqual(self.installed("readme.txt"), b"v1\n")


if __name__ == "__main__":
    unittest.main()
