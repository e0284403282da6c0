"""The built-in skin: a u_client.ini of three lines (no skin image) gives a full window.
Pixel checks of its elements under Xvfb; the screenshots stay in the artifacts folder
(E2E_ARTIFACTS, or e2e-artifacts beside the programs' folder)."""
import os

from harness import BIN, E2ECase, pattern_bytes

BACKGROUND = (0x24, 0x2B, 0x38)
TITLE_BAR = (0x18, 0x1D, 0x26)
BAR_BACK = (0x10, 0x14, 0x1B)
BAR_FILL = (0x3D, 0x9B, 0xE9)
BUTTON_FACE = (0x3A, 0x44, 0x55)
START_FACE = (0x2F, 0x80, 0xD0)
TRANSPARENT = (0xFF, 0x00, 0xFF)
WIDTH, HEIGHT = 420, 300


def artifacts():
    d = os.environ.get("E2E_ARTIFACTS") or os.path.join(os.path.dirname(BIN), "e2e-artifacts")
    os.makedirs(d, exist_ok=True)
    return d


class DefaultSkinTest(E2ECase):

    def install_plain(self, **keys):
        return self.s.install(self.app, self.main_section(**keys), exe_name=self.EXE, skin=False)

    def shot(self, p, name):
        wid = self.main_window(p)
        self.assertIsNotNone(wid)
        x, y, w, h = self.s.geometry(wid)
        self.assertEqual((w, h), (WIDTH, HEIGHT))
        img = self.s.settled_screenshot((x, y, w, h))
        img.save(os.path.join(artifacts(), name))
        img.save(self.s.path("logs", name))
        return wid, (lambda px, py: img.pixel(x + px, y + py))

    def has_ink(self, at, rect, ground):
        """Whether rect (x, y, w, h) holds pixels other than its ground colour: drawn text."""
        x0, y0, w, h = rect
        return any(at(x, y) != ground for y in range(y0, y0 + h) for x in range(x0, x0 + w))

    def test_elements_of_the_idle_window(self):
        self.serve()
        self.publish({"a.txt": "a"})
        self.install_plain()
        p = self.start("/ui_test")
        wid, at = self.shot(p, "default_skin.png")
        self.assertEqual(at(200, 230), BACKGROUND)
        self.assertEqual(at(330, 4), TITLE_BAR)
        self.assertNotEqual(at(0, 0), TRANSPARENT)          # the corners are cut away
        self.assertTrue(self.has_ink(at, (12, 9, 300, 18), TITLE_BAR))    # the title
        self.assertTrue(self.has_ink(at, (12, 44, 60, 18), BACKGROUND))   # state "-"
        self.assertTrue(self.has_ink(at, (12, 192, 70, 16), BACKGROUND))  # "남은 시간"
        self.assertTrue(self.has_ink(at, (12, 72, 40, 16), BACKGROUND))   # file name "-"
        for y in (94, 130, 157):                            # the three bars, empty
            self.assertEqual(at(200, y), BAR_BACK, y)
            self.assertEqual(at(400, y), BAR_BACK, y)
        self.assertEqual(at(321, 253), START_FACE)          # start
        for x in (15, 99, 183, 249):                        # file check, homepage, option, cancel
            self.assertEqual(at(x, 253), BUTTON_FACE, x)
        self.assertTrue(self.has_ink(at, (318, 250, 90, 32), START_FACE))  # "시작"
        self.s.key(wid, "Escape")
        self.assertEqual(self.assertExits(p, 30), 0)

    def test_a_run_fills_the_bars_and_texts(self):
        self.serve()
        self.publish({"data/a.pak": pattern_bytes(400_000), "b.txt": "b"})
        self.install_plain()
        p = self.start()
        self.assertTrue(self.s.wait_log("업데이트가 완료되었습니다.", timeout=60))
        wid, at = self.shot(p, "default_skin_done.png")
        self.assertEqual(at(400, 157), BAR_FILL)            # the overall bar is full
        self.assertEqual(at(14, 157), BAR_FILL)
        self.assertTrue(self.has_ink(at, (122, 170, 176, 16), BACKGROUND))  # "390KB/390KB"
        self.assertTrue(self.has_ink(at, (12, 170, 110, 16), BACKGROUND))   # "2/2"
        with open(os.path.join(self.app, "data/a.pak"), "rb") as f:
            self.assertEqual(len(f.read()), 400_000)
        self.s.key(wid, "Escape")
        self.assertEqual(self.assertExits(p, 30), 0)
