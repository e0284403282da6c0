"""Runs killed at random moments: every installed file stays whole (the old or the new one),
nothing is written outside the installation, and the next complete run installs the release
and leaves no temporary file behind."""
import os
import random
import re
import signal
import sys
import time
import zlib

import harness
from harness import E2ECase

KILLS = 6
# A hidden temporary file beside its target: ".<name>.~<pid>.<n>.tmp".
BESIDE_TEMP = re.compile(r"^\..*\.~\d+\.\d+\.tmp$")


def release(version):
    """Files that all change between versions: incompressible ones (transfer time), runs of one
    byte (inflating and writing time) and small ones."""
    files = {"client": harness.recorder_script("client")}
    for i in range(4):
        files["data/pack%d.bin" % i] = harness.pattern_bytes(1_500_000 + 100_000 * i,
                                                             seed=version * 10 + i)
    for i in range(3):
        files["levels/level%d.dat" % i] = bytes([version + i]) * (12_000_000 + i)
    for i in range(6):
        files["text/note%d.txt" % i] = "version %d, note %d\n" % (version, i)
    return files


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


class KilledRunsTest(E2ECase):
    EXE = "upd_kill_%d" % os.getpid()

    def crcs(self, files):
        return {name: crc(data.encode() if isinstance(data, str) else data)
                for name, data in files.items()}

    def installed_crc(self, name):
        path = os.path.join(self.app, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return crc(f.read())

    def temp_files(self):
        """Temporary files of the updater anywhere in the installation."""
        found = []
        for root, dirs, files in os.walk(self.app):
            rel = os.path.relpath(root, self.app)
            for d in dirs:
                if d == "~u_stage":
                    found.append(os.path.join(rel, d))
            for f in files:
                if f in ("~u_temp0.tmp", "~u_temp1.tmp", "u_client.tmp") or BESIDE_TEMP.match(f):
                    found.append(os.path.join(rel, f))
        return sorted(found)

    def outside_files(self):
        """Files of the session outside the installation that the updater may not write."""
        keep = {"app", "www", "nginx", "logs", "records", "state", "config", "runtime"}
        out = set()
        for top in os.listdir(self.s.root):
            if top in keep or top.startswith("release-"):
                continue
            for root, _dirs, files in os.walk(os.path.join(self.s.root, top)):
                out.update(os.path.relpath(os.path.join(root, f), self.s.root) for f in files)
        return out

    def run_to_end(self):
        p = self.start()
        self.assertExits(p, 90)
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 5),
                        "the run did not succeed:\n" + self.s.log_text()[-3000:])

    def test_killed_runs_then_a_complete_one(self):
        seed = int(os.environ.get("E2E_SEED", str(int(time.time()))))
        print("test_kill: seed %d (E2E_SEED reproduces it)" % seed, file=sys.stderr)
        rng = random.Random(seed)
        self.serve()
        v1 = release(1)
        self.publish(v1, mtime=1_700_000_000)
        self.install(auto_close=1)
        # Version 1 installed completely; how long its run took sets the kill window.
        t0 = time.monotonic()
        p = self.start()
        self.assertTrue(self.s.wait_log("UpdateProc : start", 30))
        started = time.monotonic()
        self.assertTrue(self.s.wait_log("UpdateProc : end", 90))
        window = max(0.3, time.monotonic() - started)
        self.assertExits(p, 30)
        print("test_kill: first run %.1f s, update %.2f s" % (time.monotonic() - t0, window),
              file=sys.stderr)
        outside = self.outside_files()
        # Every file as any published version has it: a killed run may leave some files new.
        seen = {name: {c} for name, c in self.crcs(v1).items()}
        for k in range(KILLS):
            # A new version for every run, so that each one has everything to fetch.
            files = release(2 + k)
            self.publish(files, mtime=1_700_000_000 + 100_000 * (k + 1))
            for name, c in self.crcs(files).items():
                seen[name].add(c)
            p = self.start()
            self.assertTrue(self.s.wait_log("UpdateProc : start", 30), "run %d did not start" % k)
            delay = rng.uniform(0, window * 1.2)
            time.sleep(delay)
            os.kill(p.pid, signal.SIGKILL)
            p.wait(10)
            ended = "UpdateProc : end" in self.s.log_text()
            print("test_kill: kill %d after %.2f s%s, left: %s" % (
                k, delay, " (the run had ended)" if ended else "", self.temp_files()),
                file=sys.stderr)
            for name in files:
                self.assertIn(self.installed_crc(name), seen[name],
                              "%s is no version's after kill %d" % (name, k))
            self.assertEqual(self.outside_files(), outside, "written outside after kill %d" % k)

        self.run_to_end()
        for name, c in self.crcs(files).items():
            self.assertEqual(self.installed_crc(name), c, name)
        self.assertEqual(self.temp_files(), [])
        self.assertEqual(self.outside_files(), outside)


def chunked_release(version, base):
    """A pack published in chunks (above 1 MiB here), changed in a few places per version."""
    pack = bytearray(base)
    for i in range(version):
        at = (i * 2_654_435) % (len(pack) - 50_000)
        pack[at:at + 40_000] = harness.pattern_bytes(40_000, seed=1000 + i)
    pack += harness.pattern_bytes(300_000 * version, seed=2000 + version)
    return {"client": harness.recorder_script("client"), "data/pack.bin": bytes(pack)}


class KilledChunkedRunsTest(E2ECase):
    """Runs killed while a chunked item is fetched and assembled: the installed pack is always
    one version's, and the next complete run installs the new one exactly, from what the
    killed runs placed."""
    EXE = "upd_killc_%d" % os.getpid()
    ARGS = ["--chunk-above", "1048576"]

    def test_killed_assembly_then_a_complete_one(self):
        seed = int(os.environ.get("E2E_SEED", str(int(time.time()))))
        print("test_kill: chunked seed %d (E2E_SEED reproduces it)" % seed, file=sys.stderr)
        rng = random.Random(seed)
        # Slow enough that a kill finds the ranges in flight.
        self.serve(limit_rate="1m")
        base = harness.pattern_bytes(12_000_000, seed=5)
        v1 = chunked_release(1, base)
        self.publish(v1, mtime=1_700_000_000, args=self.ARGS)
        self.install(auto_close=1)
        p = self.start()
        self.assertExits(p, 90)
        pack = os.path.join(self.app, "data/pack.bin")
        v2 = chunked_release(2, base)
        self.publish(v2, mtime=1_700_100_000, args=self.ARGS)
        versions = {crc(v1["data/pack.bin"]), crc(v2["data/pack.bin"])}
        for k in range(4):
            with open(pack, "rb") as f:
                if crc(f.read()) == crc(v2["data/pack.bin"]):
                    break  # a kill came after the rename
            p = self.start()
            self.assertTrue(self.s.wait_log("DownloadAndUnzip : chunks (", 30),
                            "run %d made no plan:\n%s" % (k, self.s.log_text()[-3000:]))
            time.sleep(rng.uniform(0, 0.8))
            os.kill(p.pid, signal.SIGKILL)
            p.wait(10)
            with open(pack, "rb") as f:
                self.assertIn(crc(f.read()), versions, "pack is no version's after kill %d" % k)
            print("test_kill: chunked kill %d: %s" % (k, re.findall(
                r"chunks \(url:[^)]*\)", self.s.log_text())), file=sys.stderr)
        p = self.start()
        self.assertExits(p, 90)
        log = self.s.log_text()
        self.assertIn("CUpdaterDlg::OnEndUpdate(TRUE) -1-", log)
        with open(pack, "rb") as f:
            self.assertEqual(f.read(), v2["data/pack.bin"])
        self.assertFalse(os.path.exists(os.path.join(self.app, "~u_part")))
        self.assertFalse(os.path.exists(os.path.join(self.app, "~u_stage")))


if __name__ == "__main__":
    import unittest
    unittest.main()
