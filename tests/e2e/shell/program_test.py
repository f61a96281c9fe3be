"""The real test program under the virtual display, driven through WebKitWebDriver.

usage: program_test.py <tamberlo-recorder-test> <artifacts folder>
"""
import json
import math
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen import Screen  # noqa: E402
from webdriver import Driver, pids_of, program_folder, require_display, wait_for  # noqa: E402

EXE, ARTIFACTS = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

# Calls the channel the way the page-side module does and hands back the parsed envelope.
CALL = """
const [cmd, args, done] = arguments;
window.__shellPost(JSON.stringify({cmd, args})).then(
    text => { const reply = JSON.parse(text); done({ok: reply.ok, value: reply.value, error: reply.error,
                                                     keys: reply.value && typeof reply.value === 'object' ? Object.keys(reply.value) : null}); },
    e => done({transport: String(e && e.message)}));
"""


def write_tone(path, seconds=4.0, rate=44100):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            v = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


class Program(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_display()
        cls.root, cls.exe, cls.env = program_folder(EXE, "shell-e2e")
        cls.folder = os.path.dirname(cls.exe)
        cls.data = os.path.join(cls.folder, "data")
        os.makedirs(cls.data)
        for name in ("recorder.db", "recorder.db-wal", "recorder.db-shm", "settings.json.tmp.0123abcd"):
            with open(os.path.join(cls.data, name), "w") as f:
                f.write("stale")
        cls.outside = os.path.join(cls.root, "outside.wav")
        write_tone(cls.outside, 1.0)
        cls.driver = Driver(cls.env)
        cls.driver.start(cls.exe)
        wait_for(lambda: cls.driver.run("return document.readyState") == "complete", 20, "the page")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def call(self, cmd, args=None):
        reply = self.driver.run_async(CALL, cmd, args or {})
        self.assertNotIn("transport", reply, f"{cmd}: the channel itself failed")
        return reply

    def value(self, cmd, args=None):
        reply = self.call(cmd, args)
        self.assertTrue(reply["ok"], f"{cmd}: {reply.get('error')}")
        return reply

    def test_01_start_prepares_the_data_folder(self):
        self.assertTrue(os.path.isdir(os.path.join(self.data, "recordings")))
        with open(os.path.join(self.data, "settings.json"), "rb") as f:
            self.assertEqual(len(f.read()), 79)
        for name in ("recorder.db", "recorder.db-wal", "recorder.db-shm", "settings.json.tmp.0123abcd"):
            self.assertFalse(os.path.exists(os.path.join(self.data, name)), name)

    def test_02_window_fits_the_monitor_and_keeps_its_minimum(self):
        rect = self.driver.s("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (955, 562))
        self.assertEqual((rect["x"], rect["y"]), ((1920 - 955) // 2, (1080 - 562) // 2))
        try:
            rect = self.driver.s("POST", "/window/rect", {"width": 300, "height": 200})
        finally:
            small = self.driver.s("GET", "/window/rect")
            self.driver.s("POST", "/window/rect", {"width": 955, "height": 562})
        self.assertEqual((small["width"], small["height"]), (840, 460))
        big = self.driver.s("POST", "/window/rect", {"width": 1800, "height": 1000})
        self.assertEqual((big["width"], big["height"]), (1800, 1000))
        self.driver.s("POST", "/window/rect", {"width": 955, "height": 562})

    def test_025_the_window_shows_what_the_page_draws_at_once(self):
        # On a display without a GPU the engine's composited drawing reached the window seconds
        # late and then hardly changed; every change the page makes must show within a moment.
        screen = Screen()
        rect = self.driver.s("GET", "/window/rect")
        box = (rect["x"] + 20, rect["y"] + 20, 120, 60)
        paint = """
            let patch = document.getElementById('screen-patch')
            if (!patch) {
              patch = document.createElement('div')
              patch.id = 'screen-patch'
              patch.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:120px;z-index:2147483647;' +
                                    'opacity:1;transition:none;animation:none'
              document.body.appendChild(patch)
            }
            patch.style.background = arguments[0]
        """
        try:
            for css, rgb in (("rgb(255, 0, 255)", (255, 0, 255)), ("rgb(0, 255, 0)", (0, 255, 0)),
                             ("rgb(0, 0, 255)", (0, 0, 255))):
                self.driver.run(paint, css)
                wait_for(lambda: screen.share_of(box, rgb) > 0.95, 2, f"the window to show {css}")
        finally:
            self.driver.run("document.getElementById('screen-patch')?.remove()")

    def test_03_page_comes_from_the_embedded_assets(self):
        self.assertEqual(self.driver.s("GET", "/url"), "app://localhost/index.html")
        self.assertEqual(self.driver.s("GET", "/title"), "Tamberlo音乐")
        found = self.driver.run_async("""
            const done = arguments[0];
            const script = document.querySelector('script[type=module]').getAttribute('src');
            const style = document.querySelector('link[rel=stylesheet][href^="/assets/"]').getAttribute('href');
            const probe = async (path) => { try { const r = await fetch(path); return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')]; } catch (e) { return 'refused'; } };
            (async () => {
              const out = {script, style};
              for (const p of ['/index.html', script, style, '/logo-shield.svg', '/src/main.js', '/assets/other.js', '/favicon.ico', '/package.json'])
                out[p] = await probe(p);
              done(out);
            })();
        """)
        script, style = found["script"], found["style"]
        self.assertRegex(script, r"^/assets/index-[\w-]+\.js$")
        self.assertRegex(style, r"^/assets/index-[\w-]+\.css$")
        self.assertEqual(found["/index.html"], [200, "text/html", None])
        self.assertEqual(found[script], [200, "text/javascript", None])
        self.assertEqual(found[style], [200, "text/css", None])
        self.assertEqual(found["/logo-shield.svg"], [200, "image/svg+xml", None])
        for missing in ("/src/main.js", "/assets/other.js", "/favicon.ico", "/package.json"):
            self.assertEqual(found[missing], "refused", missing)

    def test_04_settings_commands_answer_and_write_the_file(self):
        self.assertEqual(self.value("get_record_format")["value"], "wav")
        self.assertEqual(self.value("set_record_format", {"format": "320"})["value"], "mp3_320")
        with open(os.path.join(self.data, "settings.json")) as f:
            self.assertEqual(json.load(f)["recordFormat"], "mp3_320")
        self.assertEqual(self.value("get_record_format")["value"], "mp3_320")
        self.value("set_record_format", {"format": "wav"})

    def test_045_the_key_folder_is_private_after_the_first_save(self):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "com.quorvel.recorder")
        self.assertTrue(os.path.isdir(os.path.join(folder, "webview")))  # the web engine made it first
        self.value("set_deepseek_settings", {"enabled": False, "apiKey": "sk-e2e"})
        try:
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(os.path.join(folder, "settings.key")).st_mode & 0o777, 0o600)
        finally:
            self.value("set_deepseek_settings", {"enabled": False, "apiKey": ""})

    def test_05_unknown_commands_and_bad_arguments_reject_with_plain_text(self):
        self.assertEqual(self.call("no_such_command"), {"ok": False, "value": None, "error": "Command no_such_command not found", "keys": None})
        reply = self.call("set_record_format", {})
        self.assertFalse(reply["ok"])
        self.assertEqual(reply["error"], "invalid args `format` for command `set_record_format`: "
                                         "command set_record_format missing required key format")

    def test_055_names_holding_nul_are_unknown_commands(self):
        for name in ("list_recordings\u0000", "get_record_format\u0000x", "shell:app.version\u0000", "\u0000"):
            self.assertEqual(self.call(name), {"ok": False, "value": None, "error": f"Command {name} not found", "keys": None},
                             repr(name))

    def test_06_typed_answers_keep_their_key_order(self):
        self.assertEqual(self.value("get_deepseek_settings")["keys"], ["enabled", "apiKey", "configured"])
        status_keys = ["state", "deviceId", "deviceName", "deviceKind", "recordingId", "filePath", "elapsedSecs",
                       "message", "peakL", "peakR", "holdL", "holdR", "monitoring"]
        self.assertEqual(self.value("get_recorder_status")["keys"], status_keys)
        # Answered from the blocking pool, and brought back to the main loop by the shell.
        self.assertEqual(self.value("stop_level_monitor")["keys"], status_keys)

    def test_07_native_events_reach_listeners_registered_before_them(self):
        payload = json.dumps({"zeta": 1, "alpha": "</script>\u2028\"x"}, ensure_ascii=False)
        got = self.driver.run_async("""
            const [payload, done] = arguments;
            const seen = [];
            const previous = window.__shellEvent;
            window.__shellEvent = (name, payload) => { seen.push([name, Object.keys(JSON.parse(payload)), JSON.parse(payload)]); if (previous) previous(name, payload); };
            const call = (cmd, args) => window.__shellPost(JSON.stringify({cmd, args})).then(JSON.parse);
            (async () => {
              const listen = await call('shell:event.listen', {event: 'split-done'});
              const emitted = await call('test_emit_event', {name: 'split-done', payload});
              const end = Date.now() + 5000;
              while (!seen.length && Date.now() < end) await new Promise(r => setTimeout(r, 20));
              window.__shellEvent = previous;
              done({listen, emitted, seen});
            })();
        """, payload)
        self.assertTrue(got["listen"]["ok"])
        self.assertTrue(got["emitted"]["ok"], got["emitted"])
        self.assertEqual(got["seen"], [["split-done", ["zeta", "alpha"], {"zeta": 1, "alpha": "</script>\u2028\"x"}]])

    def test_08_shell_services_follow_the_capability(self):
        self.assertEqual(self.value("shell:app.version")["value"], "0.1.3")
        for op in ("process.exit", "window.close", "window.set_size"):
            reply = self.call("shell:" + op)
            self.assertEqual(reply["error"], op + " not allowed by the capability of window main")
        self.assertTrue(self.value("shell:window.set_theme", {"theme": "dark"}))
        self.assertTrue(self.driver.run("return matchMedia('(prefers-color-scheme: dark)').matches"))
        self.value("shell:window.set_theme", {"theme": "light"})
        self.assertFalse(self.driver.run("return matchMedia('(prefers-color-scheme: dark)').matches"))
        self.value("shell:window.set_theme", {"theme": None})

    def file_address(self, path):
        base = self.value("shell:fs.base")["value"]
        return base + "/".join(urllib.parse.quote(part, safe="") for part in path.split("/"))

    def test_09_recordings_play_through_the_local_file_server(self):
        recording = os.path.join(self.data, "recordings", "20250101120000-abcd1234 #1 100%.wav")
        write_tone(recording, 4.0)
        address = self.file_address(recording)
        played = self.driver.run_async("""
            const [src, done] = arguments;
            const audio = new Audio(src + '?t=' + Date.now());
            audio.onerror = () => done({error: audio.error && audio.error.code});
            audio.play().then(() => {
              const end = Date.now() + 8000;
              const check = () => audio.currentTime > 0.5 ? (audio.pause(), done({time: audio.currentTime}))
                                : Date.now() > end ? done({stuck: audio.currentTime}) : setTimeout(check, 20);
              check();
            }, e => done({rejected: String(e)}));
        """, address)
        self.assertIn("time", played, played)
        fragment = self.driver.run_async("""
            const [src, done] = arguments;
            const audio = new Audio(src + '#t=1,2');
            audio.onerror = () => done({error: audio.error && audio.error.code});
            audio.onplaying = () => done({start: audio.currentTime});
            audio.play().catch(e => done({rejected: String(e)}));
        """, address)
        self.assertIn("start", fragment, fragment)
        self.assertGreaterEqual(fragment["start"], 1.0)
        self.assertLess(fragment["start"], 1.5)

    def test_10_files_outside_the_recordings_folder_are_refused(self):
        address = self.file_address(self.outside)
        outcome = self.driver.run_async("""
            const [src, done] = arguments;
            const audio = new Audio(src);
            audio.onerror = () => done({error: audio.error && audio.error.code});
            audio.oncanplay = () => done({loaded: true});
            audio.load();
        """, address)
        self.assertIn("error", outcome)
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(address, timeout=10)
        self.assertEqual(refused.exception.code, 404)
        with open(os.path.join(self.data, "recordings", "inside.wav"), "wb") as f:
            f.write(b"RIFF")
        with urllib.request.urlopen(self.file_address(os.path.join(self.data, "recordings", "inside.wav")), timeout=10) as r:
            self.assertEqual(r.read(), b"RIFF")

    def test_104_idle_connections_never_starve_the_player(self):
        recording = os.path.join(self.data, "recordings", "20250101120001-idle.wav")
        write_tone(recording, 0.2)
        address = self.file_address(recording)
        port = urllib.parse.urlsplit(address).port
        idle = []
        try:
            for _ in range(64):
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.sendall(b"GET /x HTTP/1.1\r\n")
                idle.append(s)
            start = time.monotonic()
            with urllib.request.urlopen(address, timeout=10) as r:
                self.assertEqual(r.status, 200)
                r.read()
            self.assertLess(time.monotonic() - start, 1.0)
        finally:
            for s in idle:
                s.close()

    def test_105_frames_the_page_creates_never_reach_the_channel(self):
        got = self.driver.run_async("""
            const done = arguments[0];
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            const w = frame.contentWindow;
            const tries = {
              handler: () => w.webkit.messageHandlers.ipc.postMessage({cmd: 'get_record_format', args: {}}),
              handlerText: () => w.webkit.messageHandlers.ipc.postMessage('{"cmd":"get_record_format","args":{}}'),
              bridge: () => w.__shellPost('{"cmd":"get_record_format","args":{}}'),
            };
            const out = {};
            (async () => {
              for (const [name, attempt] of Object.entries(tries)) {
                try { out[name] = {answered: await Promise.race([attempt(), new Promise(r => setTimeout(() => r('pending'), 3000))])}; }
                catch (e) { out[name] = {refused: String(e)}; }
              }
              frame.remove();
              done(out);
            })();
        """)
        for name, outcome in got.items():
            self.assertIn("refused", outcome, f"{name}: {outcome}")
        # The page itself still calls.
        self.assertEqual(self.value("get_record_format")["value"], "wav")

    def test_105b_call_text_that_is_not_json_is_refused_as_such(self):
        texts = {
            '{"cmd":"get_record_format","args":{"n":NaN}}': "line 1 column 40",
            '{"cmd":"get_record_format","args":{"n":Infinity}}': "line 1 column 40",
            '{"cmd":"get_record_format","args":{"n":1e400}}': "line 1 column 45",
            '{"cmd":"get_record_format","args":{}} x': "line 1 column 39",
            '{"cmd":"get_record_format",\n/* c */"args":{}}': "line 2 column 1",
            '{"cmd":"get_record_format","args":{"s":"\\ud800"}}': "line 1 column 47",
        }
        got = self.driver.run_async("""
            const [texts, done] = arguments;
            (async () => {
              const out = {};
              for (const text of texts) {
                try { out[text] = {answered: await window.__shellPost(text)}; }
                catch (e) { out[text] = {refused: String(e && e.message)}; }
              }
              done(out);
            })();
        """, list(texts))
        for text, position in texts.items():
            refused = got[text].get("refused", "")
            self.assertTrue(refused.startswith("call text is not valid JSON: "), f"{text}: {got[text]}")
            self.assertTrue(refused.endswith(" at " + position), f"{text}: {refused}")
        # The program keeps serving.
        self.assertEqual(self.value("get_record_format")["value"], "wav")

    def test_106_the_view_never_leaves_the_page_for_another_app_address(self):
        for address in ("app://localhost/missing.html", "app://localhost/assets/", "app://localhost/index.html?x=1"):
            self.driver.run(f"location.href = {json.dumps(address)}; return null")
            time.sleep(0.5)
            wait_for(lambda: self.driver.run("return document.readyState") == "complete", 5, "the page")
            self.assertEqual(self.driver.s("GET", "/url"), "app://localhost/index.html", address)
            self.assertEqual(self.value("get_record_format")["value"], "wav")

    def test_11_navigation_away_from_the_page_is_refused(self):
        self.driver.run("location.href = 'http://127.0.0.1:9/'; return null")
        self.driver.run("window.open('https://example.com/'); return null")
        wait_for(lambda: self.driver.run("return document.readyState") == "complete", 5, "the page")
        self.assertEqual(self.driver.s("GET", "/url"), "app://localhost/index.html")
        handles = self.driver.s("GET", "/window/handles")
        self.assertEqual(len(handles), 1)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.driver.screenshot(os.path.join(ARTIFACTS, "shell-window.png"))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout.strip()

    def test_115_export_asks_through_the_native_dialog_while_the_page_is_served(self):
        recording = os.path.join(self.data, "recordings", "20250102030405-exportme.wav")
        write_tone(recording, 0.5)
        start = """
            const [id, done] = arguments;
            window.__dialogAnswer = undefined;
            window.__shellPost(JSON.stringify({cmd: 'export_recording', args: {id}}))
                .then(t => { window.__dialogAnswer = JSON.parse(t); });
            window.__shellPost(JSON.stringify({cmd: 'get_record_format', args: {}})).then(t => done(JSON.parse(t)));
        """
        target = os.path.join(self.root, "exported.wav")
        for answer_with in ("type", "escape"):
            # While the modal dialog waits, other calls are answered.
            self.assertEqual(self.driver.run_async(start, "20250102030405-exportme"), {"ok": True, "value": "wav"})
            window = wait_for(lambda: self.xdotool("search", "--name", "^下载录音$").split(), 15, "the save dialog")[0]
            self.xdotool("mousemove", "--window", window, "300", "40")  # no window manager: focus follows the pointer
            if answer_with == "type":
                self.xdotool("key", "ctrl+a")
                self.xdotool("type", "--delay", "5", target)
                self.xdotool("key", "Return")
            else:
                self.xdotool("key", "Escape")
            got = wait_for(lambda: self.driver.run("return window.__dialogAnswer || null"), 15, "the export's answer")
            self.assertEqual(got, {"ok": True, "value": None})
            wait_for(lambda: not self.xdotool("search", "--name", "^下载录音$"), 10, "the dialog to close")
            with open(recording, "rb") as a, open(target, "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_12_local_storage_survives_a_restart(self):
        self.driver.run("localStorage.setItem('app-theme', 'ocean'); return null")
        self.driver.end_session()
        wait_for(lambda: not pids_of(self.exe), 15, "the program to end with the session")
        self.driver.start(self.exe)
        wait_for(lambda: self.driver.run("return document.readyState") == "complete", 20, "the page")
        self.assertEqual(self.driver.run("return localStorage.getItem('app-theme')"), "ocean")

    def test_13_sigterm_ends_the_program_even_while_a_dialog_is_open(self):
        recording = os.path.join(self.data, "recordings", "20250102030406-open.wav")
        write_tone(recording, 0.2)
        self.driver.run("""window.__shellPost(JSON.stringify(
            {cmd: 'export_recording', args: {id: '20250102030406-open'}})); return null""")
        wait_for(lambda: self.xdotool("search", "--name", "^下载录音$"), 15, "the save dialog")
        pids = wait_for(lambda: pids_of(self.exe), 10, "the program")
        self.assertEqual(len(pids), 1)
        os.kill(pids[0], signal.SIGTERM)
        wait_for(lambda: not pids_of(self.exe), 10, "the program to end on SIGTERM")
        self.driver.session = None


if __name__ == "__main__":
    unittest.main(verbosity=2)
