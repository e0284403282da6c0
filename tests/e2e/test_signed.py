"""Signed releases with the real programs: an installation whose u_client.ini holds the
publisher's public key takes a signed self-update through u_changer.exe, and never hands over
a copy of the updater whose archive a mirror swapped for another of the same size and CRC-32."""
import os
import shutil
import time
import unittest
import zipfile
import zlib

import harness
from harness import E2ECase


def forge_crc(data, want):
    """data with its last four bytes chosen so that its CRC-32 is want (the CRC is affine in
    those 32 bits: solve the system over GF(2))."""
    head = zlib.crc32(data[:-4])
    crc_with = lambda tail: zlib.crc32(tail.to_bytes(4, "little"), head)
    base = crc_with(0)
    rows = [(crc_with(1 << i) ^ base, 1 << i) for i in range(32)]
    solved = []
    for bit in range(32):
        pivot = next(r for r in rows if r[0] >> bit & 1)
        rows.remove(pivot)
        rows = [(r[0] ^ pivot[0], r[1] ^ pivot[1]) if r[0] >> bit & 1 else r for r in rows]
        solved = [(s[0] ^ pivot[0], s[1] ^ pivot[1]) if s[0] >> bit & 1 else s for s in solved]
        solved.append(pivot)
    target, tail = want ^ base, 0
    for value, pick in solved:
        if target & value:
            tail ^= pick
    out = data[:-4] + tail.to_bytes(4, "little")
    assert zlib.crc32(out) == want
    return out


def forged_zip(path, entry, content, size, crc):
    """A sound zip of entry (holding content, padded) of exactly size bytes and CRC-32 crc; the
    forgery sits in the last four bytes of the archive comment."""
    def write(length):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            z.comment = b"1234"
            z.writestr(entry, (content * (length // max(1, len(content)) + 1))[:length])
        with open(path, "rb") as f:
            return f.read()
    data = write(size - len(write(0)))
    assert len(data) == size
    return forge_crc(data, crc)


class SignedSelfUpdateTest(E2ECase):
    TZ = "UTC"

    def setUp(self):
        super().setUp()
        if not harness.have("u_changer.exe"):
            self.skipTest("u_changer.exe is not built")
        self.serve()
        keys = self.s.path("keys")
        r = self.s.run([harness.bin_path("u_publish"), "keygen", "--out", keys], check=False)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(os.path.join(keys, "u_sign.pub")) as f:
            self.public_key = f.read().strip()
        self.s.recorder(self.app, "client")
        with open(harness.bin_path("updater"), "rb") as f:
            self.old = f.read()
        self.new = self.old + b"\n#e2e-signed-build\n"
        self.publish({self.EXE: self.new, "client": harness.recorder_script("client"),
                      "readme.txt": "v1\n"}, mtime=int(time.time()) - 3600,
                     sign_key=os.path.join(keys, "u_sign.key"))
        self.install(auto_start=1, auto_close=1, app_name="client", public_key=self.public_key)

    def installed(self):
        with open(os.path.join(self.app, self.EXE), "rb") as f:
            return f.read()

    def changer_log(self):
        return self.s.log_text("u_changer.log")

    def test_signed_copy_is_handed_over(self):
        p = self.start("/app_param", "-s")
        self.assertExits(p, 60)
        self.assertTrue(harness.wait_until(
            lambda: "CChanger::Start : started" in self.changer_log(), 15), "no hand-over")
        self.assertTrue(harness.wait_until(lambda: self.installed() == self.new, 30),
                        "the signed build was not installed")
        self.assertTrue(harness.wait_until(lambda: len(self.s.records("client")) >= 1, 40),
                        "the client was not started")
        self.assertIn("list check (version:1", self.s.log_text())

    def test_swapped_copy_is_never_handed_over(self):
        zpath = os.path.join(self.www, self.NAME, "1", "f", self.EXE + ".zip")
        with open(zpath, "rb") as f:
            original = f.read()
        evil = forged_zip(zpath, self.EXE, b"#!/bin/sh\necho owned > owned.txt\n", len(original),
                          zlib.crc32(original))
        self.assertEqual((len(evil), zlib.crc32(evil)), (len(original), zlib.crc32(original)))
        harness.write_file(zpath, evil)

        p = self.start("/app_param", "-s")
        self.assertExits(p, 60)
        log = self.s.log_text()
        self.assertIn("DownloadAndUnzip : hash error (url:f/%s.zip" % self.EXE, log)
        self.assertIn("UpdateProc : error (code:3070)", log)
        time.sleep(1.0)
        self.assertNotIn("CChanger::Run : start", self.changer_log())
        self.assertEqual(self.installed(), self.old)
        self.assertFalse(os.path.exists(os.path.join(self.app, "u_client.tmp")))
        self.assertFalse(os.path.exists(os.path.join(self.app, "owned.txt")))
        # The signed items arrived; the client starts as after any failed run with auto_start.
        with open(os.path.join(self.app, "readme.txt")) as f:
            self.assertEqual(f.read(), "v1\n")


class ForeignListTest(E2ECase):
    """Two products signed with one key: a mirror that copies the other product's signed list
    and archives into this one's folder gets nothing installed and the other client is never
    started; the run fails with 3030 and the log names both names."""
    TZ = "UTC"

    def test_another_products_list_is_refused(self):
        self.serve()
        keys = self.s.path("keys")
        r = self.s.run([harness.bin_path("u_publish"), "keygen", "--out", keys], check=False)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(os.path.join(keys, "u_sign.pub")) as f:
            public_key = f.read().strip()
        key = os.path.join(keys, "u_sign.key")
        self.publish({"client": harness.recorder_script("a-client"), "readme.txt": "A\n"},
                     mtime=int(time.time()) - 3600, sign_key=key)
        self.install(auto_start=1, auto_close=1, app_name="client", public_key=public_key)
        self.assertEqual(self.assertExits(self.start()), 0, self.s.log_text())
        self.assertTrue(harness.wait_until(lambda: len(self.s.records("a-client")) == 1, 20))

        # The other product's version 2, signed by the same key, copied over this one's.
        other = self.s.path("release-other")
        harness.make_release(other, {"client": harness.recorder_script("b-client"),
                                     "readme.txt": "B\n"}, mtime=int(time.time()) - 1800)
        self.s.publish(other, "other", 2, out=self.www, mirrors=[self.nginx.url], sign_key=key)
        shutil.copytree(os.path.join(self.www, "other", "2"),
                        os.path.join(self.www, self.NAME, "2"))
        shutil.copy(os.path.join(self.www, "other", "u_ver.dat"),
                    os.path.join(self.www, self.NAME, "u_ver.dat"))

        status = self.assertExits(self.start())
        log = self.s.log_text()
        self.assertEqual(status, 1, log)
        self.assertIn("list check error (check:name, version:2, name:other, update_name:%s"
                      % self.NAME, log)
        self.assertIn("UpdateProc : error (code:3030)", log)
        with open(os.path.join(self.app, "readme.txt")) as f:
            self.assertEqual(f.read(), "A\n")
        # The failed run starts this product's client, as auto_start does; never the other's.
        self.assertTrue(harness.wait_until(lambda: len(self.s.records("a-client")) == 2, 20))
        self.assertEqual(self.s.records("b-client"), [])


if __name__ == "__main__":
    unittest.main()
