"""The Windows package as a studio gets it: the programs' manifest and version resource, the
zip of scripts/bundle-windows (every DLL the programs load, the notices, the template; the
unpacked program runs under Wine from its folder), and signing with scripts/sign-windows
against a certificate made here. Environment: PACKAGE_BIN (the build's bin/), PACKAGE_WINE_RUN
(the build's wine-run), PACKAGE_VERSION (the project's version)."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from pe import PeFile  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("PACKAGE_BIN", "")
WINE_RUN = os.environ.get("PACKAGE_WINE_RUN", "")
VERSION = os.environ.get("PACKAGE_VERSION", "")
PROGRAMS = [p for p in ("u_changer.exe", "updater.exe") if os.path.exists(os.path.join(BIN, p))]
# Wine's own DLLs stand for Windows' system DLLs, independent of the bundle's list.
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
RT_VERSION, RT_MANIFEST = 16, 24
USAGE_EXIT = 64  # u_changer.exe without arguments


def stage_out(folder, leave_out=()):
    """A build-windows output folder: the programs and DLLs of BIN without the tests'."""
    for name in os.listdir(BIN):
        if name in leave_out:
            continue
        if name.lower().endswith(".dll") or name in PROGRAMS:
            shutil.copy(os.path.join(BIN, name), folder)


def bundle(out, *options):
    return subprocess.run([os.path.join(ROOT, "scripts", "bundle-windows"), out, *options],
                          capture_output=True, text=True, timeout=120)


class Resources(unittest.TestCase):
    def test_each_program_has_its_manifest_and_version(self):
        self.assertIn("u_changer.exe", PROGRAMS)
        parts = [int(x) for x in VERSION.split(".")] + [0, 0, 0]
        want = tuple(parts[:4])
        for program in PROGRAMS:
            with self.subTest(program=program):
                res = PeFile(os.path.join(BIN, program)).resources()
                manifest = res[(RT_MANIFEST, 1)].decode("utf-8")
                self.assertRegex(manifest, r'requestedExecutionLevel\s+level="asInvoker"')
                self.assertNotIn("requireAdministrator", manifest)
                # The assembly's version has four numbers, or Windows refuses the manifest.
                self.assertRegex(manifest, r'<assemblyIdentity[^>]*\sversion="%s"'
                                 % re.escape(".".join(map(str, want))))
                self.assertRegex(manifest, r">PerMonitorV2, PerMonitor<")
                self.assertRegex(manifest, r"<dpiAware[^>]*>true/pm<")
                self.assertRegex(manifest, r"<longPathAware[^>]*>true<")
                self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", manifest)
                self.assertNotIn("activeCodePage", manifest)
                self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                              manifest)

                info = res[(RT_VERSION, 1)]
                fixed = info.index(struct.pack("<I", 0xFEEF04BD))
                fms, fls, pms, pls = struct.unpack_from("<IIII", info, fixed + 8)
                file_version = (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
                self.assertEqual(file_version, want)
                self.assertEqual((pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF), want)
                text = info.decode("utf-16-le", errors="replace")
                self.assertIn("041204B0", text)  # Korean, Unicode
                for key, value in (("ProductName", "PelmorUpdate"),
                                   ("FileVersion", ".".join(map(str, want))),
                                   ("OriginalFilename", program),
                                   ("ProductVersion", VERSION)):
                    self.assertRegex(text, re.escape(key) + r"\W+" + re.escape(value))


class Bundle(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="package-win-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_zip_holds_every_dll_the_programs_load(self):
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        stage_out(out)
        done = bundle(out, "--zip", os.path.join(self.work, "game.zip"))
        self.assertEqual(done.returncode, 0, done.stderr)
        game = os.path.join(self.work, "game")
        with zipfile.ZipFile(os.path.join(self.work, "game.zip")) as z:
            names = z.namelist()
            z.extractall(game)
        for program in PROGRAMS:
            self.assertIn(program, names)
        self.assertFalse([n for n in names if n.endswith("_tests.exe")], names)
        self.assertIn("u_client.ini.template", names)
        self.assertNotIn("u_client.ini", names)  # the studio's own is never overwritten

        # The imports' closure, each DLL either Wine's (a system DLL) or in the folder.
        present = {n.lower() for n in os.listdir(game)}
        system = {n.lower() for n in os.listdir(WINE_DLLS)}
        seen, queue = set(), list(PROGRAMS)
        while queue:
            name = queue.pop()
            for dll in PeFile(os.path.join(game, name)).imports():
                low = dll.lower()
                if low in present:
                    if low not in seen:
                        seen.add(low)
                        queue.append(next(n for n in os.listdir(game) if n.lower() == low))
                else:
                    self.assertIn(low, system, f"{name} loads {dll}, not in the zip")
        # Nothing in the zip that nothing loads.
        dlls = {n for n in present if n.endswith(".dll")}
        self.assertEqual(dlls, seen & dlls)

        # Notices for each bundled library with its licence.
        notices = {n[len("licenses/"):] for n in names if n.startswith("licenses/") and n[9:]}
        want = {"gcc-runtime.txt", "GPL-3.txt", "winpthreads.txt", "zlib.txt"}
        if "libgcrypt-20.dll" in present:
            want |= {"libgcrypt.txt", "libgpg-error.txt", "LGPL-2.1.txt"}
        self.assertTrue(want <= notices, notices)
        with open(os.path.join(game, "licenses", "gcc-runtime.txt"), encoding="utf-8") as f:
            self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", f.read())
        if "libgcrypt-20.dll" in present:
            with open(os.path.join(game, "licenses", "libgcrypt.txt"), encoding="utf-8") as f:
                self.assertIn("LGPL", f.read())

        # The unpacked program loads from its folder alone (Wine looks beside it and in its
        # system folder, not in the build).
        changer = subprocess.run([WINE_RUN, os.path.join(game, "u_changer.exe")],
                                 capture_output=True, timeout=120)
        self.assertEqual(changer.returncode, USAGE_EXIT, changer.stderr)

    def test_a_dll_missing_from_the_folder_fails_the_bundle(self):
        for dll in ("libwinpthread-1.dll", "libstdc++-6.dll"):
            with self.subTest(dll=dll):
                out = tempfile.mkdtemp(dir=self.work)
                stage_out(out, leave_out=(dll,))
                done = bundle(out, "--zip", os.path.join(out, "game.zip"))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(f"loads {dll}, which is neither a Windows DLL nor in", done.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "game.zip")))


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def verify(path, ca=None):
    cmd = ["osslsigncode", "verify", "-in", path]
    if ca:
        cmd += ["-CAfile", ca]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


@unittest.skipUnless(shutil.which("osslsigncode"), "osslsigncode is missing")
class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A self-signed code-signing certificate, as PKCS#12 with a password and as PEM.
        cls.work = tempfile.mkdtemp(prefix="package-sign-")
        w = cls.work
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                "-out", "cert.pem", "-days", "2", "-subj", "/CN=Test Studio",
                "-addext", "extendedKeyUsage=codeSigning",
                "-addext", "keyUsage=digitalSignature", cwd=w)
        with open(os.path.join(w, "pass"), "w", encoding="ascii") as f:
            f.write("secret\n")
        openssl("pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out",
                "cert.p12", "-passout", "pass:secret", cwd=w)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def check_signed(self, path):
        """Intact but untrusted without the test certificate; verified with it."""
        self.assertTrue(PeFile(path).signed(), path)
        rc, text = verify(path)
        self.assertNotEqual(rc, 0, text)
        self.assertIn("self-signed certificate", text)
        self.assertNotIn("MISMATCH", text)
        current = re.search(r"Current message digest\s*:\s*(\w+)", text).group(1)
        calculated = re.search(r"Calculated message digest\s*:\s*(\w+)", text).group(1)
        self.assertEqual(current, calculated)
        rc, text = verify(path, os.path.join(self.work, "cert.pem"))
        self.assertEqual(rc, 0, text)

    def test_bundle_signs_every_exe_and_dll(self):
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        stage_out(out)
        zip_path = os.path.join(self.work, "signed.zip")
        done = bundle(out, "--zip", zip_path, "--pkcs12", os.path.join(self.work, "cert.p12"),
                      "--pass-file", os.path.join(self.work, "pass"))
        self.assertEqual(done.returncode, 0, done.stderr)
        game = os.path.join(self.work, "game")
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(game)
        binaries = sorted(n for n in os.listdir(game) if n.endswith((".exe", ".dll")))
        self.assertTrue(set(PROGRAMS) <= set(binaries))
        for name in binaries:
            with self.subTest(file=name):
                self.check_signed(os.path.join(game, name))
        # The build's own copies stay unsigned.
        self.assertFalse(PeFile(os.path.join(out, "u_changer.exe")).signed())

        # One byte of the program's code changed: the digest no longer matches, even with the
        # certificate trusted.
        tampered = os.path.join(self.work, "tampered.exe")
        shutil.copy(os.path.join(game, "u_changer.exe"), tampered)
        pe = PeFile(tampered)
        text_at = pe.sections[0][2] + 0x100
        with open(tampered, "r+b") as f:
            f.seek(text_at)
            byte = f.read(1)
            f.seek(text_at)
            f.write(bytes([byte[0] ^ 0xFF]))
        rc, text = verify(tampered, os.path.join(self.work, "cert.pem"))
        self.assertNotEqual(rc, 0, text)
        self.assertIn("MISMATCH", text)

        # The signed program still runs.
        changer = subprocess.run([WINE_RUN, os.path.join(game, "u_changer.exe")],
                                 capture_output=True, timeout=120)
        self.assertEqual(changer.returncode, USAGE_EXIT, changer.stderr)

    def test_key_and_certificate_and_signing_again(self):
        path = os.path.join(self.work, "again.exe")
        shutil.copy(os.path.join(BIN, "u_changer.exe"), path)
        sign = os.path.join(ROOT, "scripts", "sign-windows")
        for _ in range(2):  # a signed file is signed over, not given a second signature
            done = subprocess.run([sign, "--key", os.path.join(self.work, "key.pem"),
                                   "--cert", os.path.join(self.work, "cert.pem"), path],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.check_signed(path)
        rc, text = verify(path, os.path.join(self.work, "cert.pem"))
        self.assertIn("Number of verified signatures: 1", text)
        # Neither a key nor a file: a usage error, nothing signed.
        done = subprocess.run([sign, path], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 64)


if __name__ == "__main__":
    if "Signing" in sys.argv and not shutil.which("osslsigncode"):
        print("skipped: osslsigncode is missing")
        sys.exit(77)
    unittest.main()
