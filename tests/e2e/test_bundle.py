"""The self-contained bundle (scripts/bundle): nothing it loads comes from outside it but what
scripts/bundle-system-libs leaves to the system (the C library, the GPU drivers); with the
system's Qt and fonts hidden it performs a real update with its notice page, drawing with its
own font, and without a display it updates headless with nothing in the system's library
folder but that list."""
import fnmatch
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

import harness
import make_skin
from harness import E2ECase

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

LIBDIRS = ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu")


def system_patterns():
    """The bundle's written list of what a player's system provides."""
    with open(os.path.join(ROOT, "scripts", "bundle-system-libs")) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


SYSTEM_PATTERNS = system_patterns()


def is_system(lib):
    return any(fnmatch.fnmatchcase(lib, p) for p in SYSTEM_PATTERNS)

# Run inside the private mount namespace: binds each (source, target), then becomes the updater.
HIDE = """
import ast, ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
for src, dst in ast.literal_eval(sys.argv[1]):
    if libc.mount(src.encode(), dst.encode(), None, 4096, None) != 0:  # MS_BIND
        sys.exit("mount %s: %s" % (dst, os.strerror(ctypes.get_errno())))
os.execv(sys.argv[2], sys.argv[2:])
"""

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(0, 200, 0); }
</style></head><body></body></html>
"""


def elf_files(folder):
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            with open(p, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield p


class BundleTest(E2ECase):
    NAME = "bundled"

    def setUp(self):
        if not shutil.which("patchelf"):
            self.skipTest("patchelf is not installed")
        super().setUp()
        self.bundle = self.s.path("bundle")
        build = os.path.dirname(os.environ["E2E_BIN"])
        r = subprocess.run([os.path.join(ROOT, "scripts", "bundle"), self.bundle, build],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))

    def test_nothing_resolves_outside(self):
        outside = set()
        for f in elf_files(self.bundle):
            out = subprocess.run(["ldd", f], stdout=subprocess.PIPE, env={"PATH": "/usr/bin:/bin"},
                                 check=False).stdout.decode()
            for line in out.splitlines():
                m = re.match(r"\s*(\S+) => (\S+)", line)
                if not m:
                    continue
                lib, where = m.groups()
                self.assertNotEqual(where, "not", "%s: %s not found" % (f, lib))
                if not where.startswith(self.bundle + "/") and not is_system(lib):
                    outside.add("%s -> %s" % (os.path.relpath(f, self.bundle), where))
        self.assertEqual(sorted(outside), [])
        self.assertTrue(os.path.exists(os.path.join(self.bundle, "u_client.ini.template")))
        # X11 and xcb are the bundle's own (the xcb-util libraries of the window's plugin too).
        libs = os.listdir(os.path.join(self.bundle, "lib"))
        for lib in ("libX11.so.6", "libxcb.so.1", "libxcb-icccm.so.4", "libxcb-image.so.0",
                    "libxcb-keysyms.so.1", "libxcb-render-util.so.0", "libGLX.so.0"):
            self.assertIn(lib, libs)

    def test_its_font_configuration_finds_hangul_without_the_systems(self):
        if not shutil.which("fc-list"):
            self.skipTest("fc-list is not installed")
        conf = os.path.join(self.bundle, "fonts", "fonts.conf")
        env = dict(self.s.env(), FONTCONFIG_FILE=conf, XDG_CACHE_HOME=self.s.path("cache"))
        r = subprocess.run(["fc-list", ":lang=ko", "file"], env=env, stdout=subprocess.PIPE,
                           check=True)
        files = r.stdout.decode().split()
        self.assertIn(os.path.join(self.bundle, "fonts", "NanumGothic.ttf:"), files)
        self.assertTrue(os.path.exists(os.path.join(self.bundle, "fonts",
                                                    "NanumGothic.copyright")))

    def test_update_with_system_qt_hidden(self):
        if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
            self.skipTest("hiding the system's libraries needs a private mount namespace (root)")
        self.serve()
        harness.write_file(os.path.join(self.www, "notice", "index.html"), PAGE)
        release = {"readme.txt": "bundle\n", "data/blob.bin": 70_000}
        rel = self.publish(release)
        lay = make_skin.layout()
        nx, ny, nw, nh = lay["notice_pos"]
        self.install(notice_show=1, notice_url=self.nginx.url + "/notice/index.html",
                     notice_pos="(%d,%d,%d,%d)" % (nx, ny, nw, nh))
        # The bundle goes beside the client, as a publisher ships it.
        for name in os.listdir(self.bundle):
            src, dst = os.path.join(self.bundle, name), os.path.join(self.app, name)
            if os.path.isdir(src):
                shutil.copytree(src, dst, symlinks=True)
            else:
                shutil.copy2(src, dst)

        # Every library the bundle carries is made unreadable where the system has it, and the
        # system's Qt folders are emptied, in a mount namespace of the updater alone. The mounts
        # are made by a process that has already loaded all it needs (mount(8) would not run).
        empty = self.s.path("empty")
        os.makedirs(empty, exist_ok=True)
        binds = []
        for lib in sorted(os.listdir(os.path.join(self.bundle, "lib"))):
            if is_system(lib):
                continue
            for sysdir in LIBDIRS:
                p = os.path.join(sysdir, lib)
                if os.path.exists(p) and not os.path.isdir(p):
                    binds.append(("/dev/null", p))
        # The system's fonts and font configuration too, as on a minimal system.
        for d in ("/usr/lib/x86_64-linux-gnu/qt6", "/usr/lib/qt6", "/usr/share/qt6",
                  "/usr/share/fonts", "/etc/fonts"):
            if os.path.isdir(d):
                binds.append((empty, d))
        hidden = ["unshare", "-m", "--propagation", "private", sys.executable, "-c", HIDE,
                  repr(binds)]
        # The unbundled build cannot even start there: the hiding works.
        r = subprocess.run(hidden + [harness.bin_path("updater"), "--version"], timeout=30,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 127, r.stdout.decode(errors="replace"))
        p = self.s.popen(hidden + [os.path.join(self.app, self.EXE)], cwd=self.app)
        wid = self.main_window(p, timeout=30)
        self.assertIsNotNone(wid, "the bundled updater showed no window")
        self.assertTrue(self.s.wait_log("CUpdaterDlg::OnEndUpdate(TRUE) -1-", 60))
        self.assertInstalled(rel, release)
        # The notice page shows: QtWebEngine's process and resources came from the bundle.
        x, y, _, _ = self.main_geometry(p)
        colour = harness.wait_until(
            lambda: self.s.screenshot().pixel(x + nx + nw // 2, y + ny + nh // 2) == (0, 200, 0),
            30, step=0.3)
        self.s.screenshot(self.s.path("logs", "bundle.png"))
        self.assertTrue(colour, "the notice page did not show from the bundle")
        self.assertIsNone(p.poll())
        # The window's texts are drawn with the bundle's font, the system's being hidden.
        with open("/proc/%d/maps" % p.pid) as f:
            self.assertIn(os.path.join(self.app, "fonts", "NanumGothic.ttf"), f.read())

        # The same bundle without a display: a headless run updates to the next version.
        self.s.key(wid, "Escape")
        self.assertEqual(self.assertExits(p, 30), 0)
        release = {"readme.txt": "bundle, second version\n", "data/blob.bin": 90_000}
        rel = self.publish(release)
        # Headless, the system's library folder holds nothing but the list: no X11, no xcb,
        # no GL dispatch, no Qt.
        only = self.s.path("system-libs")
        os.makedirs(only)
        for sysdir in LIBDIRS:
            for lib in os.listdir(sysdir):
                src = os.path.join(sysdir, lib)
                if is_system(lib) and os.path.isfile(src) and not os.path.exists(
                        os.path.join(only, lib)):
                    shutil.copy2(src, os.path.join(only, lib))
        self.assertFalse([l for l in os.listdir(only) if l.startswith(("libX", "libxcb"))])
        bare = [(only, d) for d in sorted({os.path.realpath(d) for d in LIBDIRS})]
        bare += [(empty, d) for d in ("/usr/share/fonts", "/etc/fonts") if os.path.isdir(d)]
        headless = ["unshare", "-m", "--propagation", "private", sys.executable, "-c", HIDE,
                    repr(bare)]
        r = subprocess.run(headless + ["/usr/bin/env", "-u", "DISPLAY",
                                       os.path.join(self.app, self.EXE), "--headless", "--json"],
                           cwd=self.app, env=self.s.env(), timeout=120,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(r.returncode, 0, lines + [r.stderr.decode(errors="replace")])
        events = [json.loads(l) for l in lines]
        self.assertEqual(events[-1], {"event": "exit", "status": 0, "code": 0})
        self.assertIn({"event": "state", "code": "done", "text": "업데이트가 완료되었습니다."}, events)
        self.assertInstalled(rel, release)


if __name__ == "__main__":
    unittest.main()
