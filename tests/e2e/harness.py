"""Shared helpers for the end-to-end tests.

Each test owns a Session: a temporary root with its own HOME and XDG folders, its own Xvfb
on a free display, its own nginx on a free port of 127.0.0.1, and every process started
under it carries a marker in its environment so that close() can end all of them, also the
ones that the updater or the changer started (the restarted updater, clients).

The folder of the built programs comes from the E2E_BIN environment variable (set by
tests/e2e/CMakeLists.txt) or from run.py --bin.
"""
import atexit
import contextlib
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import make_skin  # noqa: E402

BIN = os.environ.get("E2E_BIN", os.path.join(ROOT, "build", "bin"))
LOG_NAME = "u_log.log"
MARKER_VAR = "E2E_SESSION"


def bin_path(name):
    return os.path.join(BIN, name)


def have(name):
    return os.access(bin_path(name), os.X_OK)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(pred, timeout, step=0.05):
    """Polls pred until it returns a true value or timeout seconds pass; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v or time.monotonic() >= end:
            return v
        time.sleep(step)


def holds(pred, seconds, step=0.05):
    """Polls pred for seconds and returns False as soon as it fails: for what must not happen,
    where no event marks that it did not."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not pred():
            return False
        time.sleep(step)
    return bool(pred())


def window_title(name="client"):
    """The updater's window title for a configured name: name, " -" and 35 spaces."""
    return name + " -" + " " * 35


# ---------------------------------------------------------------------------------------------
# Installation contents

def write_file(path, data, mtime=None, mode=None):
    """Writes path whole: beside it first, then renamed over it, as installers do. A program
    just ended may still hold its file for a moment (a child between fork and exec), and
    writing into a running program's file fails ("Text file busy")."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    part = "%s.e2e-part" % path
    with open(part, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(part, mode)
    if mtime is not None:
        os.utime(part, (mtime, mtime))
    os.replace(part, path)


def copy_program(source, path):
    """Copies a program (content, mode and times) as write_file writes."""
    part = "%s.e2e-part" % path
    shutil.copy2(source, part)
    os.chmod(part, 0o755)
    os.replace(part, path)


def pattern_bytes(size, seed=0):
    """size bytes that do not compress well, so transfers take as long as their size says."""
    out = bytearray()
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += x.to_bytes(4, "little")
    return bytes(out[:size])


def strip_hashes(www, name, version):
    """Rewrites a published list without its records' SHA-256 fields (as a list made before
    they existed), with the version file's CRC to match; the list must be unsigned."""
    import zipfile
    path = os.path.join(www, name, str(version), "u_dat.dat_%d" % version)
    with zipfile.ZipFile(path) as z:
        dat = bytearray(z.read("u_dat.dat"))
    for at in range(1936, len(dat) - 1083, 1084):
        dat[at + 536:at + 792] = bytes(256)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("u_dat.dat", bytes(dat))
    ver = os.path.join(www, name, "u_ver.dat")
    with open(ver, "rb") as f:
        head = f.read()[:8]
    write_file(ver, head + zlib.crc32(bytes(dat)).to_bytes(4, "little"))


def make_release(folder, files, mtime=1_700_000_000):
    """Writes a release folder. files maps relative names to bytes/str, or to an int size;
    scripts and programs are made executable."""
    for name, data in files.items():
        if isinstance(data, int):
            data = pattern_bytes(data, seed=len(name))
        if isinstance(data, str):
            data = data.encode("utf-8")
        mode = 0o755 if data.startswith((b"#!", b"\x7fELF")) else 0o644
        write_file(os.path.join(folder, name), data, mtime=mtime, mode=mode)
    return folder


def recorder_script(tag):
    """A shell script that records its arguments and working folder, NUL separated."""
    return ("#!/bin/sh\n"
            "d=\"${E2E_RECORDS:-/tmp}\"\n"
            "f=\"$d/%s.$(date +%%s%%N).$$\"\n"
            "{ pwd; for a in \"$@\"; do printf '%%s\\n' \"$a\"; done; } | tr '\\n' '\\000' "
            "> \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n" % tag)


def ini_text(main, skin=True, extra=""):
    """u_client.ini: [main] from a dict (values written as given), then the skin sections."""
    lines = ["[main]"] + ["%s=%s" % (k, v) for k, v in main.items()]
    text = "\n".join(lines) + "\n\n"
    if skin:
        text += make_skin.ini_sections()
    return text + extra


_skin_cache = {}


def skin_file():
    """The demo skin, drawn once per test process."""
    if "path" not in _skin_cache:
        d = tempfile.mkdtemp(prefix="e2e-skin-")
        atexit.register(shutil.rmtree, d, True)
        p = os.path.join(d, "skin.bmp")
        make_skin.render(p)
        _skin_cache["path"] = p
    return _skin_cache["path"]


# ---------------------------------------------------------------------------------------------
# Pictures

class Image:
    """An RGB picture read from a PPM (what `import ... ppm:-` writes)."""

    def __init__(self, data):
        parts = []
        pos = 0
        while len(parts) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            parts.append(data[start:pos])
        pos += 1
        if parts[0] != b"P6" or int(parts[3]) != 255:
            raise ValueError("not an 8-bit P6 picture")
        self.width, self.height = int(parts[1]), int(parts[2])
        self.pixels = data[pos:pos + self.width * self.height * 3]
        self.data = data

    def save(self, path):
        """Writes the picture in the format path's extension names."""
        subprocess.run(["/usr/bin/convert", "ppm:-", path], input=self.data, check=True,
                       timeout=30)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def crop_digest(self, x, y, w, h):
        """A checksum of a rectangle, to tell whether its content changed."""
        crc = 0
        for row in range(y, y + h):
            i = (row * self.width + x) * 3
            crc = zlib.crc32(self.pixels[i:i + w * 3], crc)
        return crc


class Bmp:
    """A 24-bit bottom-up BMP (the skin), for comparing pixels with a screenshot."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        off = int.from_bytes(data[10:14], "little")
        self.width = int.from_bytes(data[18:22], "little", signed=True)
        h = int.from_bytes(data[22:26], "little", signed=True)
        self.height = abs(h)
        self.bottom_up = h > 0
        bpp = int.from_bytes(data[28:30], "little")
        if bpp != 24:
            raise ValueError("expected a 24-bit BMP")
        self.stride = (self.width * 3 + 3) & ~3
        self.data = data[off:]

    def pixel(self, x, y):
        row = self.height - 1 - y if self.bottom_up else y
        i = row * self.stride + x * 3
        b, g, r = self.data[i:i + 3]
        return (r, g, b)


# ---------------------------------------------------------------------------------------------
# The session

class Session:
    """Everything one test starts, and the means to end it all."""

    def __init__(self, tz=None, screen="1024x768x24", root=None, keep=False):
        if root:
            os.makedirs(root, exist_ok=True)
            self.root = os.path.abspath(root)
        else:
            self.root = tempfile.mkdtemp(prefix="e2e-")
        os.chmod(self.root, 0o755)
        self.keep = keep
        self.home = self._dir("home")
        self.state = self._dir("state")
        self.config = self._dir("config")
        self.runtime = self._dir("runtime", 0o700)
        self.cache = self._dir("cache")
        self.data = self._dir("data")
        self.records_dir = self._dir("records")
        self.logs = self._dir("logs")
        self.tz = tz
        self.procs = []
        self.xvfb = None
        self.display = None
        self.xauthority = None
        self.nginx = None
        self.screen = screen

    def _dir(self, name, mode=0o755):
        p = os.path.join(self.root, name)
        os.makedirs(p, exist_ok=True)
        os.chmod(p, mode)
        return p

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    # -- environment ---------------------------------------------------------------------------

    def env(self, **extra):
        e = {k: v for k, v in os.environ.items()
             if not k.startswith(("XDG_", "QT_", "WAYLAND")) and k not in ("DISPLAY", "XAUTHORITY")}
        e.update({
            "HOME": self.home,
            "XDG_STATE_HOME": self.state,
            "XDG_CONFIG_HOME": self.config,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CACHE_HOME": self.cache,
            "XDG_DATA_HOME": self.data,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            "E2E_RECORDS": self.records_dir,
            MARKER_VAR: self.root,
            "no_proxy": "127.0.0.1,localhost",
        })
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                  "ALL_PROXY"):
            e.pop(k, None)
        if self.display:
            e["DISPLAY"] = self.display
        if self.xauthority:
            e["XAUTHORITY"] = self.xauthority
        if self.tz:
            e["TZ"] = self.tz
        e.update(extra)
        return e

    # -- X server ------------------------------------------------------------------------------

    def start_x(self):
        r, w = os.pipe()
        log = open(os.path.join(self.logs, "xvfb.log"), "wb")
        # -displayfd lets the server pick a free display and tell us which.
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
                              "-nolisten", "tcp", "-ac", "-wr", "-noreset"],
                             pass_fds=(w,), stdout=log, stderr=log,
                             env=self.env(), start_new_session=True)
        os.close(w)
        buf = b""
        end = time.monotonic() + 20
        os.set_blocking(r, False)
        while not buf.endswith(b"\n") and time.monotonic() < end and p.poll() is None:
            try:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                buf += chunk
            except BlockingIOError:
                time.sleep(0.02)
        os.close(r)
        if not buf.strip().isdigit():
            p.kill()
            raise RuntimeError("Xvfb did not start (see %s)" % log.name)
        self.xvfb = p
        self.display = ":" + buf.strip().decode()
        return self.display

    def watch_maps(self):
        """Starts recording every top-level window that the X server maps (xev on the root
        window) and returns once the recorder hears events; see mapped_windows(). A window
        shown only for a moment escapes any polling, never the server's MapNotify."""
        log = os.path.join(self.logs, "xev.%d.log" % len(self.procs))
        out = open(log, "wb")
        p = subprocess.Popen(["xev", "-root", "-event", "substructure", "-event", "property"],
                             env=self.env(), stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append(p)
        self._maps_log = log
        heard = lambda: "_E2E_SYNC" in self._read(log)  # noqa: E731
        if not wait_until(lambda: self.run(["xprop", "-root", "-f", "_E2E_SYNC", "8s", "-set",
                                            "_E2E_SYNC", "1"], check=False) and heard(), 20,
                          step=0.2):
            raise RuntimeError("xev did not start (see %s)" % log)

    def mapped_windows(self):
        """The ids of the top-level windows mapped (override-redirect ones aside) since
        watch_maps(), in order."""
        return [int(m.group(1), 16) for m in re.finditer(
            r"MapNotify event,[^\n]*\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+), override NO",
            self._read(self._maps_log))]

    @staticmethod
    def _read(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def use_display(self, display, xauthority=None):
        """Runs on an existing display (the user's) instead of a private X server."""
        self.display = display
        self.xauthority = xauthority

    # -- web server ----------------------------------------------------------------------------

    def start_nginx(self, docroot, limit_rate=None, extra=""):
        self.nginx = Nginx(self, docroot, limit_rate=limit_rate, extra=extra)
        self.nginx.start()
        return self.nginx

    # -- processes -----------------------------------------------------------------------------

    def popen(self, argv, cwd=None, env=None, name=None):
        name = name or os.path.basename(argv[0])
        out = open(os.path.join(self.logs, "%s.%d.out" % (name, len(self.procs))), "wb")
        p = subprocess.Popen(argv, cwd=cwd, env=env or self.env(), stdout=out, stderr=out,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        return p

    def run(self, argv, cwd=None, timeout=60, check=True):
        return subprocess.run(argv, cwd=cwd, env=self.env(), timeout=timeout, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    @staticmethod
    def _task_views(pid):
        """The /proc folders that show pid's memory: the process's, then its threads'. When
        the main thread of a program ends before its other threads, the process's own view
        is empty while the threads still hold the program's file and environment."""
        yield "/proc/%d" % pid
        with contextlib.suppress(OSError):
            for tid in os.listdir("/proc/%d/task" % pid):
                if int(tid) != pid:
                    yield "/proc/%d/task/%s" % (pid, tid)

    def marked_pids(self):
        """Processes whose environment carries this session's marker (except ourselves)."""
        needle = ("%s=%s" % (MARKER_VAR, self.root)).encode()
        pids = []
        for d in os.listdir("/proc"):
            if not d.isdigit() or int(d) == os.getpid():
                continue
            for view in self._task_views(int(d)):
                try:
                    with open(view + "/environ", "rb") as f:
                        environ = f.read()
                except OSError:
                    continue
                if environ:
                    if needle in environ.split(b"\0"):
                        pids.append(int(d))
                    break
        return pids

    def program_pids(self):
        """Marked processes other than the X and web servers: the updater and what it started."""
        return [p for p in self.marked_pids()
                if not (self.xvfb and p == self.xvfb.pid)
                and not (self.nginx and self.nginx.proc and p == self.nginx.proc.pid)]

    def wait_programs_ended(self, timeout=10):
        """Waits until every program of the session has ended (servers aside)."""
        return wait_until(lambda: not self.program_pids(), timeout)

    def pids_of(self, exe_path):
        """Marked processes that run the file exe_path."""
        exe_path = os.path.realpath(exe_path)
        out = []
        for pid in self.marked_pids():
            link = None
            for view in self._task_views(pid):
                with contextlib.suppress(OSError):
                    link = os.readlink(view + "/exe")
                    break
            if link is None:
                continue
            if link.endswith(" (deleted)"):
                link = link[:-len(" (deleted)")]
            if link == exe_path:
                out.append(pid)
        return out

    @staticmethod
    def zombie_children(pid):
        """Ended children of pid that nobody has collected."""
        out = []
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % d) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] == "Z" and int(fields[1]) == pid:
                out.append(int(d))
        return out

    def report(self, out=None, tail=200):
        """Prints what a failure is read from: the programs still running, the logs of the
        state folder (updater, changer), every program's output, the X and web servers' logs."""
        out = out or sys.stderr
        print("e2e: session %s failed; programs still running:" % self.root, file=out)
        for pid in self.program_pids():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                cmd = "?"
            print("  %d %s" % (pid, cmd), file=out)
        logs = []
        for folder in (self.state, self.logs, self.path("nginx")):
            with contextlib.suppress(OSError):
                logs += sorted(os.path.join(folder, f) for f in os.listdir(folder)
                               if os.path.isfile(os.path.join(folder, f))
                               and not f.endswith((".conf", ".pid")))
        for path in logs:
            with open(path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
            print("----- %s (%d lines%s)" % (os.path.relpath(path, self.root), len(lines),
                                           ", the last %d" % tail if len(lines) > tail else ""),
                  file=out)
            for line in lines[-tail:]:
                print("  " + line, file=out)
        print("----- end of %s" % self.root, file=out)
        out.flush()

    def close(self, failed=False):
        """Ends everything the session started and removes its folder; after a failure the
        logs are printed first and the folder is kept."""
        if failed:
            with contextlib.suppress(Exception):
                self.report()
            self.keep = True
            print("e2e: kept", self.root, file=sys.stderr)
        # Programs first (the updater and what it started), then the servers.
        for _ in range(3):
            pids = self.program_pids()
            if not pids:
                break
            for pid in pids:
                with contextlib.suppress(OSError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.1)
        for p in self.procs:
            with contextlib.suppress(Exception):
                p.kill()
                p.wait(5)
        if self.nginx:
            self.nginx.stop()
        if self.xvfb:
            with contextlib.suppress(Exception):
                self.xvfb.terminate()
                self.xvfb.wait(5)
            with contextlib.suppress(Exception):
                self.xvfb.kill()
        if self.keep:
            pass
        elif os.environ.get("E2E_KEEP"):
            print("e2e: kept", self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- publishing and installing -------------------------------------------------------------

    def publish(self, release, name, version, out=None, mirrors=(), sign_key=None, args=()):
        out = out or self.path("www")
        argv = [bin_path("u_publish"), "--release", release, "--name", name,
                "--version", str(version), "--out", out] + list(args)
        for m in mirrors:
            argv += ["--mirror", m]
        argv += ["--sign-key", sign_key] if sign_key else ["--unsigned"]
        r = self.run(argv, check=False)
        if r.returncode != 0:
            raise RuntimeError("u_publish failed: %s" % r.stdout.decode(errors="replace"))
        return out

    def install(self, folder, main, exe_name="updater", skin=True, changer=True, extra="",
                updater=None):
        """Lays out an installation: the updater (under exe_name), u_changer.exe, the skin and
        u_client.ini built from main (the [main] keys) and the skin's sections."""
        os.makedirs(folder, exist_ok=True)
        copy_program(updater or bin_path("updater"), os.path.join(folder, exe_name))
        if changer and have("u_changer.exe"):
            copy_program(bin_path("u_changer.exe"), os.path.join(folder, "u_changer.exe"))
        main = dict(main)
        if skin:
            shutil.copy(skin_file(), os.path.join(folder, "skin.bmp"))
            lay = make_skin.layout()
            main.setdefault("image_name", "skin.bmp")
            main.setdefault("main_image", "(%d,%d,%d,%d)" % lay["main_image"])
            main.setdefault("frame_pos", "(%d,%d,%d,%d)" % lay["frame_pos"])
            main.setdefault("trans_color", "(%d,%d,%d)" % lay["trans_color"])
        write_file(os.path.join(folder, "u_client.ini"), ini_text(main, skin=skin, extra=extra))
        return folder

    def recorder(self, folder, name, tag=None):
        """Puts a recording script named name into folder."""
        write_file(os.path.join(folder, name), recorder_script(tag or name), mode=0o755)

    def records(self, tag):
        """Every recorded start of a recorder script: lists of [cwd, arg1, ...], oldest first."""
        out = []
        for f in sorted(os.listdir(self.records_dir)):
            if f.startswith(tag + ".") and not f.endswith(".tmp"):
                with open(os.path.join(self.records_dir, f), "rb") as h:
                    parts = h.read().split(b"\0")
                if parts and parts[-1] == b"":
                    parts.pop()
                out.append([p.decode("utf-8", "replace") for p in parts])
        return out

    def updater(self, folder, args=(), exe_name="updater", env=None, fresh_log=True):
        """Starts the updater of folder; by default the old log goes first, so that waits on
        the log see only this run (the updater resets it too, but only once it is up)."""
        if fresh_log:
            with contextlib.suppress(OSError):
                os.remove(self.log_path())
        return self.popen([os.path.join(folder, exe_name)] + list(args), cwd=folder,
                          env=env, name=exe_name)

    # -- the log -------------------------------------------------------------------------------

    def log_path(self):
        return os.path.join(self.state, LOG_NAME)

    def log_text(self, name=LOG_NAME):
        """A log of the per-user state folder (the updater's by default), "" when missing."""
        try:
            with open(os.path.join(self.state, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_lines(self):
        try:
            with open(self.log_path(), "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return []
        return [l for l in text.replace("\r\n", "\n").split("\n") if l]

    def log_messages(self):
        """The log's messages without the level and time head."""
        out = []
        for l in self.log_lines():
            m = re.match(r"\[-?\d+\] [^:]*:\d\d:\d\d:(.*)$", l)
            out.append(m.group(1) if m else l)
        return out

    def states(self):
        """The status texts that the updater has set, in order."""
        head = "CUpdaterDlg::SetStateText : "
        return [m[len(head):] for m in self.log_messages() if m.startswith(head)]

    def wait_log(self, needle, timeout=30, count=1):
        """Waits until the log holds needle (a plain substring) at least count times."""
        return wait_until(lambda: sum(needle in m for m in self.log_messages()) >= count, timeout)

    # -- X helpers -----------------------------------------------------------------------------

    def xdotool(self, *args, timeout=10, check=False):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (args, r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", "replace")

    def windows(self, name=None, pid=None, visible=True, cls=None):
        args = ["search"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", pid]
        if cls is not None:
            args += ["--class", cls]
        elif name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", "."]
        out = self.xdotool(*args)
        return [int(x) for x in out.split()]

    def wait_window(self, name, timeout=20, pid=None):
        """The id of the first visible window whose name matches the regular expression."""
        ids = wait_until(lambda: self.windows(name=name, pid=pid), timeout, step=0.1)
        return ids[0] if ids else None

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def geometry(self, wid):
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        vals = dict(l.split("=", 1) for l in out.split() if "=" in l)
        return tuple(int(vals[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def focus(self, wid, timeout=2):
        """Activates and focuses wid; waits (bounded) until the server gives it the focus.
        True when it has it."""
        self.xdotool("windowactivate", wid)
        self.xdotool("windowfocus", wid)
        return bool(wait_until(lambda: self.focused() == wid, timeout, step=0.02))

    def key(self, wid, *keys):
        """Focuses wid and types keys through the X test extension (real key events)."""
        if wid is not None:
            self.focus(wid)
        self.xdotool("key", "--clearmodifiers", *keys)

    def pointer(self):
        """(x, y) of the pointer on the screen, as the server has it."""
        out = self.xdotool("getmouselocation", "--shell")
        vals = dict(l.split("=", 1) for l in out.split() if "=" in l)
        return int(vals.get("X", -1)), int(vals.get("Y", -1))

    def mouse_to(self, x, y, wid=None, timeout=2):
        """Moves the pointer to screen (or wid's) coordinates x, y and waits (bounded) until
        the server has it there. True when it arrived."""
        if wid is None:
            self.xdotool("mousemove", x, y)
            want = (x, y)
        else:
            self.xdotool("mousemove", "--window", wid, x, y)
            wx, wy, _, _ = self.geometry(wid)
            want = (wx + x, wy + y)
        return bool(wait_until(lambda: self.pointer() == want, timeout, step=0.02))

    def mouse_by(self, dx, dy, timeout=2):
        """Moves the pointer by dx, dy and waits (bounded) until the server has it there."""
        x, y = self.pointer()
        self.xdotool("mousemove_relative", "--", dx, dy)
        return bool(wait_until(lambda: self.pointer() == (x + dx, y + dy), timeout, step=0.02))

    def click(self, wid, x, y, button=1):
        """A real click at window coordinates x, y."""
        self.mouse_to(x, y, wid=wid)
        self.xdotool("click", button)

    def press_at(self, wid, x, y):
        self.mouse_to(x, y, wid=wid)
        self.xdotool("mousedown", 1)

    def release(self):
        self.xdotool("mouseup", 1)

    def focused(self):
        out = self.xdotool("getwindowfocus", "-f").strip()
        return int(out) if out.isdigit() else None

    def settled_screenshot(self, rect, path=None, timeout=5):
        """A screenshot taken once rect (x, y, w, h) shows the same pixels in two shots in a
        row, i.e. whatever is drawn there has been painted; saved to path if given."""
        last = None
        end = time.monotonic() + timeout
        while True:
            img = self.screenshot()
            digest = img.crop_digest(*rect)
            if digest == last or time.monotonic() >= end:
                break
            last = digest
        if path:
            img.save(path)
        return img

    def screenshot(self, path=None, window="root"):
        """A screenshot as an Image; also saved to path (any format import knows) if given."""
        data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                              env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30, check=True).stdout
        img = Image(data)
        if path:
            img.save(path)
        return img


class Nginx:
    """nginx in one process, its configuration, pid, logs and temporary paths in the session."""

    def __init__(self, session, docroot, limit_rate=None, extra=""):
        self.s = session
        self.docroot = os.path.abspath(docroot)
        self.limit_rate = limit_rate
        self.extra = extra
        self.dir = session._dir("nginx")
        self.proc = None
        self.port = None

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def _conf(self):
        d = self.dir
        limit = "limit_rate %s;" % self.limit_rate if self.limit_rate else ""
        return """
daemon off;
master_process off;
worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log info;
events { worker_connections 128; }
http {
    log_format e2e '$request_method $uri $status $body_bytes_sent';
    access_log %(d)s/access.log e2e;
    client_body_temp_path %(d)s/body;
    proxy_temp_path %(d)s/proxy;
    fastcgi_temp_path %(d)s/fastcgi;
    uwsgi_temp_path %(d)s/uwsgi;
    scgi_temp_path %(d)s/scgi;
    types { text/html html; application/zip zip; }
    default_type application/octet-stream;
    charset utf-8;
    sendfile off;
    server {
        listen 127.0.0.1:%(port)d;
        root %(root)s;
        %(limit)s
        %(extra)s
    }
}
""" % {"d": d, "port": self.port, "root": self.docroot, "limit": limit, "extra": self.extra}

    def start(self):
        for _attempt in range(5):
            self.port = free_port()
            conf = os.path.join(self.dir, "nginx.conf")
            write_file(conf, self._conf())
            out = open(os.path.join(self.dir, "stderr.log"), "ab")
            self.proc = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf,
                                          "-e", os.path.join(self.dir, "error.log")],
                                         stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                                         env=self.s.env(), start_new_session=True)
            if wait_until(lambda: self._listening() or self.proc.poll() is not None, 10):
                if self.proc.poll() is None:
                    return
        raise RuntimeError("nginx did not start (see %s)" % self.dir)

    def _listening(self):
        with socket.socket() as s:
            s.settimeout(0.2)
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)

    def requests(self):
        """(method, path, status, bytes) of every request so far."""
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                rows = [l.split() for l in f if l.strip()]
        except OSError:
            return []
        return [(r[0], r[1], int(r[2]), int(r[3])) for r in rows if len(r) == 4]

    def mark(self):
        """Where the request list stands now, for requests_since()."""
        return len(self.requests())

    def requests_since(self, mark):
        return self.requests()[mark:]


def item_requests(reqs):
    """The item archives among requests (not the version file nor the item list)."""
    return [r for r in reqs if not r[1].endswith("/u_ver.dat") and "/u_dat.dat_" not in r[1]]


# ---------------------------------------------------------------------------------------------
# The test case base

import unittest  # noqa: E402


def failed(case):
    """Whether the running test case (in its tearDown or a cleanup) has failed so far."""
    outcome = getattr(case, "_outcome", None)
    result = getattr(outcome, "result", None)
    if result is not None:  # Python 3.11 on
        return any(test is case or getattr(test, "test_case", None) is case  # or a subTest
                   for test, _ in result.failures + result.errors)
    return any(exc for _, exc in getattr(outcome, "errors", []))


class E2ECase(unittest.TestCase):
    """A test with its own Session, X server and web server; see the helpers below."""

    TZ = "Asia/Seoul"
    NAME = "e2e"          # the update name and the window's display name
    EXE = "updater"
    X = True              # False: the updater runs with no display at all

    def setUp(self):
        for prog in ("updater", "u_publish"):
            if not have(prog):
                self.skipTest("%s is not built" % prog)
        self.s = Session(tz=self.TZ)
        self.addCleanup(lambda: self.s.close(failed=failed(self)))
        if self.X:
            self.s.start_x()
        self.www = self.s.path("www")
        os.makedirs(self.www, exist_ok=True)
        self.app = self.s.path("app")
        self.nginx = None
        self.version = 0

    # -- server side

    def serve(self, limit_rate=None, extra=""):
        self.nginx = self.s.start_nginx(self.www, limit_rate=limit_rate, extra=extra)
        return self.nginx

    def publish(self, files, version=None, mtime=1_700_000_000, sign_key=None, args=()):
        """Publishes a release made of files (see make_release) as the next version, signed
        with the private key file sign_key when given; args go to u_publish as well."""
        self.version = version or self.version + 1
        rel = self.s.path("release-%d" % self.version)
        shutil.rmtree(rel, ignore_errors=True)
        make_release(rel, files, mtime=mtime)
        mirrors = [self.nginx.url] if self.nginx else []
        self.s.publish(rel, self.NAME, self.version, out=self.www, mirrors=mirrors,
                       sign_key=sign_key, args=args)
        return rel

    # -- installation

    def main_section(self, **keys):
        main = {"update_url": self.nginx.url if self.nginx else "", "update_name": self.NAME,
                "name": self.NAME}
        main.update(keys)
        return main

    def assertInstalled(self, release, names):
        """Each of names is in the installation byte for byte as in the release folder."""
        for name in names:
            with open(os.path.join(release, name), "rb") as a, \
                    open(os.path.join(self.app, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def install(self, **keys):
        """The installation folder with the updater and a u_client.ini of these [main] keys."""
        return self.s.install(self.app, self.main_section(**keys), exe_name=self.EXE)

    def start(self, *args, fresh_log=True):
        return self.s.updater(self.app, args, exe_name=self.EXE, fresh_log=fresh_log)

    # -- watching

    def title(self):
        return window_title(self.NAME)

    def main_window(self, p, timeout=20):
        """The updater's main window (its title, not the message boxes), polled with a
        pause."""
        pat = "^" + re.escape(self.NAME) + " -"
        wid = wait_until(lambda: [w for w in self.s.windows(pid=p.pid)
                                  if re.match(pat, self.s.window_name(w))], timeout, step=0.1)
        return wid[0] if wid else None

    def main_geometry(self, p, timeout=20):
        """(x, y, width, height) of the updater's main window, None if there is none. The
        window is looked up again until its geometry reads (a window just mapped may not
        answer yet)."""
        def read():
            wid = self.main_window(p, timeout=1)
            with contextlib.suppress(KeyError, ValueError):
                return wid is not None and self.s.geometry(wid)
            return None
        return wait_until(read, timeout, step=0.1) or None

    def wait_exit(self, p, timeout=60):
        try:
            return p.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def assertExits(self, p, timeout=60, msg=None):
        code = self.wait_exit(p, timeout)
        self.assertIsNotNone(code, msg or "the updater did not end within %ss" % timeout)
        return code

    def wait_message_box(self, p, main=None, timeout=15):
        """A visible window of p other than its main window."""
        exclude = [main] if main else []
        pat = "^" + re.escape(self.NAME) + " -"
        def boxes():
            return [w for w in self.s.windows(pid=p.pid)
                    if w not in exclude and not re.match(pat, self.s.window_name(w))]
        ids = wait_until(boxes, timeout, step=0.1)
        return ids[0] if ids else None

    def answer(self, box, key):
        """Answers a message box with a key (Return: OK, Escape: Cancel)."""
        self.s.key(box, key)

    def message_logged(self, text, timeout=10, count=1):
        """Waits for the log line of a message box with text (which may hold line breaks)."""
        needle = "CUpdaterDlg::MessageBox : " + text
        return wait_until(lambda: self.s.log_text().count(needle) >= count, timeout)

    def click_button(self, wid, section):
        x, y, w, h = make_skin.layout()["buttons"][section][0]
        self.s.click(wid, x + w // 2, y + h // 2)

    def fetched(self, since=0, count=None, timeout=5):
        """Item archives requested from the web server since a mark. The access log line
        follows the response: with count, waits (bounded) until that many are logged;
        without, until the log has stopped growing for a moment."""
        def items():
            return [r[1] for r in item_requests(self.nginx.requests_since(since))]
        if count is not None:
            return wait_until(lambda: len(items()) >= count and items(), timeout) or items()
        seen = -1
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            n = len(self.nginx.requests())
            if n == seen:
                break
            seen = n
            time.sleep(0.1)
        return items()

    def wait_gone(self, wid, timeout=5):
        """Waits until the window wid is no longer visible."""
        return wait_until(lambda: wid not in self.s.windows(), timeout)

    def ui_window(self, p, timeout=10):
        """The main window once the window has finished its initialisation."""
        wid = self.main_window(p, timeout=timeout)
        if wid is not None:
            self.s.wait_log("CUpdaterDlg::OnInitDialog() -4-", timeout)
        return wid

    def sync(self, p, wid):
        """Returns once the window wid of p has handled every input sent to it before: a right
        click opens its window menu, and the menu is closed again. True when the menu came."""
        self.s.click(wid, 300, 240, button=3)
        menu = self.wait_message_box(p, wid, timeout=5)
        if menu is None:
            return False
        self.s.xdotool("key", "Escape")
        return bool(self.wait_gone(menu))
