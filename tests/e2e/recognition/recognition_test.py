"""Song recognition on the real program under the virtual display, against a loopback HTTPS
service that plays the chat-completions service: a recording with a same-name subtitle, the key
set in the settings dialog, 识曲命名 from the row's menu; the recording and its subtitle are
renamed on disk and the result dialog shows the title.

usage: recognition_test.py <program> <fixture folder> <port> <artifacts folder> <folder of webdriver.py>
"""
import http.server
import json
import os
import sys
import threading
import time
import unittest
import wave

EXE, FIXTURE, PORT, ARTIFACTS, HELPERS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
del sys.argv[1:6]
sys.path.insert(0, HELPERS)
from webdriver import Driver, pids_of, program_folder, require_display, wait_for, serve_https  # noqa: E402

KEY = "sk-e2e-5d41402abc4b"
STEM = "20261216080000-0a1b2c3d"
# Calls the channel the way the page-side module does and hands back the parsed envelope.
CALL = """
const [cmd, args, done] = arguments;
window.__shellPost(JSON.stringify({cmd, args})).then(t => done(JSON.parse(t)), e => done({transport: String(e)}));
"""
CHANGED = "识曲失败：识曲期间录音已被重命名、删除或更换字幕，未重命名"
LYRICS = ("1\n00:00:01,000 --> 00:00:03,000\n刮风这天 我试过握着你手\n\n"
          "2\n00:00:03,000 --> 00:00:05,000\n但偏偏 雨渐渐 大到我看你不见\n")


def write_recording(folder, stem, lyrics=LYRICS):
    """A second of silence and its subtitle."""
    with wave.open(os.path.join(folder, stem + ".wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(4 * 8000))
    with open(os.path.join(folder, stem + ".srt"), "w", encoding="utf-8") as f:
        f.write(lyrics)


class ChatService:
    """Answers every POST with one title and keeps what it received. mode "wait" holds the reply
    until `release` is set; mode "huge" streams a 100 MB reply, noting when its first megabyte was
    out and how much went out in all."""

    def __init__(self):
        self.requests = []
        self.mode = "title"
        self.title = "晴天/Sunny"
        self.release = threading.Event()
        self.first_megabyte_at = None
        self.sent = 0
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                service.requests.append({"path": self.path, "headers": dict(self.headers.items()), "body": body})
                if service.mode == "huge":
                    return self.stream_huge_reply()
                if service.mode == "wait":
                    service.release.wait(60)
                content = json.dumps({"title": service.title}, ensure_ascii=False)
                reply = json.dumps({"choices": [{"message": {"role": "assistant", "content": content}}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def stream_huge_reply(self):
                # No length announced: the body ends when the connection does.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b" " * 65536
                try:
                    self.wfile.write(b'{"choices":[{"message":{"content":"')
                    while service.sent < 100 * 1024 * 1024:
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        service.sent += len(chunk)
                        if service.first_megabyte_at is None and service.sent >= 1024 * 1024:
                            service.first_megabyte_at = time.monotonic()
                except OSError:
                    pass  # the program ended the exchange

        self.server = serve_https(Handler, PORT, FIXTURE)

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class RecognitionOnTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_display()
        cls.root, cls.exe, cls.env = program_folder(EXE, "recognition-e2e")
        cls.recordings = os.path.join(os.path.dirname(cls.exe), "data", "recordings")
        os.makedirs(cls.recordings)
        write_recording(cls.recordings, STEM)
        cls.chat = ChatService()
        cls.driver = Driver(cls.env)
        cls.driver.start(cls.exe)
        os.makedirs(ARTIFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.chat.close()

    def js(self, script, *args):
        return self.driver.run(script, *args)

    def footer(self):
        return self.js("return document.querySelector('.footer').textContent.trim()")

    def wait_until_the_page_listens(self):
        # The page lists the recordings before it subscribes to its events, recognition's last,
        # and WebDriver acts faster than a user: a result sent before the page listens is lost.
        # A failure event for an unknown recording only opens the result dialog; once it shows,
        # recognition's events are heard.
        probe = json.dumps({"id": "start-up probe", "error": "probe"})
        desc = "return document.querySelector('.recognize-result-modal .modal-desc')?.textContent"

        def heard():
            self.driver.emit_test_event("recognize-error", probe)
            return self.js(desc) == "识曲失败：probe"
        wait_for(heard, 30, "the page listening to its events")
        self.js("[...document.querySelectorAll('.recognize-result-modal button')].find(b => b.textContent.trim() === '知道了').click()")
        wait_for(lambda: not self.js("return !!document.querySelector('.recognize-result-modal')"), 10, "the probe's dialog closed")

    def test_names_a_recording_after_its_song(self):
        row = """return [...document.querySelectorAll('.library-table tbody tr')]
                   .find(tr => tr.querySelector('.file-name-btn')?.textContent.trim() === arguments[0])"""
        wait_for(lambda: self.js(row + " != null", STEM + ".wav"), 30, "the recording listed")
        self.wait_until_the_page_listens()

        # The key, set in the settings dialog (with blanks around it, as pasted).
        self.js("document.querySelector('.header-actions .btn-header-icon[title=\"设置\"]').click()")
        self.js("[...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes('歌词识曲')).click()")
        wait_for(lambda: self.js("return !!document.querySelector('#deepseek-api-key')"), 10, "the recognition tab")
        self.js("""const box = document.querySelector('.settings-toggle input');
                   if (!box.checked) box.click();
                   const key = document.querySelector('#deepseek-api-key');
                   key.value = arguments[0];
                   key.dispatchEvent(new Event('input'));""", "  " + KEY + " ")
        self.js("[...document.querySelectorAll('.modal-actions button')].find(b => b.textContent.includes('保存识曲设置')).click()")
        wait_for(lambda: self.footer() == "已启用歌词识曲（DeepSeek）", 10, "the settings saved")
        self.js("[...document.querySelectorAll('.modal-actions button')].find(b => b.textContent.trim() === '关闭').click()")
        with open(os.path.join(os.path.dirname(self.exe), "data", "settings.json"), encoding="utf-8") as f:
            stored = f.read()
        self.assertTrue(json.loads(stored)["deepseekEnabled"])
        self.assertNotIn(KEY, stored, "the key is kept only protected")

        # 识曲命名 from the row's menu.
        self.js(row + ".querySelector('.btn-more').click()", STEM + ".wav")
        entry = "return document.querySelector('.action-menu-panel .action-menu-item')"
        self.assertEqual(self.js(entry + ".textContent.trim()"), "识曲命名")
        self.js(entry + ".click()")
        wait_for(lambda: self.js("return !!document.querySelector('.recognize-result-modal')"), 30, "the result dialog")
        self.assertEqual(self.js("return document.querySelector('.recognize-result-modal h3').textContent"), "识曲成功")
        self.assertEqual(self.js("return document.querySelector('.recognize-result-modal .modal-desc').textContent"),
                         "已识别并命名：晴天/Sunny")
        wait_for(lambda: self.js(row + " != null", "晴天 Sunny.wav"), 10, "the renamed row")
        self.driver.screenshot(os.path.join(ARTIFACTS, "recognition-result.png"))

        self.assertEqual(sorted(os.listdir(self.recordings)), ["晴天 Sunny.srt", "晴天 Sunny.wav"])
        with open(os.path.join(self.recordings, "晴天 Sunny.srt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), LYRICS)

        self.assertEqual(len(self.chat.requests), 1)
        sent = self.chat.requests[0]
        self.assertEqual(sent["path"], "/chat/completions")
        self.assertEqual(sent["headers"]["Authorization"], "Bearer " + KEY)
        self.assertNotIn("User-Agent", sent["headers"])
        body = json.loads(sent["body"])
        self.assertEqual(body["messages"][1]["content"],
                         "请根据以下歌词识别歌名：\n\n刮风这天 我试过握着你手\n但偏偏 雨渐渐 大到我看你不见")
        self.js("document.querySelector('.recognize-result-modal .btn-primary').click()")
        wait_for(lambda: self.js("return !document.querySelector('.recognize-result-modal')"), 10, "the dialog closed")

    # The program's own commands, as the page sends them.
    def call(self, cmd, args):
        reply = self.driver.run_async(CALL, cmd, args)
        self.assertTrue(reply.get("ok"), f"{cmd} {args}: {reply}")
        return reply["value"]

    def result_text(self):
        """Waits for the result dialog, closes it and gives its text."""
        desc = "return document.querySelector('.recognize-result-modal .modal-desc')?.textContent || null"
        text = wait_for(lambda: self.js(desc), 30, "the result dialog")
        self.js("[...document.querySelectorAll('.recognize-result-modal button')].find(b => ['知道了', '好的'].includes(b.textContent.trim()))?.click()")
        wait_for(lambda: not self.js("return !!document.querySelector('.recognize-result-modal')"), 10, "the dialog closed")
        return text

    def start_recognition(self, stem):
        asked = len(self.chat.requests)
        self.assertIsNone(self.call("recognize_and_rename_recording", {"id": stem}))
        wait_for(lambda: len(self.chat.requests) > asked, 20, "the request at the chat service")

    def test_race_a_recording_renamed_or_deleted_while_recognised_keeps_the_title_from_others(self):
        self.wait_until_the_page_listens()
        self.call("set_deepseek_settings", {"enabled": True, "apiKey": KEY})
        self.chat.mode, self.chat.title = "wait", "竞速之歌"
        for change in ("rename", "delete"):
            with self.subTest(change):
                self.chat.release.clear()
                write_recording(self.recordings, "race-" + change)
                write_recording(self.recordings, "other-" + change, "1\n00:00:01,000 --> 00:00:02,000\n另一首歌的歌词\n")
                self.start_recognition("race-" + change)
                # While the service is asked: the recording goes, and another takes its name.
                if change == "rename":
                    self.call("rename_recording", {"id": "race-" + change, "newName": "moved-" + change})
                else:
                    self.call("delete_recording", {"id": "race-" + change})
                taken = self.call("rename_recording", {"id": "other-" + change, "newName": "race-" + change})
                self.assertEqual(taken["fileName"], "race-" + change + ".wav")
                self.chat.release.set()
                self.assertEqual(self.result_text(), CHANGED)
                names = sorted(os.listdir(self.recordings))
                self.assertFalse([n for n in names if n.startswith("竞速之歌")], names)
                self.assertIn("race-" + change + ".wav", names)
                with open(os.path.join(self.recordings, "race-" + change + ".srt"), encoding="utf-8") as f:
                    self.assertIn("另一首歌的歌词", f.read())
                if change == "rename":
                    self.assertIn("moved-rename.wav", names)
                    self.assertIn("moved-rename.srt", names)
        self.chat.mode = "title"

    def test_reply_of_100_mb_ends_the_request_at_once_and_costs_no_memory(self):
        self.wait_until_the_page_listens()
        self.call("set_deepseek_settings", {"enabled": True, "apiKey": KEY})
        write_recording(self.recordings, "huge")
        pid = pids_of(self.exe)[0]

        def kib(field):
            with open(f"/proc/{pid}/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from the current size
        before = kib("VmRSS")
        self.chat.mode = "huge"
        try:
            self.start_recognition("huge")
            text = self.result_text()
            ended = time.monotonic()
        finally:
            self.chat.mode = "title"
        self.assertTrue(text.startswith("识曲失败：DeepSeek 请求失败: response body larger than 1048576 bytes"), text)
        self.assertIsNotNone(self.chat.first_megabyte_at)
        self.assertLess(ended - self.chat.first_megabyte_at, 2.0)
        self.assertLess(self.chat.sent, 50 * 1024 * 1024, "the service went on sending")
        growth_mib = (kib("VmHWM") - before) / 1024
        print(f"100 MB reply: ended {ended - self.chat.first_megabyte_at:.2f} s after the first MiB, "
              f"{self.chat.sent / 2**20:.1f} MiB sent, peak memory growth {growth_mib:.1f} MiB", file=sys.stderr)
        self.assertLess(growth_mib, 50)
        self.assertEqual(sorted(n for n in os.listdir(self.recordings) if n.startswith("huge")), ["huge.srt", "huge.wav"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
