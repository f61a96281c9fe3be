"""The segment dialog on the real program under the virtual display, with Debian's ffmpeg: a
recording with two silences in data/recordings is opened from its row menu, analysed, one
segment is removed and the rest is split; the files on disk are checked.

usage: editing_program_test.py <tamberlo-recorder-test> <artifacts folder> <folder of webdriver.py>
"""
import os
import re
import subprocess
import sys
import unittest
import wave

EXE, ARTIFACTS, HELPERS = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
sys.path.insert(0, HELPERS)
from webdriver import Driver, WebDriverError, program_folder, require_display, wait_for  # noqa: E402

FOOTER = "return document.querySelector('.footer').textContent.trim()"
ROW = """return [...document.querySelectorAll('.library-table tbody tr')]
           .find(tr => tr.querySelector('.file-name-btn')?.textContent.trim() === arguments[0])"""
SEGMENT_TIMES = "return [...document.querySelectorAll('.segment-item .segment-time')].map(e => e.textContent.trim())"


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
        os.makedirs(ARTIFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def run_js(self, script, *args):
        return self.driver.run(script, *args)

    def click_and_confirm(self, element):
        self.run_js(f"setTimeout(() => ({element}).click(), 0)")
        wait_for(lambda: self.alert_text(), 20, "the confirmation box")
        self.driver.s("POST", "/alert/accept", {})

    def alert_text(self):
        try:
            return self.driver.s("GET", "/alert/text")
        except WebDriverError:
            return None

    def wait_footer(self, pattern, timeout=30):
        try:
            return wait_for(lambda: re.fullmatch(pattern, self.run_js(FOOTER)), timeout, f"footer {pattern}")
        except AssertionError as e:
            extra = self.run_js("return [document.querySelector('.modal-error')?.textContent, document.querySelector('.modal-wait-overlay')?.textContent, document.querySelector('.ffmpeg-wait-overlay')?.textContent]")
            raise AssertionError(f"{e}; the footer reads {self.run_js(FOOTER)!r}; {extra}; {os.listdir(self.recordings)}") from None

    def test_analyse_remove_one_segment_then_split(self):
        d = self.driver
        wait_for(lambda: self.run_js(ROW + " != null", "songs.wav"), 30, "the recording listed")
        self.run_js(ROW + ".querySelector('.btn-more').click()", "songs.wav")
        self.run_js("[...document.querySelectorAll('.action-menu-item')].find(b => b.textContent.trim() === '选段处理').click()")
        wait_for(lambda: len(self.run_js(SEGMENT_TIMES)) == 3, 30, "three segments")
        self.assertEqual(self.run_js(SEGMENT_TIMES),
                         ["00:00.0 – 00:02.0 · 00:02", "00:03.0 – 00:05.0 · 00:02", "00:06.0 – 00:08.0 · 00:02"])
        d.screenshot(os.path.join(ARTIFACTS, "real-program-segments.png"))

        # The confirmation boxes are the web view's own; the test answers them through WebDriver.
        self.click_and_confirm("document.querySelectorAll('.segment-item')[1].querySelector('.btn-danger')")
        self.wait_footer("已删除一段，剩余 2 段")
        self.assertEqual(self.run_js(SEGMENT_TIMES), ["00:00.0 – 00:02.0 · 00:02", "00:04.0 – 00:06.0 · 00:02"])
        self.assertEqual(sorted(os.listdir(self.recordings)), ["songs.wav"])
        self.assertAlmostEqual(seconds_of(os.path.join(self.recordings, "songs.wav")), 6.0, delta=0.03)

        self.click_and_confirm("[...document.querySelectorAll('.segment-actions .btn')].find(b => b.textContent.trim() === '全部拆分')")
        self.wait_footer("已拆分为 2 条任务")
        names = sorted(os.listdir(self.recordings))
        self.assertEqual(len(names), 2, names)
        for n, name in enumerate(names, 1):
            self.assertRegex(name, r"^songs-p%d-[0-9a-f]{6}\.wav$" % n)
            self.assertAlmostEqual(seconds_of(os.path.join(self.recordings, name)), 2.0, delta=0.03)
        wait_for(lambda: self.run_js(ROW + " != null", names[0]), 20, "the parts listed")
        self.assertIsNone(self.run_js(ROW, "songs.wav"))
        d.screenshot(os.path.join(ARTIFACTS, "real-program-split.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
