"""The notice view: the page of notice_url in the notice_pos rectangle, and the external
object that its script reads."""
import os
import time
import unittest

import harness
import make_skin
from harness import E2ECase

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(200, 0, 0); }
</style></head><body><script>
// Green when the external object answers "Wibble", blue for any other answer.
function paint(v) {
  document.body.style.background = v === "Wibble" ? "rgb(0, 200, 0)" : "rgb(0, 0, 200)";
  document.title = "external:" + v;
}
try {
  Promise.resolve(window.external && window.external.xxyyzz)
    .then(paint, function () { paint("error"); });
} catch (e) { paint("error"); }
</script></body></html>
"""


class NoticeTest(E2ECase):
    def test_notice_page_and_external_object(self):
        self.serve()
        harness.write_file(os.path.join(self.www, "notice", "index.html"), PAGE)
        self.publish({"readme.txt": "x\n"})
        lay = make_skin.layout()
        nx, ny, nw, nh = lay["notice_pos"]
        self.install(notice_show=1, notice_url=self.nginx.url + "/notice/index.html",
                     notice_pos="(%d,%d,%d,%d)" % (nx, ny, nw, nh))
        self.s.watch_maps()
        p = self.start("/ui_test")
        wid = self.main_window(p, timeout=20)
        self.assertIsNotNone(wid)
        x, y, _, _ = self.main_geometry(p)

        def centre():
            img = self.s.screenshot()
            return img.pixel(x + nx + nw // 2, y + ny + nh // 2)

        answered = ((0, 200, 0), (0, 0, 200))
        colour = harness.wait_until(lambda: (lambda c: c if c in answered else None)(centre()),
                                    30, step=0.3)
        self.s.screenshot(self.s.path("logs", "notice.png"))
        self.assertIsNotNone(colour, "the notice page did not show (centre %s)" % (centre(),))
        self.assertEqual(colour, (0, 200, 0), "the external object did not answer Wibble")
        # The page fills its rectangle and no more: just outside it is the skin.
        img = self.s.screenshot()
        self.assertEqual(img.pixel(x + nx + 2, y + ny + 2), (0, 200, 0))
        self.assertEqual(img.pixel(x + nx + nw - 3, y + ny + nh - 3), (0, 200, 0))
        skin = harness.Bmp(harness.skin_file())
        self.assertEqual(img.pixel(x + nx + nw + 5, y + ny + nh // 2),
                         skin.pixel(nx + nw + 5, ny + nh // 2))
        self.assertIn("/notice/index.html", [r[1] for r in self.nginx.requests()])
        self.assertIsNone(p.poll())
        # The window is mapped once: the view's surface did not make it anew after it showed.
        self.assertEqual(self.s.mapped_windows(), [self.main_window(p)])


if __name__ == "__main__":
    unittest.main()
