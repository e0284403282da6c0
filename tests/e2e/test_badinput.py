"""Bad configurations: the updater reports a failure code in its status and neither crashes
nor hangs."""
import os
import signal
import unittest

import harness
from harness import E2ECase


class BadConfigurationTest(E2ECase):
    def test_bad_configurations(self):
        self.serve()
        self.publish({"readme.txt": "x\n"})
        huge = "".join("[s%d]\nkey=%s\n" % (i, "v" * 900) for i in range(6000))
        cases = [
            # (case, how the installation is broken, log line that ends the attempt)
            ("no u_client.ini", "no_ini", "( bRtn == FALSE ) -1-"),
            ("skin that is not a BMP", "bad_skin", "OnEndUpdate(TRUE) -1-"),
            ("huge and corrupt configuration", "huge", "OnEndUpdate(TRUE) -1-"),
            ("update_url without scheme or host", {"update_url": "no-host-here"},
             "( bRtn == FALSE ) -1-"),
            ("update_url with a scheme only", {"update_url": "http://"},
             "( bRtn == FALSE ) -1-"),
        ]
        for case, broken, end_line in cases:
            with self.subTest(case):
                for f in ("u_dat.dat", "u_ver.dat", "readme.txt"):
                    if os.path.exists(os.path.join(self.app, f)):
                        os.remove(os.path.join(self.app, f))
                keys = broken if isinstance(broken, dict) else {}
                self.install(auto_close=0, **keys)
                if broken == "no_ini":
                    os.remove(os.path.join(self.app, "u_client.ini"))
                elif broken == "bad_skin":
                    harness.write_file(os.path.join(self.app, "skin.bmp"), "GIF89a not a bitmap")
                elif broken == "huge":
                    with open(os.path.join(self.app, "u_client.ini"), "a", encoding="utf-8") as f:
                        f.write("\x00\xff garbage ]]] [[[\n=\n" + huge)
                p = self.start()
                self.assertTrue(self.s.wait_log(end_line, 40), "the attempt did not end")
                self.assertTrue(harness.holds(lambda: p.poll() is None, 0.5),
                                "the updater ended (code %s)" % p.returncode)
                last = self.s.states()[-1]
                if end_line.startswith("( bRtn"):
                    self.assertRegex(last, r"^업데이트 생성이 실패하였습니다\. \(코드:[1-9]\d*\)$")
                else:
                    self.assertEqual(last, "업데이트가 완료되었습니다.")
                p.send_signal(signal.SIGTERM)
                if self.wait_exit(p, 5) is None:
                    p.kill()
                    p.wait(5)


if __name__ == "__main__":
    unittest.main()
