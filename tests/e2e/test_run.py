"""Update runs of the real updater against nginx: installing, nothing to fetch, retries,
the progress display, UI test mode and the window's shape."""
import os
import time
import unittest

import harness
import make_skin
from harness import E2ECase

RELEASE = {
    "client": harness.recorder_script("client"),
    "readme.txt": "첫 번째 릴리스\n",
    "data/table.csv": "a,b\n1,2\n",
    "data/deep/sub/blob.bin": 150_000,
    "empty.dat": b"",
}


class InstallRunSeoulTest(E2ECase):
    """An unattended run installs everything; the next run fetches nothing, hidden."""

    TZ = "Asia/Seoul"

    def test_install_then_nothing(self):
        self.serve()
        rel = self.publish(RELEASE)
        self.install(auto_close=1, noupdate_noshow=1)

        # First run: hidden until it finds something to fetch, then shown.
        # The window may be up for a moment only: the X server's map events tell.
        self.s.watch_maps()
        mark = self.nginx.mark()
        p = self.start()
        self.assertTrue(harness.wait_until(self.s.mapped_windows, 30), "the window never appeared")
        self.assertExits(p, 60)
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 1))
        self.assertInstalled(rel, RELEASE)
        self.assertTrue(os.access(os.path.join(self.app, "client"), os.X_OK))
        self.assertEqual(len(self.fetched(mark)), len(RELEASE))
        states = self.s.states()
        self.assertEqual(states[:2], ["업데이트를 생성합니다.", "업데이트를 시작합니다."])
        self.assertEqual(states[-2:], ["업데이트를 진행합니다.", "업데이트가 완료되었습니다."])
        # Checks come in a burst; the window may show only the latest of them.
        checks = states[2:-2]
        self.assertTrue(checks)
        self.assertLessEqual(set(checks),
                             {"업데이트 파일을 검사합니다. '%s'" % n for n in RELEASE})
        self.assertFalse([f for f in os.listdir(self.app) if f.startswith("~u_temp")])

        # Second run: nothing to fetch, so the window is never mapped.
        mark = self.nginx.mark()
        maps = len(self.s.mapped_windows())
        p = self.start()
        self.assertIsNotNone(self.wait_exit(p, 60), "the second run did not end by itself")
        self.assertEqual(self.s.mapped_windows()[maps:], [],
                         "the window was mapped although nothing was fetched")
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 1))
        self.assertEqual(self.fetched(mark), [])

class InstallRunUtcTest(InstallRunSeoulTest):
    TZ = "UTC"


class UiTestModeTest(E2ECase):
    """/ui_test: shown at once, no run, the protected-folder marker ignored; size, place and
    shape of the window; X and Esc close at once when nothing runs."""

    def test_ui_test_window(self):
        self.serve()
        self.publish(RELEASE)
        self.install()
        harness.write_file(os.path.join(self.app, "자동업데이트보호폴더.txt"), "")
        lay = make_skin.layout()
        mark = self.nginx.mark()

        p = self.start("--x=/ui_test")   # the switch counts anywhere in the arguments
        wid = self.main_window(p, timeout=10)
        self.assertIsNotNone(wid, "no window in UI test mode")
        self.assertEqual(self.s.window_name(wid), self.title())
        x, y, w, h = self.s.geometry(wid)
        self.assertEqual((w, h), lay["main_image"][2:])
        self.assertLessEqual(abs(x - (1024 - w) // 2), 1)   # centred on the 1024x768 screen
        self.assertLessEqual(abs(y - (768 - h) // 2), 1)

        # Nothing begins a run: not within 3 s either, longer than the 2 s after which a
        # normal start begins its run.
        def idle():
            return (p.poll() is None and not self.nginx.requests_since(mark)
                    and not any("TIMER_ID_FIRST" in m for m in self.s.log_messages()))
        self.assertTrue(harness.holds(idle, 3.0, step=0.2), "UI test mode began a run")

        # The shape: every pixel of main_image in trans_color is cut out (the white root
        # shows through), every other pixel of the background corners belongs to the window.
        shot = self.s.screenshot(self.s.path("logs", "ui_test.png"))
        skin = harness.Bmp(harness.skin_file())
        trans = lay["trans_color"]
        r = lay["radius"] + 2
        checked = 0
        for cx, cy in ((0, 0), (w - r, 0), (0, h - r), (w - r, h - r)):
            for dy in range(r):
                for dx in range(r):
                    sx, sy = cx + dx, cy + dy
                    if any(bx <= sx < bx + bw and by <= sy < by + bh
                           for (bx, by, bw, bh), _label in lay["buttons"].values()):
                        continue  # a button's own picture lies here
                    want = skin.pixel(sx, sy)
                    got = shot.pixel(x + sx, y + sy)
                    if want == trans:
                        self.assertEqual(got, (255, 255, 255), "(%d,%d) not cut out" % (sx, sy))
                    else:
                        self.assertEqual(got, want, "(%d,%d) not the skin's" % (sx, sy))
                    checked += 1
        self.assertGreater(checked, 3 * r * r)
        # Some background points away from texts and buttons show the skin as it is.
        for sx, sy in ((300, 240), (10, 200), (590, 300), (300, 362)):
            self.assertEqual(shot.pixel(x + sx, y + sy), skin.pixel(sx, sy), (sx, sy))

        # Enabled buttons in UI test mode: the start button shows its normal picture.
        bx, by, bw, bh = lay["buttons"]["start_button"][0]
        px, py, _, _ = lay["pictures"][("start_button", "normal")]
        self.assertEqual(shot.pixel(x + bx + 5, y + by + bh // 2), skin.pixel(px + 5, py + bh // 2))

        # Esc without a run closes at once, without a question.
        self.s.focus(wid)
        t0 = time.monotonic()
        self.s.key(None, "Escape")
        self.assertExits(p, 5)
        self.assertLess(time.monotonic() - t0, 2.0)

    def test_file_check_starts_a_run(self):
        self.serve()
        self.publish(RELEASE)
        self.install()
        p = self.start("/ui_test")
        wid = self.ui_window(p)
        self.assertIsNotNone(wid)
        self.click_button(wid, "file_check_button")
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30))
        self.assertEqual(sorted(self.fetched()),
                         sorted("/%s/1/f/%s.zip" % (self.NAME, n) for n in RELEASE))
        self.assertIsNone(p.poll())

    def test_x_button_closes_at_once(self):
        self.install()
        p = self.start("/ui_test")
        wid = self.ui_window(p)
        self.assertIsNotNone(wid)
        self.click_button(wid, "x_button")
        self.assertExits(p, 3)


class ProtectedFolderTest(E2ECase):
    """The marker (file or folder) ends the program with its message; nothing is touched."""

    def test_marker(self):
        self.serve()
        self.publish(RELEASE)
        for kind in ("file", "folder"):
            with self.subTest(kind):
                self.install(auto_close=1)
                marker = os.path.join(self.app, "자동업데이트보호폴더.txt")
                if kind == "file":
                    harness.write_file(marker, "")
                else:
                    os.makedirs(marker)
                before = sorted((f, os.stat(os.path.join(self.app, f)).st_mtime_ns)
                                for f in os.listdir(self.app))
                mark = self.nginx.mark()
                p = self.start()
                box = self.wait_message_box(p)
                self.assertIsNotNone(box, "no message box")
                self.assertEqual([w for w in self.s.windows(pid=p.pid) if w != box], [])
                self.answer(box, "Return")
                self.assertTrue(self.wait_gone(box), "the message box was not answered")
                self.assertExits(p, 5)
                after = sorted((f, os.stat(os.path.join(self.app, f)).st_mtime_ns)
                               for f in os.listdir(self.app))
                self.assertEqual(before, after)
                self.assertEqual(self.nginx.requests_since(mark), [])
                self.assertFalse(os.path.exists(self.s.log_path()))
                if kind == "file":
                    os.remove(marker)
                else:
                    os.rmdir(marker)


class RetryTest(E2ECase):
    """retry_count 2 against a mirror whose item list keeps failing: three runs."""

    def test_retry_twice_then_fail(self):
        self.serve(extra="location ~ /u_dat\\.dat_ { return 503; }")
        self.publish(RELEASE)
        self.install(retry_count=2, retry_delay=300)
        p = self.start()
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(FALSE) -2-", 60),
                        "the run did not give up")
        msgs = self.s.log_messages()
        steps = [m for m in msgs if m in (
            "CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-",
            "CUpdaterDlg::OnEndUpdate(FALSE) -1-",
            "CUpdaterDlg::OnEndUpdate(FALSE) -2-")]
        self.assertEqual(steps, [
            "CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-",
            "CUpdaterDlg::OnEndUpdate(FALSE) -1-",
            "CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-",
            "CUpdaterDlg::OnEndUpdate(FALSE) -1-",
            "CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-",
            "CUpdaterDlg::OnEndUpdate(FALSE) -1-",
            "CUpdaterDlg::OnEndUpdate(FALSE) -2-"])
        errors = [m for m in msgs if m.startswith("UpdateProc : error (code:")]
        self.assertEqual(len(errors), 3)
        code = int(errors[0].split(":")[-1].rstrip(")"))
        self.assertNotIn(code, (0, 3070))
        # The status line, in order: two retries with the retries left, then the failure.
        attempt = ["업데이트를 생성합니다.", "업데이트를 시작합니다."]
        self.assertEqual(self.s.states(),
                         attempt + ["업데이트를 재시도 합니다. (1,코드:%d)" % code] +
                         attempt + ["업데이트를 재시도 합니다. (0,코드:%d)" % code] +
                         attempt + ["업데이트가 실패하였습니다. (코드:%d)" % code])
        lists = [r for r in self.nginx.requests() if "/u_dat.dat_" in r[1]]
        self.assertEqual(len(lists), 3)
        # Still open afterwards, waiting for the user.
        self.assertIsNone(p.poll())


class NoRetryFor3070Test(E2ECase):
    """A run whose items cannot be fetched ends with 3070, which is never retried."""

    def test_item_failures_are_not_retried(self):
        self.serve(extra="location ~ /f/.*\\.zip$ { return 404; }")
        self.publish({"readme.txt": "x\n"})
        self.install(retry_count=2, retry_delay=100)
        p = self.start()
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(FALSE) -2-", 60))
        msgs = self.s.log_messages()
        self.assertIn("UpdateProc : error (code:3070)", msgs)
        self.assertEqual(self.s.states()[-1], "업데이트가 실패하였습니다. (코드:3070)")
        self.assertEqual(msgs.count("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-"), 1)
        self.assertIsNone(p.poll())


class NoConnectionTest(E2ECase):
    """Without any network interface: five questions a second apart, then the attempt anyway."""

    def test_no_connection(self):
        probe = harness.subprocess.run(["unshare", "--net", "true"],
                                       stdout=harness.subprocess.DEVNULL,
                                       stderr=harness.subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("needs a network namespace of its own (unshare --net)")
        self.install(update_url="http://127.0.0.1:9/", update_name="e2e")
        exe = os.path.join(self.app, self.EXE)
        p = self.s.popen(["unshare", "--net", exe], cwd=self.app, name="unshare")
        self.assertTrue(self.s.wait_log("( bRtn == FALSE ) -1-", 30), "no attempt was made")
        msgs = self.s.log_messages()
        self.assertIn("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -2- 0", msgs)
        self.assertIn("CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -3- 0", msgs)
        lines = self.s.log_lines()
        def stamp(needle):
            line = next(l for l in lines if needle in l)
            return time.mktime(time.strptime(line.split("] ", 1)[1][:19], "%Y-%m-%d %H:%M:%S"))
        waited = (stamp("(TIME_ID_UPDATE_NOT_CRCCHECK) -2-") -
                  stamp("(TIME_ID_UPDATE_NOT_CRCCHECK) -1-"))
        # Five questions, a second's wait after each: the log's stamps (whole seconds) are
        # 4 s apart at least on any machine, as the waits never end early. Their number and
        # length are the controller's unit test's, on pretended waits; a loaded machine only
        # stretches them, so the upper bound is wide and catches waits that do not end.
        self.assertGreaterEqual(waited, 4)
        self.assertLessEqual(waited, 12)
        self.assertIsNone(p.poll())


class ProgressTest(E2ECase):
    """During a large transfer the texts and bars change as the bytes arrive."""

    def test_texts_and_bars_move(self):
        self.serve(extra="location ~ \\.zip$ { limit_rate 300k; }")
        self.publish({"big/one.bin": 2_400_000, "big/two.bin": 2_400_000, "small.txt": "x"})
        self.install(auto_close=0)
        p = self.start()
        wid = self.main_window(p)
        self.assertIsNotNone(wid)
        self.assertTrue(self.s.wait_log("create download thread", 30))
        lay = make_skin.layout()
        x, y, _, _ = self.s.geometry(wid)
        regions = {name: rect for name, (rect, *_rest) in lay["texts"].items()
                   if name not in ("title_text",)}
        regions.update(lay["bars"])
        seen = {name: set() for name in regions}
        shots = 0
        def ended():
            return any("OnEndUpdate" in m for m in self.s.log_messages())
        end = time.monotonic() + 40
        while time.monotonic() < end and not ended():
            img = self.s.screenshot()
            shots += 1
            for name, (rx, ry, rw, rh) in regions.items():
                seen[name].add(img.crop_digest(x + rx, y + ry, rw, rh))
            # The next picture a moment later, or none once the run has ended.
            harness.wait_until(ended, 0.4)
        self.assertGreater(shots, 5, "the transfer was too quick to watch")
        moving = ("full_progress", "current_1_progress", "current_2_progress",
                  "full_file_size_text",
                  "full_remain_time_text", "full_speed_text", "current_speed_1_text")
        for name in moving:
            self.assertGreaterEqual(len(seen[name]), 3, "%s did not move" % name)
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30))


if __name__ == "__main__":
    unittest.main()
