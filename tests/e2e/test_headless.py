"""Headless runs and exit statuses of the real updater: --headless and --headless --json
under `env -u DISPLAY` against nginx, SIGTERM during a transfer, every exit status, --help
and --version."""
import json
import os
import re
import signal
import subprocess
import threading
import time

from harness import E2ECase, pattern_bytes, wait_until

PLAIN = {
    "state": re.compile(r"^state: (.+)$"),
    "run": re.compile(r"^run: (\d+) items to fetch$"),
    "progress": re.compile(r"^progress: (\d+)/(\d+) (.*) (\d+)/(\d+) bytes (\d+) B/s (-?\d+) s left$"),
    "error": re.compile(r"^error: (.+ \(code \d+\))$"),
    "message": re.compile(r"^message: (.*) -> (ok|cancel)$"),
    "signal": re.compile(r"^signal: (SIGTERM|SIGINT)$"),
    "exit": re.compile(r"^exit: (\d+) \(code (\d+)\)$"),
}
JSON_KEYS = {
    "state": {"code", "text"},
    "run": {"items"},
    "progress": {"count", "items", "files", "done", "total", "speed", "remaining"},
    "error": {"code", "step", "url", "reason", "file", "text"},
    "message": {"code", "text", "answer"},
    "signal": {"name"},
    "exit": {"status", "code"},
}


class Headless:
    """A headless updater with its standard output read line by line, each line with the
    time it came."""

    def __init__(self, case, *args, display=False, env=None):
        self.lines = []
        argv = [os.path.join(case.app, case.EXE)] + list(args)
        if not display:
            argv = ["env", "-u", "DISPLAY"] + argv
        self.err = open(os.path.join(case.s.logs, "headless.%d.err" % len(case.s.procs)), "wb")
        self.p = subprocess.Popen(argv, cwd=case.app, env=env or case.s.env(),
                                  stdout=subprocess.PIPE, stderr=self.err,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        case.s.procs.append(self.p)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.p.stdout:
            self.lines.append((time.monotonic(), raw.decode("utf-8").rstrip("\n")))

    def wait(self, timeout=60):
        code = self.p.wait(timeout)
        self.reader.join(5)
        return code

    def texts(self):
        return [l for _t, l in self.lines]


class HeadlessCase(E2ECase):
    """No X server: the updater runs with no display at all."""
    TZ = "UTC"
    NAME = "game"
    X = False

    def install_plain(self, **keys):
        """The installation without a skin, as three lines of configuration make it."""
        return self.s.install(self.app, self.main_section(**keys), exe_name=self.EXE, skin=False)

    def parse_plain(self, lines):
        out = []
        for line in lines:
            kinds = [k for k, rx in PLAIN.items() if rx.match(line)]
            self.assertEqual(len(kinds), 1, "not a headless line: %r" % line)
            out.append((kinds[0], PLAIN[kinds[0]].match(line).groups()))
        return out

    def parse_json(self, lines):
        out = []
        for line in lines:
            obj = json.loads(line)
            self.assertIn(obj.get("event"), JSON_KEYS, line)
            self.assertEqual(set(obj) - {"event"}, JSON_KEYS[obj["event"]], line)
            out.append(obj)
        return out

    def no_temporaries(self):
        return [f for f in os.listdir(self.app) if f.startswith("~u_temp") or f == "u_client.tmp"]


class HeadlessRunTest(HeadlessCase):

    def test_plain_lines_then_json_lines(self):
        self.serve()
        big = pattern_bytes(700_000, seed=3)
        self.publish({"data/맵/a.pak": big, "readme.txt": "v1\n"})
        self.install_plain()

        h = Headless(self, "--headless")
        self.assertEqual(h.wait(), 0, h.texts())
        got = self.parse_plain(h.texts())
        kinds = [k for k, _ in got]
        states = [g[0] for k, g in got if k == "state"]
        self.assertEqual(states[0], "업데이트를 생성합니다.")
        self.assertEqual(states[-1], "업데이트가 완료되었습니다.")
        self.assertIn("업데이트를 진행합니다.", states)
        self.assertIn(("run", ("2",)), got)
        progress = [g for k, g in got if k == "progress"]
        self.assertTrue(progress)
        done, total = int(progress[-1][3]), int(progress[-1][4])
        self.assertEqual(done, total)
        self.assertGreater(total, 700_000)  # the archives' sizes
        self.assertEqual(got[-1], ("exit", ("0", "0")))
        self.assertEqual(kinds.count("exit"), 1)
        with open(os.path.join(self.app, "data/맵/a.pak"), "rb") as f:
            self.assertEqual(f.read(), big)
        self.assertEqual(self.no_temporaries(), [])
        # The log tells the same run.
        self.assertIn("업데이트가 완료되었습니다.", self.s.states())

        self.publish({"data/맵/a.pak": big, "readme.txt": "v2, longer\n"})
        h = Headless(self, "--headless", "--json")
        self.assertEqual(h.wait(), 0, h.texts())
        events = self.parse_json(h.texts())
        self.assertEqual(events[-1], {"event": "exit", "status": 0, "code": 0})
        self.assertIn({"event": "run", "items": 1}, events)
        last = [e for e in events if e["event"] == "progress"][-1]
        self.assertEqual(last["done"], last["total"])
        self.assertEqual(last["files"], ["readme.txt"])
        self.assertEqual((last["count"], last["items"]), (1, 1))
        with open(os.path.join(self.app, "readme.txt")) as f:
            self.assertEqual(f.read(), "v2, longer\n")
        # The previous run's log is kept beside this one.
        self.assertIn("업데이트가 완료되었습니다.", self.s.log_text("u_log.1.log"))

    def test_switches_after_other_arguments_are_the_clients(self):
        # --headless after /app_param is a client parameter: the updater wants its window.
        self.serve()
        self.publish({"a.txt": "a"})
        self.install_plain()
        r = subprocess.run(["env", "-u", "DISPLAY", os.path.join(self.app, self.EXE),
                            "/app_param", "--headless"], cwd=self.app, env=self.s.env(),
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 5)


class HeadlessCancelTest(HeadlessCase):

    def test_sigterm_during_a_transfer_cancels_cleanly(self):
        # About 200 KB/s: the 2 MB archive takes ten seconds.
        self.serve(extra="location ~ \\.zip$ { limit_rate 200k; }")
        self.publish({"big.pak": pattern_bytes(2_000_000, seed=9), "small.txt": "s"})
        self.install_plain(auto_start="1", app_name="client.sh")
        self.s.recorder(self.app, "client.sh", tag="client")

        started = time.monotonic()
        h = Headless(self, "--headless", "--json")
        got = wait_until(lambda: [l for l in h.texts()
                                  if '"progress"' in l and '"done":0' not in l], 30)
        self.assertTrue(got, h.texts())
        time.sleep(2.5)  # a few progress lines first
        signalled = time.monotonic()
        h.p.send_signal(signal.SIGTERM)
        self.assertEqual(h.wait(30), 3, h.texts())
        events = self.parse_json(h.texts())
        self.assertIn({"event": "signal", "name": "SIGTERM"}, events)
        texts = [e["text"] for e in events if e["event"] == "state"]
        self.assertIn("업데이트가 실패하였습니다. (코드:3060)", texts)
        self.assertEqual(events[-1], {"event": "exit", "status": 3, "code": 3060})
        # No half files: neither the worker's temporary file nor a partial item.
        self.assertEqual(self.no_temporaries(), [])
        self.assertFalse(os.path.exists(os.path.join(self.app, "big.pak")))
        # The cancel is the player's: the client is not started.
        self.assertEqual(self.s.records("client"), [])
        # Progress lines at most once a second (plus the lines that complete an item), counted
        # over the whole run: a loaded reader may take lines in bursts, so their arrival gaps
        # say nothing. Unthrottled, every 8 KiB block would give a line: about 25 a second.
        progress = [l for l in h.texts() if '"event":"progress"' in l]
        self.assertGreaterEqual(len(progress), 2)
        self.assertLessEqual(len(progress), int(signalled - started) + 1 + 2, progress)


class LauncherTest(HeadlessCase):
    """What a launcher relies on: standard output holds the updater's lines alone, each JSON
    line an event with stable codes; an up-to-date run does not wait the window's start
    delay; --full-check checks every file's CRC, headless and with the window."""

    CLIENT = ("#!/bin/sh\necho CLIENT-OUT\necho CLIENT-ERR >&2\n"
              "echo started > \"$1\"\n")

    def test_client_output_never_reaches_standard_output(self):
        self.serve()
        self.publish({"client": self.CLIENT, "a.txt": "a"})
        for mode, args in (("json", ["--json"]), ("plain", [])):
            marker = self.s.path("client-%s.txt" % mode)
            self.install_plain(auto_start="1", app_name="client", app_param=marker)
            start = time.monotonic()
            h = Headless(self, "--headless", *args)
            self.assertEqual(h.wait(), 0, h.texts())
            self.assertTrue(wait_until(lambda: os.path.exists(marker), 10), "no client")
            time.sleep(0.2)
            self.assertFalse([l for l in h.texts() if "CLIENT-" in l], h.texts())
            # The run's end line follows the handling of its end, the client's start included.
            log = self.s.log_messages()
            first = lambda text: next(i for i, m in enumerate(log) if text in m)
            self.assertLess(first("CUpdaterDlg::OnEndUpdate(TRUE) -1-"), first("UpdateProc : end"))
            self.assertLess(first("CUpdaterDlg::RunClient"), first("UpdateProc : end"))
            if mode == "json":
                events = self.parse_json(h.texts())
                states = [e["code"] for e in events if e["event"] == "state"]
                self.assertEqual(states[0], "creating")
                self.assertEqual(states[-1], "done")
            else:
                self.parse_plain(h.texts())
                with open(h.err.name, "rb") as f:
                    err = f.read().decode()
                self.assertIn("CLIENT-OUT", err)
                self.assertIn("CLIENT-ERR", err)
                # Up to date: the first line comes before the window's 2 s delay would end.
                self.assertLess(h.lines[0][0] - start, 2.0, h.lines)

    def test_full_check_headless_and_windowed(self):
        self.serve()
        self.publish({"data.bin": "published content"})
        self.install_plain()
        h = Headless(self, "--headless")
        self.assertEqual(h.wait(), 0, h.texts())
        path = os.path.join(self.app, "data.bin")
        st = os.stat(path)
        for args in (["--headless"], ["--headless", "--full-check"]):
            # Same size and time, other content: only a full check sees it.
            with open(path, "w") as f:
                f.write("damaged content!!")
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
            h = Headless(self, *args)
            self.assertEqual(h.wait(), 0, h.texts())
            with open(path) as f:
                self.assertEqual(f.read(), "published content" if "--full-check" in args
                                 else "damaged content!!")
        self.assertIn("33333333    data.bin", self.s.log_text())

    def test_full_check_repairs_a_chunked_file_by_its_damaged_chunks(self):
        self.serve()
        pack = pattern_bytes(4_000_000, seed=3)
        self.publish({"data/pack.bin": pack}, args=["--chunk-above", "1048576"])
        self.install_plain()
        h = Headless(self, "--headless")
        self.assertEqual(h.wait(), 0, h.texts())
        path = os.path.join(self.app, "data/pack.bin")
        st = os.stat(path)
        damaged = bytearray(pack)
        damaged[2_000_000] ^= 0xFF
        with open(path, "wb") as f:
            f.write(bytes(damaged))
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        access = os.path.join(self.nginx.dir, "access.log")
        mark = os.path.getsize(access)
        h = Headless(self, "--headless", "--full-check")
        self.assertEqual(h.wait(), 0, h.texts())
        with open(path, "rb") as f:
            self.assertEqual(f.read(), pack)
        with open(access) as f:
            f.seek(mark)
            served = [l.split() for l in f if "pack.bin.zip " in l]
        # The damaged chunk's range alone, never the whole archive.
        self.assertEqual([l[2] for l in served], ["206"], served)
        self.assertLess(int(served[0][3]), 300_000, served)
        self.assertIn("DownloadAndUnzip : chunks done (url:f/data/pack.bin.zip", self.s.log_text())


class FilesMissingTest(HeadlessCase):
    """A file that arrives but cannot be put in place (here a folder stands where it goes, as
    a full disk would stop it) leaves the run completed in its texts, but the exit status
    says files are missing and the log names each."""

    def test_a_file_left_out_gives_its_own_status(self):
        self.serve()
        self.publish({"a.txt": "a", "data/b.bin": pattern_bytes(20_000)})
        self.install_plain()
        os.makedirs(os.path.join(self.app, "data", "b.bin", "in-the-way"))
        h = Headless(self, "--headless", "--json")
        self.assertEqual(h.wait(), 8, h.texts())
        events = self.parse_json(h.texts())
        self.assertEqual(events[-1], {"event": "exit", "status": 8, "code": 0})
        self.assertIn("done", [e["code"] for e in events if e["event"] == "state"])
        log = self.s.log_text()
        self.assertIn("UpdateProc : file left (file:data/b.bin)", log)
        with open(os.path.join(self.app, "a.txt")) as f:
            self.assertEqual(f.read(), "a")
        # Once the way is clear the next run puts it in place and ends 0.
        os.rmdir(os.path.join(self.app, "data", "b.bin", "in-the-way"))
        os.rmdir(os.path.join(self.app, "data", "b.bin"))
        self.assertEqual(Headless(self, "--headless").wait(), 0)


class WindowFullCheckTest(E2ECase):
    TZ = "UTC"

    def test_full_check_with_the_window(self):
        self.serve()
        self.publish({"data.bin": "published content"})
        self.install(auto_close=1)
        self.assertEqual(self.assertExits(self.start()), 0)
        path = os.path.join(self.app, "data.bin")
        st = os.stat(path)
        with open(path, "w") as f:
            f.write("damaged content!!")
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        self.assertEqual(self.assertExits(self.start("--full-check")), 0, self.s.log_text())
        with open(path) as f:
            self.assertEqual(f.read(), "published content")
        self.assertIn("33333333    data.bin", self.s.log_text())


class ExitStatusTest(HeadlessCase):

    def run_headless(self, *args, timeout=60):
        h = Headless(self, "--headless", *args)
        return h.wait(timeout), h.texts()

    def test_every_status(self):
        self.serve()
        self.publish({"a.txt": "a"})

        # 2: no u_client.ini (nothing names an update, there is no list).
        os.makedirs(self.app, exist_ok=True)
        self.install_plain()
        os.remove(os.path.join(self.app, "u_client.ini"))
        code, lines = self.run_headless()
        self.assertEqual(code, 2, lines)
        self.assertIn("error: local item list failed: u_dat.dat: missing or unreadable "
                      "(code 1010)", lines)

        # 0, then 6: up to date, but the client cannot be started.
        self.install_plain(auto_start="1", app_name="no-such-client")
        code, lines = self.run_headless()
        self.assertEqual(code, 6, lines)
        self.assertTrue([l for l in lines if l.startswith("message: ") and l.endswith("-> ok")])
        self.install_plain()
        self.assertEqual(self.run_headless()[0], 0)

        # 2 again: no u_client.ini, even with an item list installed that a run can go by.
        os.remove(os.path.join(self.app, "u_client.ini"))
        code, lines = self.run_headless()
        self.assertEqual(code, 2, lines)
        self.install_plain()

        # 1: every mirror down; the error line names the step, URL and reason.
        dead = "http://127.0.0.1:%d" % self.free_closed_port()
        os.remove(os.path.join(self.app, "u_dat.dat"))
        self.install_plain(update_url=dead)
        code, lines = self.run_headless()
        self.assertEqual(code, 1, lines)
        self.assertIn("error: version file failed: u_ver.dat from %s/game/u_ver.dat: network "
                      "error (code 1020)" % dead, lines)
        self.assertIn("version file failed", self.s.log_text())

        # 4: another copy holds the folder; the absent player leaves it running.
        self.install_plain()
        self.nginx.stop()
        self.serve(extra="location ~ \\.zip$ { limit_rate 50k; }")
        self.publish({"a.txt": "a", "b.bin": pattern_bytes(1_000_000)})
        self.install_plain()
        first = Headless(self, "--headless")
        self.assertTrue(wait_until(lambda: any(l.startswith("progress:")
                                               for l in first.texts()), 30), first.texts())
        code, lines = self.run_headless()
        self.assertEqual(code, 4, lines)
        self.assertTrue([l for l in lines if l.startswith("message: 프로그램이 중복실행되었습니다.")
                         and l.endswith("-> cancel")], lines)
        self.assertIsNone(first.p.poll(), "the first copy was ended")
        first.p.send_signal(signal.SIGINT)
        self.assertEqual(first.wait(30), 3)
        self.assertIn("signal: SIGINT", first.texts())

        # 7: the protected folder.
        with open(os.path.join(self.app, "자동업데이트보호폴더.txt"), "w"):
            pass
        code, lines = self.run_headless()
        self.assertEqual(code, 7, lines)
        os.remove(os.path.join(self.app, "자동업데이트보호폴더.txt"))

        # 5: no display and no --headless: one plain line, no toolkit abort.
        r = subprocess.run(["env", "-u", "DISPLAY", os.path.join(self.app, self.EXE)],
                           cwd=self.app, env=self.s.env(), capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 5)
        err = r.stderr.decode().strip().splitlines()
        self.assertEqual(len(err), 1, err)
        self.assertIn("no display", err[0])
        self.assertIn("--headless", err[0])

    def test_help_and_version(self):
        self.install_plain()
        for args in (["--help"], ["--headless", "--help"]):
            r = subprocess.run(["env", "-u", "DISPLAY", os.path.join(self.app, self.EXE)] + args,
                               cwd=self.app, env=self.s.env(), capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 0)
            text = r.stdout.decode()
            self.assertIn("--headless", text)
            statuses = re.findall(r"^  (\d)  ", text, re.M)
            self.assertEqual(statuses, [str(i) for i in range(9)])
        r = subprocess.run([os.path.join(self.app, self.EXE), "--version"], cwd=self.app,
                           env=self.s.env(), capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"^updater \d+\.\d+\n$")

    @staticmethod
    def free_closed_port():
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]


class WindowExitStatusTest(E2ECase):
    """The window's run ends with the same statuses."""

    def test_window_success_failure_and_cancel(self):
        self.serve()
        self.publish({"a.txt": "a"})
        self.install(auto_close="1")
        self.assertEqual(self.assertExits(self.start()), 0)
        # A failed creation leaves the window open; closing it then keeps the failure.
        self.install(update_url="http://127.0.0.1:1")
        os.remove(os.path.join(self.app, "u_dat.dat"))
        p = self.start()
        wid = self.main_window(p)
        self.assertIsNotNone(wid)
        self.assertTrue(self.s.wait_log("업데이트 생성이 실패하였습니다. (코드:1020)"))
        self.assertTrue(self.s.wait_log("CUpdaterDlg::Failure : version file failed"))
        self.s.key(wid, "Escape")
        self.assertEqual(self.assertExits(p, 30), 1)
        # Closed before any outcome: cancelled.
        self.install()
        p = self.start()
        wid = self.ui_window(p)
        self.assertIsNotNone(wid)
        self.s.key(wid, "Escape")
        self.assertEqual(self.assertExits(p, 30), 3)
