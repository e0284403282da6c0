"""A second copy of the updater started from the same path."""
import os
import time
import unittest

import harness
from harness import E2ECase

QUESTION = "프로그램이 중복실행되었습니다.\r\n\r\n실행중인 프로그램을 강제 종료하시겠습니까?"


class SecondCopyTest(E2ECase):
    # The second copy may end every process of its file name; a name of this test's own keeps
    # that away from everything else running on the machine.
    EXE = "upd_%d" % os.getpid()

    def first_copy(self, **keys):
        self.serve()
        self.publish({"readme.txt": "x\n"})
        self.install(auto_close=0, **keys)
        p1 = self.start()
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30))
        return p1

    def second_copy(self, p1):
        p2 = self.start(fresh_log=False)
        w2 = self.main_window(p2)
        self.assertIsNotNone(w2)
        return p2, w2

    def test_cancel_brings_the_first_to_the_front(self):
        p1 = self.first_copy()
        w1 = self.main_window(p1)
        self.assertIsNotNone(w1)
        p2, w2 = self.second_copy(p1)
        self.assertTrue(self.message_logged(QUESTION, 15), "no question")
        self.assertEqual(self.s.window_name(w2), self.title() + " - Close Wait")
        self.assertTrue(self.s.wait_log("OneProgram.Create() == FALSE -3-", 1))
        box = self.wait_message_box(p2, w2)
        self.assertIsNotNone(box)
        self.answer(box, "Escape")
        self.assertExits(p2, 5)
        self.assertIsNone(p1.poll(), "the first copy was ended")
        self.assertEqual(harness.wait_until(lambda: self.s.focused() == w1, 3) and w1,
                         w1, "the first copy's window is not the active one")
        self.assertEqual(self.s.window_name(w1), self.title())
        # The second copy started no run of its own.
        self.assertFalse(any("Create : start" in m for m in self.s.log_messages()))

    def test_ok_ends_the_first_and_a_third_ends_the_second_unasked(self):
        p1 = self.first_copy()
        p2, w2 = self.second_copy(p1)
        self.assertTrue(self.message_logged(QUESTION, 15), "no question")
        box = self.wait_message_box(p2, w2)
        self.assertIsNotNone(box)
        self.answer(box, "Return")
        self.assertIsNotNone(harness.wait_until(lambda: p1.poll() is not None, 5) or None,
                             "the first copy still runs")
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30),
                        "the second copy did not update")
        self.assertIsNone(p2.poll())
        self.assertEqual(self.s.window_name(w2), self.title() + " - Close Wait")

        # The second copy now holds the guard, but no window has the title any more (its own
        # caption kept " - Close Wait"): a third copy ends it without asking.
        p3 = self.start(fresh_log=False)
        self.assertTrue(self.s.wait_log("OneProgram.Create() == FALSE -4-", 15))
        self.assertIsNotNone(harness.wait_until(lambda: p2.poll() is not None, 5) or None,
                             "the second copy still runs")
        self.assertNotIn("CUpdaterDlg::MessageBox", self.s.log_text())
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 30))
        self.assertIsNone(p3.poll())


class OtherInstallationTest(E2ECase):
    """Two installations whose updaters share a file name (another game that kept the
    default name): the second copy of one ends only copies of its own program file, never
    the other installation's updater in the middle of its download."""
    EXE = "upd_%d" % os.getpid()

    @staticmethod
    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def test_second_copy_leaves_another_installations_updater(self):
        self.serve(extra="location ~ \\.zip$ { limit_rate 100k; }")
        self.publish({"big.bin": harness.pattern_bytes(8 << 20)})
        self.install(auto_close=1)
        other = self.s.path("other-app")
        self.s.install(other, self.main_section(auto_close=1), exe_name=self.EXE)
        # The other game's updater keeps its log apart (each updater restarts its log).
        other_state = self.s.path("other-state")
        os.makedirs(other_state, exist_ok=True)
        p_other = self.s.updater(other, ["--headless"], exe_name=self.EXE,
                                 env=self.s.env(XDG_STATE_HOME=other_state))
        other_log = os.path.join(other_state, "u_log.log")
        self.assertTrue(harness.wait_until(
            lambda: "DownloadThreadProc : download and unzip" in self.read(other_log), 30),
            "the other installation's updater did not begin its download")
        p1 = self.start("--headless")
        self.assertTrue(self.s.wait_log("DownloadThreadProc : download and unzip", 30),
                        "the first copy did not begin its download")
        # The first copy has no window, so the second one ends the copies without asking.
        p2 = self.start(fresh_log=False)
        self.assertTrue(self.s.wait_log("OneProgram.Create() == FALSE -4-", 15))
        self.assertIsNotNone(harness.wait_until(lambda: p1.poll() is not None, 5) or None,
                             "the first copy still runs")
        self.assertTrue(harness.holds(lambda: p_other.poll() is None, 2),
                        "the other installation's updater was ended")
        self.assertIsNone(p2.poll())


class SecondCopyCodePage949Test(SecondCopyTest):
    """The same with a name that a Korean system wrote in its code page: the second copy
    finds the first one's window by the converted title and asks."""
    NAME = "테스트"
    test_ok_ends_the_first_and_a_third_ends_the_second_unasked = None

    def install(self, **keys):
        folder = super().install(**keys)
        path = os.path.join(folder, "u_client.ini")
        with open(path, "rb") as f:
            data = f.read()
        utf8 = ("\nname=" + self.NAME + "\n").encode("utf-8")
        self.assertIn(utf8, data)
        data = data.replace(utf8, ("\nname=" + self.NAME + "\n").encode("cp949"))
        with open(path, "wb") as f:
            f.write(data)
        return folder


if __name__ == "__main__":
    unittest.main()
