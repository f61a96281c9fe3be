"""The page on the real program under the virtual display, with the private sound server:
the page lists the test sources, records three seconds of a tone played into the test sink,
lists the recording with its duration and plays it.

usage: real_program_test.py <tamberlo-recorder-test> <artifacts folder> <folder of webdriver.py>
"""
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
from webdriver import Driver, program_folder, require_display, wait_for  # noqa: E402

FOOTER = "return document.querySelector('.footer').textContent.trim()"
OPTIONS = "return [...document.querySelectorAll('.field-grow select option')].map(o => o.textContent.trim())"


def require_pulse():
    if os.environ.get("RECORDER_TEST_PULSE") != "1" or not os.environ.get("PULSE_SERVER"):
        raise SystemExit("no test sound server: source scripts/test-env/pulse.sh and call pulse_start")


def play_tone(sink, seconds):
    """A 440 Hz tone into the sink, as a separate client; returns the two processes."""
    sox = subprocess.Popen(["sox", "-q", "-n", "-t", "raw", "-r", "48000", "-c", "2", "-e", "signed-integer",
                            "-b", "16", "-", "synth", str(seconds), "sine", "440", "vol", "0.5"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pacat = subprocess.Popen(["pacat", "--playback", "-d", sink, "--rate=48000", "--channels=2", "--format=s16le",
                              "--latency-msec=10", "--client-name=page-tone", "--property=application.name=page-tone"],
                             stdin=sox.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sox.stdout.close()
    return sox, pacat


class PageOnTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_display()
        require_pulse()
        cls.root, cls.exe, cls.env = program_folder(EXE, "page-e2e")
        cls.recordings = os.path.join(os.path.dirname(cls.exe), "data", "recordings")
        cls.driver = Driver(cls.env)
        cls.driver.start(cls.exe)
        cls.tone = []
        os.makedirs(ARTIFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        for p in cls.tone:
            p.kill()
            p.wait()
        cls.driver.quit()

    def run_js(self, script, *args):
        return self.driver.run(script, *args)

    def click(self, selector):
        self.run_js("document.querySelector(arguments[0]).click()", selector)

    def wait_footer(self, pattern, timeout=20):
        return wait_for(lambda: re.fullmatch(pattern, self.run_js(FOOTER)), timeout, f"footer {pattern}")

    def test_records_a_tone_lists_it_with_its_duration_and_plays_it(self):
        d = self.driver
        self.tone[:] = play_tone("test_sink", 60)
        wait_for(lambda: "TestSink（默认）" in (self.run_js(OPTIONS) or []), 30, "the output sources")
        self.assertIn("TestSink2", self.run_js(OPTIONS))
        self.run_js("[...document.querySelectorAll('.kind-tab')].find(b => b.textContent.includes('输入设备')).click()")
        wait_for(lambda: "TestMic（默认）" in self.run_js(OPTIONS), 20, "the input sources")
        self.run_js("[...document.querySelectorAll('.kind-tab')].find(b => b.textContent.includes('输出设备')).click()")
        wait_for(lambda: self.run_js("return document.querySelector('.field-grow select').selectedOptions[0]?.textContent.trim()")
                 == "TestSink（默认）", 20, "the default output chosen again")

        # The monitor of the chosen source shows the tone before anything is recorded.
        wait_for(lambda: self.run_js("return document.querySelector('.ppm').className") == "ppm active has-sound",
                 20, "the meter hearing the tone")

        self.click(".btn-primary")
        self.wait_footer(r"正在录音：TestSink（WAV\(CD音质\)）")
        timer = "const [m, s] = document.querySelector('.timer').textContent.trim().split(':').map(Number); return m * 60 + s"
        wait_for(lambda: self.run_js(timer) >= 3, 20, "three seconds recorded")
        d.screenshot(os.path.join(ARTIFACTS, "real-program-recording.png"))
        self.click(".btn-danger")
        saved = self.wait_footer(r"录音已保存：(\d{14}-[0-9a-f]{8}\.wav)", 30)
        file_name = saved.group(1)
        with wave.open(os.path.join(self.recordings, file_name)) as w:
            self.assertEqual((w.getsampwidth(), w.getnchannels()), (2, 2))
            seconds = w.getnframes() / w.getframerate()
        self.assertGreaterEqual(seconds, 3.0)

        row = """return [...document.querySelectorAll('.library-table tbody tr')]
                   .find(tr => tr.querySelector('.file-name-btn')?.textContent.trim() === arguments[0])"""
        # The row shows the file's own length as the library measured it.
        duration = self.run_js(row + "?.querySelector('.cell-dur').textContent.trim()", file_name)
        self.assertEqual(duration, "%02d:%02d" % divmod(int(seconds), 60))
        self.run_js(row + ".querySelector('.btn-play-status').click()", file_name)
        self.wait_footer(r"正在播放：" + re.escape(file_name) + r" · 随机")
        wait_for(lambda: self.run_js("const a = document.querySelector('audio'); return !!a && !a.paused && a.currentTime > 0.3"),
                 20, "the recording playing")
        self.assertAlmostEqual(self.run_js("return document.querySelector('audio').duration"), seconds, delta=0.05)
        d.screenshot(os.path.join(ARTIFACTS, "real-program-playing.png"))
        self.click(".player-stop")
        self.wait_footer("已停止播放")


if __name__ == "__main__":
    unittest.main(verbosity=2)
