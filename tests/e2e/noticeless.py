"""The updater built without the notice view (run by tests/noticeless with that build's
programs): with notice_show=1 the update runs to its end and the notice area shows the skin,
never the page."""
import os
import unittest

import harness
import make_skin
from harness import E2ECase

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(0, 200, 0); }
</style></head><body></body></html>
"""


class NoticelessTest(E2ECase):
    NAME = "noticeless"

    def test_update_runs_and_the_notice_area_stays_empty(self):
        self.serve()
        harness.write_file(os.path.join(self.www, "notice", "index.html"), PAGE)
        release = {"readme.txt": "no notice\n", "data/blob.bin": 50_000}
        rel = self.publish(release)
        nx, ny, nw, nh = make_skin.layout()["notice_pos"]
        self.install(notice_show=1, notice_url=self.nginx.url + "/notice/index.html",
                     notice_pos="(%d,%d,%d,%d)" % (nx, ny, nw, nh))
        p = self.start()
        wid = self.main_window(p)
        self.assertIsNotNone(wid, "no window")
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 60))
        self.assertInstalled(rel, release)
        x, y, _, _ = self.main_geometry(p)
        green = lambda: self.s.screenshot().pixel(x + nx + nw // 2, y + ny + nh // 2) == (0, 200, 0)
        self.assertTrue(harness.holds(lambda: not green(), 3, step=0.5),
                        "the page showed in a build without the notice view")
        self.assertFalse(os.path.exists(os.path.join(self.app, "QtWebEngineProcess")))
        self.assertIsNone(p.poll())


if __name__ == "__main__":
    unittest.main()
