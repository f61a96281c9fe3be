"""A small WebDriver client (standard library only) and the helpers the program tests share."""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def _choose_sound_server():
    """CTest runs the sound-server tests once on each private server of scripts/test-env/; with
    RECORDER_TEST_SERVER=pipewire the test and the programs it starts use PipeWire's (pipewire.sh),
    the program through its native socket; otherwise no PipeWire daemon can be found."""
    os.environ.pop("PIPEWIRE_REMOTE", None)
    if os.environ.get("RECORDER_TEST_SERVER") != "pipewire":
        os.environ["PIPEWIRE_RUNTIME_DIR"] = "/nonexistent"
        return
    os.environ["PIPEWIRE_RUNTIME_DIR"] = os.environ.get("RECORDER_TEST_PIPEWIRE_RUNTIME", "/nonexistent")
    os.environ["PULSE_SERVER"] = os.environ.get("RECORDER_TEST_PIPEWIRE_SERVER", "unix:/nonexistent")
    os.environ.pop("RECORDER_TEST_PULSE", None)
    if "RECORDER_TEST_PIPEWIRE" in os.environ:
        os.environ["RECORDER_TEST_PULSE"] = os.environ["RECORDER_TEST_PIPEWIRE"]


_choose_sound_server()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def require_display():
    if os.environ.get("RECORDER_TEST_DISPLAY") != "1" or not os.environ.get("DISPLAY"):
        raise SystemExit("no test display: source scripts/test-env/display.sh and call display_start")


def program_folder(exe, name):
    """An empty folder holding a copy of the program (a symlink would resolve to the build)."""
    root = tempfile.mkdtemp(prefix=name + "-")
    folder = os.path.join(root, "app")
    os.mkdir(folder)
    shutil.copy2(exe, folder)
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = os.path.join(root, "xdg-data")
    env["XDG_CACHE_HOME"] = os.path.join(root, "xdg-cache")
    env["XDG_CONFIG_HOME"] = os.path.join(root, "xdg-config")
    return root, os.path.join(folder, os.path.basename(exe)), env


def pids_of(exe):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == exe:
                    found.append(int(pid))
            except OSError:
                pass
    return found


def wait_for(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class WebDriverError(Exception):
    pass


class Driver:
    # target: "ip:port" of the remote inspector of a program already running, instead of
    # starting one per session.
    def __init__(self, env, target=None):
        self.port = free_port()
        args = ["WebKitWebDriver", f"--port={self.port}", "--host=local"]
        if target:
            args.append(f"--target={target}")
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._ready, 10, "WebKitWebDriver")
        self.session = None

    def _ready(self):
        try:
            return self.request("GET", "/status").get("ready")
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace"))

    def start(self, binary, timeout=60):
        options = {"binary": binary, "args": []} if binary else {}
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        self.session = self.request("POST", "/session", caps, timeout)["sessionId"]

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def emit_test_event(self, name, payload_json):
        """Has the test program send the page an event as the native side would, then gives the
        page a moment to handle it."""
        self.run_async("""const [name, payload, done] = arguments;
          window.__shellPost(JSON.stringify({cmd: 'test_emit_event', args: {name, payload}}))
            .then(() => setTimeout(done, 100))""", name, payload_json)

    def screenshot(self, path):
        """Saves the view's picture for the test's artifacts. Drawn without compositing, the view
        now and then never answers a screenshot request (the page and the window go on), so a
        request is given 10 s and tried three times; without an answer the picture is left out."""
        for _ in range(3):
            try:
                data = self.s("GET", "/screenshot", timeout=10)
                break
            except OSError as e:  # a timeout too
                error = e
        else:
            print(f"screenshot {os.path.basename(path)} left out: {error}", file=sys.stderr)
            return
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def end_session(self):
        if self.session:
            try:
                self.s("DELETE", "")
            except (OSError, WebDriverError):
                pass
            self.session = None

    def quit(self):
        self.end_session()
        self.proc.terminate()
        self.proc.wait(10)


def serve_https(handler, port, fixture):
    """Starts a loopback HTTPS server with the fixture's cert.pem and key.pem on a thread of its own."""
    import http.server
    import ssl
    import threading
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(fixture, "cert.pem"), os.path.join(fixture, "key.pem"))
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
