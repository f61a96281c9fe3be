"""The record view's looping animations on the real program under the virtual display, drawn as
the web engine draws without a GPU: the timer's glow, the state pill's pulsing dot and the start
button's sheen, each held at fixed phases of its cycle through the page's motion clock
(window.__motion), compared pixel by pixel with the former way of drawing them (smooth CSS
animations of text-shadow and box-shadow), which REFERENCE brings back.
Also: while the window is hidden, nothing moves.

The page's recorder commands are answered by the test (a source, a fixed status), so that the
timer shows the same time in every picture; no sound server is needed.

usage: animation_look_test.py <tamberlo-recorder-test> <artifacts folder> <folder of webdriver.py>
"""
import json
import os
import subprocess
import sys
import time
import unittest

EXE, ARTIFACTS, HELPERS = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
sys.path.insert(0, HELPERS)
from screen import Screen, save_png, window_origin  # noqa: E402
from webdriver import Driver, pids_of, program_folder, require_display, wait_for  # noqa: E402

# The former rules, under names of their own; the layers that replace them are hidden.
REFERENCE = """
.timer-glow, .pulse-dot::before { display: none !important }
.timer.recording { animation: was-timer-glow 2s ease-in-out infinite !important }
@keyframes was-timer-glow {
  0%, 100% { text-shadow: 0 0 6px rgba(var(--accent-rgb), 0.2) }
  50% { text-shadow: 0 0 18px rgba(var(--accent-rgb), 0.55) }
}
.pulse-dot { animation: was-pulse-dot 1.5s ease-in-out infinite !important }
@keyframes was-pulse-dot {
  0%, 100% { opacity: 1; box-shadow: 0 0 0 0 rgba(var(--danger-rgb), 0.5) }
  50% { opacity: 0.55; box-shadow: 0 0 0 5px rgba(var(--danger-rgb), 0) }
}
.btn-primary::after { animation: was-sheen 3s ease-in-out infinite !important }
@keyframes was-sheen {
  0% { transform: translateX(-120%) }
  30%, 100% { transform: translateX(220%) }
}
"""

# The recorder as the test plays it: one output source, a fixed status.
FAKE_RECORDER = """
window.__lookStatus = JSON.parse(arguments[0]);
const devices = [{id: 'look-sink', name: 'LookSink', kind: 'output', isDefault: true}];
const real = (m) => window.__shellPost(JSON.stringify(m));
const ok = (value) => Promise.resolve(JSON.stringify({ok: true, value}));
window.__SHELL_TRANSPORT__ = (m) => {
  if (['get_recorder_status', 'start_level_monitor', 'stop_level_monitor'].includes(m.cmd)) return ok(window.__lookStatus);
  if (m.cmd === 'list_audio_devices') return ok(devices);
  return real(m);
};
"""
STATUS = {"state": "idle", "deviceId": None, "deviceName": None, "deviceKind": None, "recordingId": None,
          "filePath": None, "elapsedSecs": 0, "message": "", "peakL": 0, "peakR": 0, "holdL": 0, "holdR": 0,
          "monitoring": True}

CYCLE_MS = {"sheen": 3000, "timer glow": 2000, "pulse dot": 1500}
HOLD = "return window.__motion.hold(arguments[0], arguments[1])"
PAUSE = """const [names, phase] = arguments;
let paused = 0;
for (const a of document.getAnimations()) {
  if (!names.includes(a.animationName)) continue;
  a.pause();
  a.currentTime = phase * a.effect.getComputedTiming().duration;
  paused++;
}
return paused"""
CLOCK = "return window.__motion.time()"
BOX = """const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [r.left, r.top, r.width, r.height]"""

# name, element, margin around it (px), animations now, animations before, phases of the cycle
# (3 s, 2 s and 1.5 s cycles)
CASES = [
    ("sheen", ".control-grid .btn-primary", 0, ["sheen"], ["was-sheen"], [0.0, 0.05, 0.1, 0.2, 0.3, 0.65]),
    ("timer glow", ".timer", 28, ["timer-glow-small", "timer-glow-medium", "timer-glow-wide"], ["was-timer-glow"],
     [0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6, 0.7, 0.8, 0.9]),
    ("pulse dot", ".pulse-dot", 9, ["pulse-dot", "pulse-ring"], ["was-pulse-dot"], [0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.8]),
]
MAX_LEVELS = 5  # of 255, per channel


def largest_difference(a, b):
    return max(max(abs(a[i + k] - b[i + k]) for k in range(3)) for i in range(0, len(a), 4))


class AnimationLook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_display()
        cls.root, cls.exe, cls.env = program_folder(EXE, "animation-look")
        cls.env["PULSE_SERVER"] = "unix:/nonexistent"
        cls.driver = Driver(cls.env)
        cls.driver.start(cls.exe)
        cls.screen = Screen()
        os.makedirs(ARTIFACTS, exist_ok=True)
        run = cls.driver.run
        wait_for(lambda: run("return !!document.querySelector('.kind-tab')"), 30, "the record view")
        run(FAKE_RECORDER, json.dumps(STATUS))
        # A kind switch there and back lists the sources again, now through the test's answers.
        for kind in ("输入设备", "输出设备"):
            run("[...document.querySelectorAll('.kind-tab')].find(b => b.textContent.includes(arguments[0])).click()", kind)
            time.sleep(0.3)
        wait_for(lambda: run("return !document.querySelector('.control-grid .btn-primary').disabled"), 20,
                 "the start button enabled")
        cls.pid = pids_of(cls.exe)[0]

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def settled_grab(self, selector, box):
        """The box's pixels once two grabs a moment apart agree. The element is hidden and shown
        first, so that it is drawn whole: the engine's partial repaints leave the blend of
        rounded corners a few levels off now and then."""
        self.driver.run("document.querySelector(arguments[0]).style.visibility = 'hidden'", selector)
        time.sleep(0.2)
        self.driver.run("document.querySelector(arguments[0]).style.visibility = ''", selector)
        last = None
        for _ in range(40):
            time.sleep(0.15)
            now = self.screen.grab(box)
            if now == last:
                return now
            last = now
        raise AssertionError("the picture did not settle")

    def compare(self, name, selector, margin, names_now, names_before, phases):
        run = self.driver.run
        ox, oy = window_origin(self.pid)
        x, y, w, h = run(BOX, selector)
        box = (int(ox + x - margin), int(oy + y - margin), int(w + 2 * margin), int(h + 2 * margin))
        worst = []
        for phase in phases:
            run("document.getElementById('look-reference')?.remove()")
            self.assertGreater(run(HOLD, names_now, phase * CYCLE_MS[name]), 0, f"{name}: nothing shows {names_now}")
            now = self.settled_grab(selector, box)
            run("const s = document.createElement('style'); s.id = 'look-reference'; s.textContent = arguments[0];"
                "document.head.append(s)", REFERENCE)
            self.assertGreater(run(PAUSE, names_before, phase), 0, f"{name}: the reference did not run")
            before = self.settled_grab(selector, box)
            tag = f"{name.replace(' ', '-')}-{phase:.2f}"
            save_png(os.path.join(ARTIFACTS, f"look-{tag}-now.png"), box[2], box[3], now)
            save_png(os.path.join(ARTIFACTS, f"look-{tag}-before.png"), box[2], box[3], before)
            worst.append((phase, largest_difference(now, before)))
        run("document.getElementById('look-reference')?.remove()")
        print(f"{name}: largest difference by phase {worst}", file=sys.stderr)
        for phase, levels in worst:
            self.assertLessEqual(levels, MAX_LEVELS, f"{name} at phase {phase}: {worst}")

    def test_2_sheen_looks_as_before(self):
        self.compare(*CASES[0])

    def test_3_glow_and_dot_look_as_before_while_recording(self):
        run = self.driver.run
        run("window.__lookStatus = JSON.parse(arguments[0])",
            json.dumps(dict(STATUS, state="recording", elapsedSecs=754.2, monitoring=False, deviceName="LookSink")))
        wait_for(lambda: run("return !!document.querySelector('.timer.recording') && !!document.querySelector('.pulse-dot')"),
                 20, "the recording shown")
        self.assertEqual(run("return document.querySelector('.timer').textContent.trim()"), "12:34")
        time.sleep(0.5)
        for case in CASES[1:]:
            self.compare(*case)

    def test_1_nothing_moves_while_the_window_is_hidden(self):
        # First, while no loop is held.
        run = self.driver.run
        sheen = "return getComputedStyle(document.querySelector('.control-grid .btn-primary')).getPropertyValue('--sheen-x')"
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "^Tamberlo"],
                                capture_output=True, text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
        try:
            wait_for(lambda: run("return document.visibilityState") == "hidden", 10, "the page hidden")
            time.sleep(0.2)
            stood = run(CLOCK), run(sheen)
            time.sleep(0.5)
            self.assertEqual((run(CLOCK), run(sheen)), stood)
        finally:
            subprocess.run(["xdotool", "windowmap", "--sync", window], check=True)
        wait_for(lambda: run("return document.visibilityState") == "visible", 10, "the page shown again")
        wait_for(lambda: run(CLOCK) > stood[0], 5, "the clock going on")


if __name__ == "__main__":
    unittest.main(verbosity=2)
