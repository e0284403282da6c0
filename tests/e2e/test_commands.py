"""The window's commands and the start of programs: client parameters, cancel, closing,
the file check, the homepage, dragging and the tooltips."""
import os
import time
import unittest

import harness
import make_skin
from harness import E2ECase

CANCEL_QUESTION = "업데이트를 취소하시겠습니까?"
# How long a window must stay open to show that it does not close: three periods of its
# 100 ms close timer.
CLOSE_GRACE = 0.3


class ClientParametersTest(E2ECase):
    """What the client gets for the switches on the updater's command line."""

    def test_command_lines(self):
        self.serve()
        self.publish({"readme.txt": "x\n"})
        self.s.recorder(self.app, "client")
        cases = [
            # (arguments of the updater, app_param, the client's arguments)
            (["/APP_PARAM", "-x", "/app_param", "-y"], "a=1", ["a=1", "-x", "-y"]),
            (["/app_param", "-x", "/app_param"], "", ["-x"]),          # last one has no value
            (["/u_change_param -x"], "", ["-x"]),
            (["/u_change_param -x"], "a=1", ["a=1"]),                   # configured wins
            (["--other", "/u_change_param   spaced  "], "", ["spaced"]),
            ([], "", []),
        ]
        for args, app_param, want in cases:
            with self.subTest(args=args, app_param=app_param):
                self.install(auto_start=1, auto_close=1, app_name="client", app_param=app_param)
                before = len(self.s.records("client"))
                p = self.start(*args)
                self.assertExits(p, 30)
                self.assertTrue(harness.wait_until(
                    lambda: len(self.s.records("client")) > before, 5), "client not started")
                rec = self.s.records("client")[-1]
                self.assertEqual(rec[0], self.app)          # started in the program folder
                self.assertEqual(rec[1:], want)


class ToolkitOptionsTest(E2ECase):
    """Arguments that the window toolkit would take as its own options reach the client
    untouched, and the window keeps its title (by which a second copy finds it)."""

    def test_toolkit_options_are_client_arguments(self):
        self.serve()
        self.publish({"readme.txt": "x\n"})
        self.s.recorder(self.app, "client")
        cases = [
            (["/app_param", "-platform", "x"], ["-platform"]),
            (["-platform", "offscreen", "/app_param", "a"], ["a"]),
            (["-display", "2", "/app_param", "-display"], ["-display"]),
            (["/app_param", "-title", "x"], ["-title"]),
            (["/app_param", "-qwindowtitle", "/app_param", "x", "-title", "y"],
             ["-qwindowtitle", "x"]),
            (["-style", "nothing", "-reverse", "/app_param", "--webEngineArgs"],
             ["--webEngineArgs"]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.install(auto_start=1, app_name="client")
                before = len(self.s.records("client"))
                p = self.start(*args)
                try:
                    wid = self.main_window(p)
                    self.assertIsNotNone(wid, "no window (exit status %s)" % p.poll())
                    self.assertEqual(self.s.window_name(wid), self.title())
                    self.assertTrue(harness.wait_until(
                        lambda: len(self.s.records("client")) > before, 15),
                        "client not started")
                    self.assertEqual(self.s.records("client")[-1][1:], want)
                finally:
                    p.kill()
                    p.wait(5)


class CancelTest(E2ECase):
    """Cancel during a run: Cancel keeps it going and the next press asks again; OK closes
    within Stop's wait and starts no client although auto_start is 1."""

    def test_cancel_question(self):
        self.serve(extra="location ~ \\.zip$ { limit_rate 100k; }")
        self.publish({"big.bin": 3_000_000})
        self.s.recorder(self.app, "client")
        self.install(auto_start=1, app_name="client", retry_count=3)
        p = self.start()
        wid = self.main_window(p)
        self.assertIsNotNone(wid)
        self.assertTrue(self.s.wait_log("create download thread", 30))
        self.assertTrue(self.s.wait_log("DownloadThreadProc : download and unzip", 30))

        self.click_button(wid, "cancel_button")
        self.assertTrue(self.message_logged(CANCEL_QUESTION, 5), "no question")
        box = self.wait_message_box(p, wid)
        self.assertIsNotNone(box)
        self.answer(box, "Escape")
        self.assertTrue(self.wait_gone(box), "the question stays")
        self.assertTrue(harness.holds(lambda: p.poll() is None, CLOSE_GRACE),
                        "closed although the answer was Cancel")
        self.assertFalse(any("OnEndUpdate" in m for m in self.s.log_messages()))

        self.click_button(wid, "cancel_button")
        self.assertTrue(self.message_logged(CANCEL_QUESTION, 5, count=2), "not asked again")
        box = self.wait_message_box(p, wid)
        self.assertIsNotNone(box)
        self.s.focus(box)
        t0 = time.monotonic()
        self.s.xdotool("key", "--clearmodifiers", "Return")
        self.assertTrue(self.wait_gone(wid, 10), "the window stays")
        closed = time.monotonic() - t0
        self.assertExits(p, 10)
        # The window goes after Stop's wait (half a second at most) and the close timer's
        # 100 ms, long before the transfer would end (30 s at 100 KB/s): the archive never
        # arrived. The bound is the rule's 0.6 s five times over, for a loaded two-core
        # machine; the process's own end (its threads, the web view) is not part of it.
        self.assertFalse(os.path.exists(os.path.join(self.app, "big.bin")))
        self.assertLess(closed, 3.0)
        # A client started before the end would still be running or have left its record.
        self.assertTrue(self.s.wait_programs_ended(), "programs left running")
        self.assertEqual(self.s.records("client"), [])
        # retry_count was cleared: no second run was begun.
        self.assertEqual(sum(m == "CUpdaterDlg::OnTimer(TIME_ID_UPDATE_NOT_CRCCHECK) -1-"
                             for m in self.s.log_messages()), 1)


class IdleCommandsTest(E2ECase):
    """Commands with no run going (UI test mode, every button enabled)."""

    def ui(self, **keys):
        self.install(**keys)
        p = self.start("/ui_test")
        wid = self.ui_window(p)
        self.assertIsNotNone(wid)
        return p, wid

    def test_buttons(self):
        harness.write_file(os.path.join(self.app, "notes.txt"), "not a program\n")
        start_failed = "'%s/%%s'(을)를 실행 할 수 없습니다." % self.app
        cases = [
            # (case, [main] keys, button, message logged or None, closes)
            ("start_close, empty app_name", {"start_close": 1, "app_name": ""},
             "start_button", None, True),
            ("missing app_name", {"app_name": "nosuch"}, "start_button",
             start_failed % "nosuch", False),
            ("app_name not executable", {"app_name": "notes.txt"}, "start_button",
             start_failed % "notes.txt", False),
            ("missing app_name, start_close", {"app_name": "nosuch", "start_close": 1},
             "start_button", start_failed % "nosuch", True),
            ("empty homepage", {"homepage": ""}, "homepage_button", None, False),
            ("missing option program", {"option_name": "noopt", "option_param": "p q"},
             "option_button", "'noopt'(을)를 실행 할 수 없습니다.", False),
        ]
        for case, keys, button, message, closes in cases:
            with self.subTest(case):
                p, wid = self.ui(**keys)
                self.click_button(wid, button)
                if message:
                    self.assertTrue(self.message_logged(message, 5), "no message")
                    box = self.wait_message_box(p, wid)
                    self.assertIsNotNone(box)
                    self.answer(box, "Return")
                    self.assertTrue(self.wait_gone(box), "the message stays")
                elif not closes:
                    # Once the window has handled the click, no other window of it is open.
                    self.assertTrue(self.sync(p, wid), "no window menu")
                    self.assertEqual([w for w in self.s.windows(pid=p.pid) if w != wid], [])
                if closes:
                    self.assertExits(p, 5)
                else:
                    self.assertTrue(harness.holds(lambda: p.poll() is None, CLOSE_GRACE),
                                    "closed")
                    self.s.key(wid, "Escape")
                    self.assertExits(p, 5)
                if not message:
                    self.assertEqual([m for m in self.s.log_messages()
                                      if m.startswith("CUpdaterDlg::MessageBox")], [])

    def test_option_program_gets_its_parameter_quoted(self):
        self.s.recorder(self.app, "setup", tag="option")
        p, wid = self.ui(option_name="setup", option_param="full screen")
        self.click_button(wid, "option_button")
        self.assertTrue(harness.wait_until(lambda: self.s.records("option"), 5))
        self.assertEqual(self.s.records("option")[0][1:], ["full screen"])
        self.assertIsNone(p.poll())
        # Started detached and never waited for, yet collected: no zombie stays behind.
        self.assertTrue(harness.wait_until(lambda: not self.s.zombie_children(p.pid), 5),
                        self.s.zombie_children(p.pid))

    def test_homepage_opens_with_the_desktop(self):
        # The desktop's opener, replaced by a recorder found first on PATH.
        tools = self.s.path("tools")
        self.s.recorder(tools, "xdg-open", tag="opener")
        url = "http://127.0.0.1:9/homepage?a=1&b=2"
        self.install(homepage=url)
        env = self.s.env(PATH=tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        p = self.s.updater(self.app, ["/ui_test"], env=env)
        wid = self.ui_window(p)
        self.assertIsNotNone(wid)
        self.click_button(wid, "homepage_button")
        self.assertTrue(harness.wait_until(lambda: self.s.records("opener"), 10),
                        "the address was not handed to the desktop")
        self.assertEqual(self.s.records("opener")[0][1:], [url])
        self.assertIsNone(p.poll())

    def test_drag_area_edges(self):
        fx, fy, fw, fh = make_skin.layout()["frame_pos"]
        p, wid = self.ui()
        cases = [
            ((fx + fw - 1, 20), True),      # last column inside
            ((fx + fw, 20), False),          # the right edge lies outside
            ((100, fy + fh - 1), True),      # last row inside
            ((100, fy + fh), False),         # the bottom edge lies outside
            ((fx, fy + 20), True),           # the left edge lies inside
            ((100, fy), True),               # and the top edge
        ]
        for (px, py), drags in cases:
            with self.subTest(point=(px, py)):
                x0, y0, _, _ = self.s.geometry(wid)
                self.s.press_at(wid, px, py)
                for _ in range(4):
                    self.assertTrue(self.s.mouse_by(10, 8))
                self.s.release()
                if drags:
                    harness.wait_until(lambda: self.s.geometry(wid)[:2] == (x0 + 40, y0 + 32), 5)
                else:
                    self.assertTrue(self.sync(p, wid), "no window menu")
                x1, y1, _, _ = self.s.geometry(wid)
                if drags:
                    self.assertEqual((x1 - x0, y1 - y0), (40, 32))
                else:
                    self.assertEqual((x1, y1), (x0, y0))
        self.assertIsNone(p.poll())

    def test_about_box_from_the_window_menu(self):
        p, wid = self.ui()
        for how in ("right click", "Alt+Space"):
            with self.subTest(how):
                if how == "right click":
                    self.s.click(wid, 300, 240, button=3)
                else:
                    self.s.key(wid, "alt+space")
                menu = self.wait_message_box(p, wid, timeout=5)
                self.assertIsNotNone(menu, "no menu")
                self.s.xdotool("key", "a")      # the entry "Updater 정보(&A)..."
                about = harness.wait_until(
                    lambda: self.s.windows(name="^Updater 정보$", pid=None), 5)
                self.assertTrue(about, "no About box")
                self.s.key(about[0], "Return")
                self.assertTrue(harness.wait_until(
                    lambda: not self.s.windows(name="^Updater 정보$"), 5), "About box stays")
                self.assertIsNone(p.poll())

    def tooltip(self, p, wid, button):
        """Hovers button and returns (picture, geometry) of the tooltip that appears."""
        x, y, w, h = make_skin.layout()["buttons"][button][0]
        def tips():
            return [t for t in self.s.windows(pid=p.pid) if t != wid]
        self.s.mouse_to(0, 0)
        self.assertTrue(harness.wait_until(lambda: not tips(), 5), "a tooltip stays")
        self.s.focus(wid)          # tips show for the active window
        self.s.mouse_to(x + 5, y + 5, wid=wid)
        self.s.mouse_to(x + w // 2, y + h // 2, wid=wid)
        shown = harness.wait_until(tips, 5)
        self.assertTrue(shown, "no tooltip for %s" % button)
        geo = self.s.geometry(shown[0])
        return self.s.settled_screenshot(geo, self.s.path("logs", "tip-%s.png" % button)), geo

    @staticmethod
    def widest_gap(img, geo):
        """The widest run of blank columns between ink in the tooltip's second line."""
        tx, ty, tw, th = geo
        bg = img.pixel(tx + tw - 3, ty + th // 2)
        ink = []
        for cx in range(tx + 2, tx + tw - 2):
            ink.append(any(sum(abs(a - b) for a, b in zip(img.pixel(cx, cy), bg)) > 150
                           for cy in range(ty + th // 2 + 1, ty + th - 2)))
        cols = [i for i, v in enumerate(ink) if v]
        if not cols:
            return 0
        gap = best = 0
        for v in ink[cols[0]:cols[-1] + 1]:
            gap = 0 if v else gap + 1
            best = max(best, gap)
        return best

    def test_start_tooltip_holds_the_title_with_its_spaces(self):
        self.NAME = "T"
        p, wid = self.ui()
        img, geo = self.tooltip(p, wid, "start_button")
        self.assertGreater(geo[3], 24, "the tip has one line only")
        # "T -" + 35 spaces + "(을)를 시작합니다.": a wide blank run inside the line.
        self.assertGreater(self.widest_gap(img, geo), 60)
        img, geo = self.tooltip(p, wid, "option_button")
        self.assertLess(self.widest_gap(img, geo), 25)


class FileCheckTest(E2ECase):
    """The file-check button fetches a file whose content changed at the same time and size."""

    def test_file_check(self):
        self.serve()
        self.publish({"data/level.bin": 40_000, "other.txt": "same\n"})
        self.install(auto_close=0)
        p = self.start()
        wid = self.main_window(p)
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30))
        path = os.path.join(self.app, "data", "level.bin")
        with open(path, "rb") as f:
            good = f.read()
        st = os.stat(path)
        harness.write_file(path, bytes(b ^ 0x5A for b in good[:100]) + good[100:])
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        mark = self.nginx.mark()

        # The window enables its buttons with the state text of the end.
        self.assertTrue(self.s.wait_log("CUpdaterDlg::SetStateText : 업데이트가 완료되었습니다.", 5))
        self.click_button(wid, "file_check_button")
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30, count=2))
        self.assertEqual(self.fetched(mark, count=1), ["/%s/1/f/data/level.bin.zip" % self.NAME])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), good)
        lines = [m for m in self.s.log_messages() if m.startswith("33333333    data")]
        self.assertEqual(len(lines), 1, "no CRC line for the changed file")
        self.assertRegex(lines[0], r"^33333333    data[/\\]level\.bin  -?\d+$")
        self.assertLess(abs(int(lines[0].rsplit(" ", 1)[1])), 60)   # time and size agreed
        self.assertIsNone(p.poll())



class FileCheckUtcTest(FileCheckTest):
    TZ = "UTC"


if __name__ == "__main__":
    unittest.main()
