#!/usr/bin/python3
"""The demo: a real update of a small client from version 1 to version 2.

Publishes two signed releases of a demo client with u_publish, serves them and a notice page
with nginx on a free port of 127.0.0.1, installs version 1 into an empty folder with an
unattended run of the updater, then publishes version 2 and runs the updater with its full
window.
On the user's display ($DISPLAY) the window stays until it is closed (the start button
starts the demo client and closes the updater); without a display it runs under Xvfb,
screenshots are saved and the start button is pressed by the script.

Usage: demo.py --bin BUILD/bin --out DEMO_FOLDER
"""
import argparse
import contextlib
import os
import shutil
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

NAME = "demo"
TITLE = "펠모르 데모"

CLIENT = """#!/bin/sh
# The demo client: says which version runs and what it was given.
log="${DEMO_OUT:-.}/client.log"
echo "$(date '+%%F %%T') 데모 클라이언트 v%(v)d 실행: $*" >> "$log"
echo "demo client v%(v)d started with: $*"
"""

README = {
    1: "펠모르 데모 클라이언트, 버전 1.\nPelmor demo client, version 1.\n",
    2: "펠모르 데모 클라이언트, 버전 2.\n새 지도와 음악이 추가되었습니다.\n"
       "Version 2: new map and music.\n",
}

NOTICE = """<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>공지사항</title>
<style>
 body { margin: 0; padding: 34px 16px 10px; background: #0e1424; color: #dfe6f5;
        font: 13px 'NanumGothic', sans-serif; }
 h1 { font-size: 15px; color: #ffd678; margin: 0 0 8px; }
 li { margin: 3px 0; } .v { color: #8cc4ff; }
</style></head>
<body>
 <h1>버전 2 업데이트 안내</h1>
 <ul>
  <li><span class="v">새 지도</span> — 북쪽 산맥 지역이 열렸습니다.</li>
  <li><span class="v">배경 음악</span> 네 곡이 추가되었습니다.</li>
  <li>파일 검사 버튼으로 설치된 파일 전체를 검사할 수 있습니다.</li>
 </ul>
</body></html>
"""


def release(harness, folder, version, mtime):
    files = {
        "client": CLIENT % {"v": version},
        "readme.txt": README[version],
        "data/config.txt": "version=%d\nlanguage=ko\n" % version,
        "data/textures.pak": 2_000_000 + version * 1_000_000,
    }
    if version >= 2:
        files["data/music.pak"] = 3_500_000
        files["data/maps/north.map"] = 1_200_000
        files["data/maps/south.map"] = 600_000
    for name, data in files.items():
        if isinstance(data, int):
            data = harness.pattern_bytes(data, seed=version * 100 + len(name))
        harness.write_file(os.path.join(folder, name), data, mtime=mtime,
                           mode=0o755 if name == "client" else None)
    return folder


def main_section(nginx, auto_close, public_key):
    import make_skin
    lay = make_skin.layout()
    return {
        "public_key": public_key,
        "update_url": nginx.url,
        "update_name": NAME,
        "name": TITLE,
        "notice_show": 1,
        "notice_url": nginx.url + "/notice/index.html",
        "notice_pos": "(%d,%d,%d,%d)" % lay["notice_pos"],
        "auto_start": 0,
        "start_close": 1,
        "auto_close": auto_close,
        "retry_count": 1,
        "retry_delay": 1000,
        "app_name": "client",
        "app_param": "--from-updater",
        "homepage": nginx.url + "/notice/index.html",
    }


class Screens:
    """Screenshots of the whole screen, every interval seconds, while running."""

    def __init__(self, s, folder, prefix, interval=0.8, limit=60):
        self.s, self.folder, self.prefix = s, folder, prefix
        self.interval, self.limit = interval, limit
        self.saved = []
        self._stop = threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set() and len(self.saved) < self.limit:
            self.shot()
            self._stop.wait(self.interval)

    def shot(self, suffix=""):
        p = os.path.join(self.folder, "%s-%02d%s.png" % (self.prefix, len(self.saved), suffix))
        try:
            self.s.screenshot(p)
            self.saved.append(p)
        except Exception:
            pass

    def __enter__(self):
        self._t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._t.join(10)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--xvfb", action="store_true", help="use a private X server even with $DISPLAY")
    a = ap.parse_args()
    os.environ["E2E_BIN"] = os.path.abspath(a.bin)
    import harness

    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    s = harness.Session(root=out, keep=True)
    screens_dir = s._dir("screens")
    install = s.path("install")
    www = s.path("www")
    os.makedirs(www, exist_ok=True)
    harness.write_file(os.path.join(www, "notice", "index.html"), NOTICE)
    on_user_display = bool(os.environ.get("DISPLAY")) and not a.xvfb
    status = 0
    try:
        if on_user_display:
            s.use_display(os.environ["DISPLAY"], os.environ.get("XAUTHORITY"))
            print("demo: using your display %s" % s.display)
        else:
            print("demo: no display, starting Xvfb (screenshots go to %s)" % screens_dir)
            s.start_x()
        # Item archives are slowed down so that the progress can be watched.
        nginx = s.start_nginx(www, extra="location ~ \\.zip$ { limit_rate 700k; }")
        print("demo: nginx serves %s at %s" % (www, nginx.url))
        env = s.env(DEMO_OUT=out)

        # The publisher's key pair: both releases are signed, the client takes only those.
        keys = s.path("keys")
        s.run([harness.bin_path("u_publish"), "keygen", "--out", keys])
        sign_key = os.path.join(keys, "u_sign.key")
        with open(os.path.join(keys, "u_sign.pub")) as f:
            public_key = f.read().strip()

        # Version 1, installed into an empty folder by an unattended run.
        now = int(time.time())
        rel1 = release(harness, s.path("release-v1"), 1, now - 86400)
        s.publish(rel1, NAME, 1, out=www, mirrors=[nginx.url], sign_key=sign_key)
        s.install(install, main_section(nginx, auto_close=1, public_key=public_key))
        print("demo: version 1 published; installing it into the empty folder %s" % install)
        p = s.updater(install, env=env)
        with Screens(s, screens_dir, "1-install", interval=1.5, limit=15) as sc:
            if p.wait(120) != 0:
                print("demo: the first run ended with code %d" % p.returncode)
        if not on_user_display:
            print("demo: %d screenshots of the first run" % len(sc.saved))
        with contextlib.suppress(OSError):
            shutil.copy(s.log_path(), os.path.join(out, "u_log-install.log"))

        # Version 2: the same installation brought up to date, with the window.
        rel2 = release(harness, s.path("release-v2"), 2, now - 60)
        s.publish(rel2, NAME, 2, out=www, mirrors=[nginx.url], sign_key=sign_key)
        s.install(install, main_section(nginx, auto_close=0, public_key=public_key), changer=True)
        print("demo: version 2 published; updating")
        p = s.updater(install, env=env)
        if on_user_display:
            print("demo: the updater window is open. Press 시작 (start) to start the demo client,"
                  " or X to close it.")
            try:
                p.wait(1800)
            except harness.subprocess.TimeoutExpired:
                print("demo: still open after 30 minutes; closing it")
        else:
            with Screens(s, screens_dir, "2-update", interval=0.7, limit=45) as sc:
                done = s.wait_log("OnEndUpdate(", timeout=180)
                time.sleep(1.0)
            sc.shot("-done")
            wid = s.wait_window("^" + TITLE, timeout=5)
            if done and wid:
                import make_skin
                x, y, w, h = make_skin.layout()["buttons"]["start_button"][0]
                s.click(wid, x + w // 2, y + h // 2)
                print("demo: pressed the start button")
            try:
                p.wait(20)
            except harness.subprocess.TimeoutExpired:
                print("demo: the updater did not close by itself")
                status = 1
            print("demo: %d screenshots of the update in %s" % (len(sc.saved) + 1, screens_dir))
            print("demo: last one: %s" % sc.saved[-1] if sc.saved else "demo: no screenshots")
        with contextlib.suppress(OSError):
            shutil.copy(s.log_path(), os.path.join(out, "u_log-update.log"))
        messages = s.log_messages()
        ok = any("OnEndUpdate(TRUE)" in m for m in messages)
        print("demo: update %s" % ("completed" if ok else "did not complete"))
        client_log = os.path.join(out, "client.log")
        if os.path.exists(client_log):
            with open(client_log, encoding="utf-8") as f:
                print("demo: client: " + f.read().strip().splitlines()[-1])
        print("demo: installation: %s" % install)
        print("demo: updater logs: %s, %s" % (os.path.join(out, "u_log-install.log"),
                                            os.path.join(out, "u_log-update.log")))
        if not ok:
            status = 1
    finally:
        s.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
