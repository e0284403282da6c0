"""docs/GUIDE.md as a newcomer follows it: its marked shell blocks ("```sh guide") run in
order in one shell, as written, with the variables it defines at its top pointed at this
build, a scratch folder and a free port; the installs, the updates and the signed update
must all succeed. Its key table names every key of the configuration template."""
import os
import re
import shutil
import signal
import subprocess
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GUIDE = os.path.join(ROOT, "docs", "GUIDE.md")


def guide_blocks():
    with open(GUIDE, encoding="utf-8") as f:
        return re.findall(r"^```sh guide\n(.*?)^```$", f.read(), re.S | re.M)


class GuideTest(unittest.TestCase):

    def setUp(self):
        for prog in ("updater", "u_changer.exe", "u_publish"):
            if not harness.have(prog):
                self.skipTest("%s is not built" % prog)
        for tool in ("nginx", "patchelf", "convert"):
            if not shutil.which(tool):
                self.skipTest("the guide needs %s" % tool)
        self.s = harness.Session()
        self.addCleanup(lambda: self.s.close(failed=harness.failed(self)))
        self.work = self.s.path("work")

    def stop_nginx(self):
        try:
            with open(os.path.join(self.work, "nginx", "nginx.pid")) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass

    def test_the_guide_runs_as_written(self):
        blocks = guide_blocks()
        self.assertGreaterEqual(len(blocks), 8)
        # The guide publishes signed from the first version on, and its client has the key.
        publishes = [l for b in blocks for l in b.splitlines() if '/u_publish" --release' in l]
        self.assertGreaterEqual(len(publishes), 3)
        self.assertFalse([b for b in blocks if "--unsigned" in b])
        self.assertTrue([b for b in blocks if "public_key=$(cat" in b])
        script = "set -euo pipefail\n" + "\n".join(blocks)
        env = self.s.env(SRC=ROOT, BIN=os.environ["E2E_BIN"], WORK=self.work,
                         PORT=str(harness.free_port()))
        env.pop("DISPLAY", None)
        self.addCleanup(self.stop_nginx)
        r = subprocess.run(["bash", "-c", script], env=env, cwd=self.s.root, timeout=400,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL)
        out = r.stdout.decode(errors="replace")
        with open(self.s.path("logs", "guide.log"), "w") as f:
            f.write(out)
        self.assertEqual(r.returncode, 0, out[-4000:])
        for line in ("mygame 1 started",
                     "u_publish: against version 1: 1 new, 1 changed, 0 removed, 2 unchanged",
                     "u_publish: dry run: nothing was written to ",
                     "u_publish: the list is signed by key id "):
            self.assertIn(line, out)
        self.assertEqual(out.count("u_publish: the list is signed by key id "), 4, out)
        # The server was stopped by the guide's last step.
        self.assertFalse(os.path.exists(os.path.join(self.work, "nginx", "nginx.pid")), out)

    def test_every_key_of_the_template_is_in_the_table(self):
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        with open(os.path.join(ROOT, "scripts", "u_client.ini.template")) as f:
            keys = re.findall(r"^([a-z_0-9]+)=", f.read(), re.M)
        self.assertGreater(len(keys), 20)
        for key in keys:
            self.assertIn("| `%s` |" % key, guide)


if __name__ == "__main__":
    unittest.main()
