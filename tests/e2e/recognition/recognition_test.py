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
import unittest
import wave

EXE, FIXTURE, PORT, ARTIFACTS, HELPERS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
del sys.argv[1:6]
sys.path.insert(0, HELPERS)
from webdriver import Driver, program_folder, require_display, wait_for, serve_https  # noqa: E402

KEY = "sk-e2e-5d41402abc4b"
STEM = "20261216080000-0a1b2c3d"
LYRICS = ("1\n00:00:01,000 --> 00:00:03,000\n刮风这天 我试过握着你手\n\n"
          "2\n00:00:03,000 --> 00:00:05,000\n但偏偏 雨渐渐 大到我看你不见\n")


class ChatService:
    """Answers every POST with one title and keeps what it received."""

    def __init__(self):
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                service.requests.append({"path": self.path, "headers": dict(self.headers.items()), "body": body})
                content = json.dumps({"title": "晴天/Sunny"}, ensure_ascii=False)
                reply = json.dumps({"choices": [{"message": {"role": "assistant", "content": content}}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self.server = serve_https(Handler, PORT, FIXTURE)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class RecognitionOnTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_display()
        cls.root, cls.exe, cls.env = program_folder(EXE, "recognition-e2e")
        cls.recordings = os.path.join(os.path.dirname(cls.exe), "data", "recordings")
        os.makedirs(cls.recordings)
        with wave.open(os.path.join(cls.recordings, STEM + ".wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(bytes(4 * 8000))
        with open(os.path.join(cls.recordings, STEM + ".srt"), "w", encoding="utf-8") as f:
            f.write(LYRICS)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
