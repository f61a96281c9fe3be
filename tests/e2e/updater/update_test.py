"""The update end to end, under the virtual display.

Version 0.1.3 of the test program is installed in a temporary folder with a recording in its
data/. A loopback HTTPS feed offers a signed 0.1.4. Through the page: the version chip appears,
the update tab downloads with a rising percentage, installs, and the program restarts; the
restarted program answers "0.1.4" and data/ is unchanged. With a recording running the install
is refused and nothing is downloaded.

usage: update_test.py PROGRAM_0_1_3 PROGRAM_0_1_4 FIXTURE_DIR PORT ARTIFACTS_DIR
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from webdriver import Driver, WebDriverError, free_port, require_display, wait_for, serve_https  # noqa: E402

PROGRAM = "tamberlo-recorder"
PACKAGE = "Quorvel_Music_0.1.4_linux-x86_64.tar.gz"


class Feed:
    """Serves www/ over HTTPS on 127.0.0.1:port, the package slowly enough to watch it arrive."""

    def __init__(self, www, port, fixture):
        self.requests = []
        feed = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=www, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                feed.requests.append(self.path)
                if not self.path.endswith(".tar.gz"):
                    return super().do_GET()
                with open(os.path.join(www, self.path.lstrip("/")), "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                step = max(1, len(body) // 40)
                for at in range(0, len(body), step):
                    self.wfile.write(body[at:at + step])
                    self.wfile.flush()
                    time.sleep(0.05)

        self.server = serve_https(Handler, port, fixture)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def write_wav(path, seconds=1, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(4 * rate * seconds))


def tree_digest(folder):
    """path -> sha256 of every file under folder."""
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            p = os.path.join(base, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def make_release(new_program, fixture, www, port):
    stage = tempfile.mkdtemp(prefix="update-stage-")
    shutil.copy2(new_program, os.path.join(stage, PROGRAM))
    package = os.path.join(www, PACKAGE)
    subprocess.run(["tar", "-czf", package, "-C", stage, "."], check=True)
    shutil.rmtree(stage)
    subprocess.run(["minisign", "-S", "-s", os.path.join(fixture, "test.key"), "-m", package,
                    "-t", f"version:0.1.4 file:{PACKAGE}"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    os.makedirs(os.path.join(www, "updates"), exist_ok=True)
    feed = {"version": "0.1.4", "notes": "修复若干问题", "pub_date": "2026-12-16T08:00:00Z",
            "platforms": {"linux-x86_64": {"url": f"https://127.0.0.1:{port}/{PACKAGE}", "signature": signature}}}
    with open(os.path.join(www, "updates", "latest.json"), "w") as f:
        json.dump(feed, f)


class Program:
    """The installed program, started with a remote-inspector port that a driver attaches to."""

    def __init__(self, root, old_program):
        self.root = root
        self.folder = os.path.join(root, "app")
        self.exe = os.path.join(self.folder, PROGRAM)
        os.makedirs(os.path.join(self.folder, "data", "recordings"))
        shutil.copy2(old_program, self.exe)
        write_wav(os.path.join(self.folder, "data", "recordings", "20261216080000-0a1b2c3d.wav"))
        self.env = dict(os.environ)
        for key, sub in (("XDG_DATA_HOME", "xdg-data"), ("XDG_CACHE_HOME", "xdg-cache"),
                         ("XDG_CONFIG_HOME", "xdg-config")):
            self.env[key] = os.path.join(root, sub)
        self.inspector = free_port()
        self.env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector}"
        self.proc = None
        self.driver = None

    def start(self):
        self.proc = subprocess.Popen([self.exe], env=self.env, cwd=self.root,
                                     stdout=open(os.path.join(self.root, "program.log"), "ab"),
                                     stderr=subprocess.STDOUT)

    def attach(self, timeout=30):
        """A fresh driver and session on the running program."""
        if self.driver:
            self.driver.quit()
        self.driver = Driver(self.env, target=f"127.0.0.1:{self.inspector}")

        def session():
            try:
                self.driver.start(None)
                return True
            except (OSError, WebDriverError):
                return False
        wait_for(session, timeout, "a session on the program")
        wait_for(lambda: self.js("return document.querySelector('.app-header') !== null"), 20, "the page")
        return self.driver

    def js(self, script, *args):
        return self.driver.run(script, *args)

    def invoke(self, cmd, args=None):
        """Calls the native side from the page, as the page's shell module does."""
        reply = self.driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__shellPost(JSON.stringify({cmd: arguments[0], args: arguments[1]}))"
            ".then((r) => done(typeof r === 'string' ? JSON.parse(r) : r), (e) => done({ok: false, error: String(e)}))",
            cmd, args or {})
        return reply

    def stop(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


CHIP = ".version-chip.is-available"
BUTTON = ".update-action-row .btn-primary"


def text_of(p, selector):
    return p.js("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null", selector)


def click(p, selector):
    assert p.js("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true",
                selector), selector


def update_and_restart(root, old_program, new_program, fixture, port, artifacts):
    www = os.path.join(root, "www")
    os.makedirs(www)
    make_release(new_program, fixture, www, port)
    feed = Feed(www, port, fixture)
    p = Program(os.path.join(root, "first"), old_program)
    try:
        data_before = tree_digest(os.path.join(p.folder, "data"))
        p.start()
        p.attach()
        wait_for(lambda: text_of(p, CHIP) == "更新 v0.1.4", 15, "the version chip")
        footer_before = text_of(p, ".footer")
        assert "0.1.4" not in footer_before, footer_before
        click(p, CHIP)
        assert text_of(p, ".settings-tab.active") == "版本更新"
        assert text_of(p, ".update-badge") == "可更新"
        assert text_of(p, BUTTON) == "更新到 v0.1.4", text_of(p, BUTTON)
        p.driver.screenshot(os.path.join(artifacts, "update-available.png"))
        pid = p.proc.pid
        click(p, BUTTON)

        # Watch the percentage until the session ends with the restart.
        percents, labels = [], []
        try:
            end = time.monotonic() + 60
            while time.monotonic() < end:
                label = text_of(p, BUTTON)
                if label and (not labels or labels[-1] != label):
                    labels.append(label)
                    if label.startswith("下载中 "):
                        percents.append(int(label[len("下载中 "):-1]))
                time.sleep(0.02)
        except (OSError, WebDriverError):
            pass
        assert len(percents) >= 3, f"labels seen: {labels}"
        assert percents == sorted(percents) and percents[-1] > percents[0], f"rising: {percents}"
        assert "正在安装…" in labels or percents[-1] >= 90, labels

        # The same process runs the new program.
        wait_for(lambda: os.readlink(f"/proc/{pid}/exe") == p.exe, 30, "the restarted program")
        assert p.proc.poll() is None
        p.attach(60)
        answer = p.invoke("shell:app.version")
        assert answer == {"ok": True, "value": "0.1.4"}, answer
        wait_for(lambda: text_of(p, ".app-header") is not None, 10, "the page")
        click(p, ".brand-mark")
        wait_for(lambda: "v0.1.4" in (text_of(p, ".update-meta") or ""), 10, "the version in the update tab")
        p.driver.screenshot(os.path.join(artifacts, "update-restarted.png"))
        with open(p.exe, "rb") as a, open(new_program, "rb") as b:
            assert a.read() == b.read(), "the installed program is the 0.1.4 package's"
        leftovers = [n for n in os.listdir(p.folder) if n.startswith(".update-")]
        assert leftovers == [], leftovers
        data_after = tree_digest(os.path.join(p.folder, "data"))
        for path, digest in data_before.items():
            assert data_after.get(path) == digest, f"data/{path} changed"
        assert any(r.endswith(PACKAGE) for r in feed.requests)
        print("update: percentages", percents, "then 0.1.4 answered after the restart")
    finally:
        p.stop()
        feed.close()


def refused_while_recording(root, old_program, new_program, fixture, port, artifacts):
    if os.environ.get("RECORDER_TEST_PULSE") != "1":
        raise SystemExit("no test sound server: source scripts/test-env/pulse.sh and call pulse_start")
    www = os.path.join(root, "www2")
    os.makedirs(www)
    make_release(new_program, fixture, www, port)
    feed = Feed(www, port, fixture)
    p = Program(os.path.join(root, "second"), old_program)
    try:
        with open(old_program, "rb") as f:
            old_bytes = f.read()
        p.start()
        p.attach()
        wait_for(lambda: text_of(p, CHIP) == "更新 v0.1.4", 15, "the version chip")
        started = p.invoke("start_recording", {"deviceId": "test_sink", "deviceName": "TestSink",
                                                "deviceKind": "output", "recordFormat": "wav"})
        assert started.get("ok"), started
        # The page learns of a recording it did not start at its next start.
        p.js("window.__before_reload = true; location.reload()")

        def reloaded():
            try:
                return p.js("return window.__before_reload !== true && document.readyState === 'complete'")
            except Exception:  # the old document is going away
                return False

        wait_for(reloaded, 15, "the reloaded page")
        wait_for(lambda: text_of(p, CHIP) == "更新 v0.1.4", 15, "the version chip after the reload")
        click(p, CHIP)
        wait_for(lambda: p.js("return document.querySelector(arguments[0]).disabled", BUTTON), 10,
                 "the install button disabled")
        assert text_of(p, ".update-hint") == "录音进行中，结束后再更新"
        click(p, BUTTON)  # a disabled button does nothing
        time.sleep(1)
        p.driver.screenshot(os.path.join(artifacts, "update-refused-recording.png"))
        assert not any(r.endswith(PACKAGE) for r in feed.requests), feed.requests
        with open(p.exe, "rb") as f:
            assert f.read() == old_bytes
        assert p.invoke("stop_recording").get("ok")
        wait_for(lambda: not p.js("return document.querySelector(arguments[0]).disabled", BUTTON), 10,
                 "the install button enabled once idle")
        print("refused while recording; enabled again once idle")
    finally:
        p.stop()
        feed.close()


def main():
    old_program, new_program, fixture, port, artifacts = sys.argv[1:6]
    require_display()
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="update-e2e-")
    try:
        update_and_restart(root, old_program, new_program, fixture, int(port), artifacts)
        refused_while_recording(root, old_program, new_program, fixture, int(port), artifacts)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
