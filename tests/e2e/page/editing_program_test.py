"""The segment dialog on the real program under the virtual display, with Debian's ffmpeg: a
recording with two silences in data/recordings is opened from its row menu, analysed, a segment is
previewed (it must stop at its end), one segment is removed and the rest is split; the files on
disk are checked. The confirmation questions come up as the program's own message box, answered
by clicks on its buttons (once Cancel, then OK).

usage: editing_program_test.py <tamberlo-recorder-test> <artifacts folder> <folder of webdriver.py>
"""
import json
import os
import re
import subprocess
import sys
import time
import unittest
import wave

EXE, ARTIFACTS, HELPERS = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
sys.path.insert(0, HELPERS)
from screen import Screen, save_png  # noqa: E402
from webdriver import Driver, pids_of, program_folder, require_display, wait_for  # noqa: E402

FOOTER = "return document.querySelector('.footer').textContent.trim()"
ROW = """return [...document.querySelectorAll('.library-table tbody tr')]
           .find(tr => tr.querySelector('.file-name-btn')?.textContent.trim() === arguments[0])"""
SEGMENT_TIMES = "return [...document.querySelectorAll('.segment-item .segment-time')].map(e => e.textContent.trim())"
TITLE = "Tamberlo音乐"
# Where the player paused. (Media events do not bubble; a listener of the capture phase on the
# document hears them.)
WATCH_PLAYER = """window.__played = {};
  document.addEventListener('pause', (e) => { window.__played.at = e.target.currentTime }, {capture: true, once: true})"""


def seconds_of(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


class EditingOnTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_display()
        cls.root, cls.exe, cls.env = program_folder(EXE, "page-editing")
        cls.recordings = os.path.join(os.path.dirname(cls.exe), "data", "recordings")
        os.makedirs(cls.recordings)
        # Tone 0–2 s, silence 2–3 s, tone 3–5 s, silence 5–6 s, tone 6–8 s.
        wave_expr = "if(between(t,2,3)+between(t,5,6),0,0.5*sin(2*PI*440*t))"
        subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"aevalsrc='{wave_expr}|{wave_expr}':s=44100:d=8", "-c:a", "pcm_s16le",
                        os.path.join(cls.recordings, "songs.wav")], check=True)
        cls.driver = Driver(cls.env)
        cls.driver.start(cls.exe)
        cls.pid = pids_of(cls.exe)[0]
        os.makedirs(ARTIFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def run_js(self, script, *args):
        return self.driver.run(script, *args)

    def trace_the_channel(self):
        # What crossed the channel (calls, replies, events; not the status poll), for the message
        # of a failure.
        self.run_js("""window.__trace = []; const deliver = window.__shellEvent;
          const note = (kind, name) => name === 'get_recorder_status' ||
            window.__trace.push([kind, name, Math.round(performance.now())]);
          window.__SHELL_TRANSPORT__ = (message) => { note('call', message.cmd);
            return window.__shellPost(JSON.stringify(message)).then((r) => { note('reply', message.cmd); return r }) };
          window.__shellEvent = (name, payload) => { note('event', name); return deliver(name, payload) }""")

    def wait_until_the_page_listens(self):
        # The page lists the recordings before it subscribes to its events, and WebDriver acts
        # faster than a user: an analysis asked for at once could end before anyone listens.
        # A removal event for an unknown recording touches only the footer; once it shows, the
        # dialog's events (subscribed no later than that one) are heard.
        probe = json.dumps({"recordingId": "start-up probe", "filePath": "", "totalSecs": 0,
                            "segments": [], "suggestedIndex": 0})
        def heard():
            self.driver.emit_test_event("segment-remove-done", probe)
            return self.run_js(FOOTER) == "已删除一段，剩余 0 段"
        wait_for(heard, 30, "the page listening to its events")

    def windows(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "^" + TITLE + "$"],
                              capture_output=True, text=True).stdout.split()

    def click_and_answer(self, element, button, picture=None):
        """Clicks the element from a timer (so that this script has returned before the question
        blocks the page), waits for the program's message box and clicks one of its two buttons,
        which share its bottom row: "取消" on the left, "确定" on the right."""
        self.run_js(f"setTimeout(() => ({element}).click(), 0)")
        box = wait_for(lambda: [w for w in self.windows() if w != self.main_window], 20, "the confirmation box")[0]
        self.assertEqual(subprocess.run(["xdotool", "getwindowname", box], capture_output=True, text=True).stdout.strip(), TITLE)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", box], capture_output=True, text=True).stdout
        g = {k: int(v) for k, v in (line.split("=", 1) for line in geometry.split()) if k in ("X", "Y", "WIDTH", "HEIGHT")}
        time.sleep(0.5)  # drawn
        if picture:
            pixels = Screen().grab((g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]))
            save_png(os.path.join(ARTIFACTS, picture), g["WIDTH"], g["HEIGHT"], pixels)
        x = g["X"] + g["WIDTH"] * (1 if button == "取消" else 3) // 4
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(g["Y"] + g["HEIGHT"] - 18), "click", "1"], check=True)
        wait_for(lambda: box not in self.windows(), 10, "the box closed")

    def wait_page(self, predicate, timeout, what):
        """wait_for, with what the page shows and what crossed the channel in its failure."""
        try:
            return wait_for(predicate, timeout, what)
        except AssertionError as e:
            shown = self.run_js("""const text = (q) => document.querySelector(q)?.textContent.trim();
              return {footer: text('.footer'), dialog: text('.segment-modal h3'), error: text('.modal-error'),
                      dialog_wait: text('.modal-wait-overlay'), window_wait: text('.ffmpeg-wait-overlay'),
                      trace: window.__trace, now: Math.round(performance.now())}""")
            raise AssertionError(f"{e}; the page shows {shown}; the folder holds {os.listdir(self.recordings)}") from None

    def preview_end(self):
        """The end of the fragment the player plays, as the page asked for it."""
        return self.run_js("return Number(document.querySelector('audio').getAttribute('src').split(',').pop())")

    def wait_footer(self, pattern, timeout=30):
        return self.wait_page(lambda: re.fullmatch(pattern, self.run_js(FOOTER)), timeout, f"footer {pattern}")

    def test_analyse_remove_one_segment_then_split(self):
        d = self.driver
        wait_for(lambda: self.run_js(ROW + " != null", "songs.wav"), 30, "the recording listed")
        self.trace_the_channel()
        self.wait_until_the_page_listens()
        self.run_js(ROW + ".querySelector('.btn-more').click()", "songs.wav")
        self.run_js("[...document.querySelectorAll('.action-menu-item')].find(b => b.textContent.trim() === '选段处理').click()")
        self.wait_page(lambda: len(self.run_js(SEGMENT_TIMES)) == 3, 30, "three segments")
        self.assertEqual(self.run_js(SEGMENT_TIMES),
                         ["00:00.0 – 00:02.0 · 00:02", "00:03.0 – 00:05.0 · 00:02", "00:06.0 – 00:08.0 · 00:02"])
        d.screenshot(os.path.join(ARTIFACTS, "real-program-segments.png"))
        self.main_window = self.windows()[0]

        # The preview of the first segment (00:00.0 – 00:02.0) stops at its end, not a quarter of a
        # second later in the silence after it: where the player stands once paused is where the
        # sound ended.
        self.run_js(WATCH_PLAYER)
        self.run_js("document.querySelectorAll('.segment-item')[0].querySelector('.btn').click()")
        played = self.wait_page(lambda: self.run_js("return window.__played.at !== undefined && window.__played"), 20,
                                "the preview's end")
        end = self.preview_end()
        self.assertLessEqual(abs(played["at"] - end), 0.03, played)

        # The program's message box asks; Cancel leaves the recording as it was.
        delete_second = "document.querySelectorAll('.segment-item')[1].querySelector('.btn-danger')"
        footer = self.run_js(FOOTER)
        self.click_and_answer(delete_second, "取消", "real-program-confirmation.png")
        time.sleep(1)
        self.assertEqual(self.run_js(FOOTER), footer)
        self.assertEqual(len(self.run_js(SEGMENT_TIMES)), 3)
        self.click_and_answer(delete_second, "确定")
        self.wait_footer("已删除一段，剩余 2 段")
        self.assertEqual(self.run_js(SEGMENT_TIMES), ["00:00.0 – 00:02.0 · 00:02", "00:04.0 – 00:06.0 · 00:02"])
        self.assertEqual(sorted(os.listdir(self.recordings)), ["songs.wav"])
        self.assertAlmostEqual(seconds_of(os.path.join(self.recordings, "songs.wav")), 6.0, delta=0.03)

        self.click_and_answer("[...document.querySelectorAll('.segment-actions .btn')].find(b => b.textContent.trim() === '全部拆分')",
                              "确定")
        self.wait_footer("已拆分为 2 条任务")
        names = sorted(os.listdir(self.recordings))
        self.assertEqual(len(names), 2, names)
        for n, name in enumerate(names, 1):
            self.assertRegex(name, r"^songs-p%d-[0-9a-f]{6}\.wav$" % n)
            self.assertAlmostEqual(seconds_of(os.path.join(self.recordings, name)), 2.0, delta=0.03)
        self.wait_page(lambda: self.run_js(ROW + " != null", names[0]), 20, "the parts listed")
        self.assertIsNone(self.run_js(ROW, "songs.wav"))
        d.screenshot(os.path.join(ARTIFACTS, "real-program-split.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
