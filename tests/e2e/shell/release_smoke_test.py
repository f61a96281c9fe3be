"""One run of the release program (no automation) under the virtual display.

usage: release_smoke_test.py <tamberlo-recorder>
"""
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, WebDriverError, pids_of, program_folder, require_display, wait_for  # noqa: E402

EXE = sys.argv[1]
del sys.argv[1:2]


def window_geometries():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return tree


class ReleaseSmoke(unittest.TestCase):
    def test_starts_writes_its_settings_shows_its_window_and_ends_on_sigterm(self):
        require_display()
        root, exe, env = program_folder(EXE, "shell-release")
        settings = os.path.join(os.path.dirname(exe), "data", "settings.json")
        proc = subprocess.Popen([exe], cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: os.path.isfile(settings) and os.path.getsize(settings) == 79, 20, "settings.json")
            wait_for(lambda: "955x562+482+259" in window_geometries(), 20, "the window at 955 × 562, centred")
            self.assertTrue(os.path.isdir(os.path.join(os.path.dirname(exe), "data", "recordings")))
            window = subprocess.run(["xdotool", "search", "--all", "--pid", str(proc.pid), "--name", "^Tamberlo音乐$"], capture_output=True,
                                    text=True).stdout.split()
            self.assertEqual(len(window), 1)
            icon = subprocess.run(["xprop", "-id", window[0], "_NET_WM_ICON"], capture_output=True, text=True).stdout
            self.assertIn("Icon (32 x 32)", icon)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(15), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_offers_no_web_automation(self):
        require_display()
        root, exe, env = program_folder(EXE, "shell-release-automation")
        driver = Driver(env)
        try:
            with self.assertRaises((WebDriverError, TimeoutError)):
                driver.start(exe, timeout=10)
        finally:
            for pid in pids_of(exe):
                os.kill(pid, signal.SIGTERM)
            wait_for(lambda: not pids_of(exe), 10, "the program to end")
            driver.proc.terminate()
            driver.proc.wait(10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
