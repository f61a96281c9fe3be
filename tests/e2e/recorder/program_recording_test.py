"""The real test program records from the private sound server as the page asks it to.

usage: program_recording_test.py <tamberlo-recorder-test> <tone_player>
"""
import os
import signal
import subprocess
import sys
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from webdriver import Driver, pids_of, program_folder, require_display, wait_for  # noqa: E402

EXE, TONE_PLAYER = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

# Calls a command the way the page-side module does; events seen so far collect in __seen.
CALL = """
const [cmd, args, done] = arguments;
window.__shellPost(JSON.stringify({cmd, args})).then(
    text => { const reply = JSON.parse(text); done({ok: reply.ok, value: reply.value, error: reply.error}); },
    e => done({ok: false, error: 'transport: ' + String(e && e.message)}));
"""
LISTEN = """
const [names, done] = arguments;
window.__seen = [];
const previous = window.__shellEvent;
window.__shellEvent = (name, payload) => { window.__seen.push([name, JSON.parse(payload)]); if (previous) previous(name, payload); };
Promise.all(names.map(event => window.__shellPost(JSON.stringify({cmd: 'shell:event.listen', args: {event}}))))
    .then(() => done(true), e => done(String(e)));
"""


def require_sound_server():
    if os.environ.get("RECORDER_TEST_PULSE") != "1":
        raise SystemExit("no test sound server: source scripts/test-env/pulse.sh and call pulse_start")


class ProgramRecording(unittest.TestCase):
    def setUp(self):
        require_display()
        require_sound_server()
        self.root, self.exe, self.env = program_folder(EXE, "recorder-e2e")
        self.recordings = os.path.join(os.path.dirname(self.exe), "data", "recordings")
        self.tone = subprocess.Popen([TONE_PLAYER, "--sink", "test_sink", "--name", "ToneApp", "--seconds", "60"],
                                     stdout=subprocess.DEVNULL, env=self.env)
        self.driver = Driver(self.env)
        self.driver.start(self.exe)
        wait_for(lambda: self.driver.run("return document.readyState") == "complete", 20, "the page")
        self.assertIs(self.driver.run_async(LISTEN, ["recording-saved", "recording-stop-error"]), True)

    def tearDown(self):
        self.tone.terminate()
        self.tone.wait(10)
        if self.driver.session:
            self.driver.quit()
        else:
            self.driver.proc.terminate()
            self.driver.proc.wait(10)

    def call(self, cmd, args=None):
        reply = self.driver.run_async(CALL, cmd, args or {})
        self.assertTrue(reply["ok"], f"{cmd}: {reply.get('error')}")
        return reply["value"]

    def start_recording(self):
        status = self.call("start_recording", {"deviceId": "test_sink", "deviceName": "TestSink",
                                               "deviceKind": "output", "recordFormat": "wav"})
        self.assertEqual(status["state"], "recording")
        wait_for(lambda: self.call("get_recorder_status")["elapsedSecs"] >= 1.0, 15, "a second of audio")
        return status["recordingId"]

    def assert_complete_wav(self, path, at_least_secs):
        with wave.open(path, "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (2, 2, 48000))
            frames = w.getnframes()
        self.assertEqual(os.path.getsize(path), 44 + frames * 4)  # the header covers the whole file
        self.assertGreaterEqual(frames / 48000, at_least_secs)

    def test_a_recording_is_saved_into_the_recordings_folder(self):
        rid = self.start_recording()
        info = self.call("stop_recording")
        self.assertEqual((info["id"], info["status"]), (rid, "saving"))
        seen = wait_for(lambda: self.driver.run("return window.__seen"), 15, "the recording's event")
        self.assertEqual(seen[0][0], "recording-saved", seen)
        self.assertEqual(seen[0][1]["fileName"], rid + ".wav")
        self.assert_complete_wav(os.path.join(self.recordings, rid + ".wav"), 1.0)
        listed = self.call("list_recordings")
        self.assertEqual([r["id"] for r in listed], [rid])

    def test_sigterm_completes_a_running_recording(self):
        rid = self.start_recording()
        pids = wait_for(lambda: pids_of(self.exe), 10, "the program")
        os.kill(pids[0], signal.SIGTERM)
        wait_for(lambda: not pids_of(self.exe), 15, "the program to end on SIGTERM")
        self.driver.session = None
        self.assert_complete_wav(os.path.join(self.recordings, rid + ".wav"), 1.0)

    def test_a_recording_killed_mid_way_lists_with_the_audio_it_holds_after_a_restart(self):
        rid = self.start_recording()
        # Past the header's rewrite at 2 s, so the file holds more than the header counts.
        wait_for(lambda: self.call("get_recorder_status")["elapsedSecs"] >= 3.3, 15, "3.3 s of audio")
        pids = wait_for(lambda: pids_of(self.exe), 10, "the program")
        os.kill(pids[0], signal.SIGKILL)
        wait_for(lambda: not pids_of(self.exe), 15, "the program to die")
        self.driver.end_session()
        path = os.path.join(self.recordings, rid + ".wav")
        held_secs = (os.path.getsize(path) - 44) // 4 / 48000
        self.assertGreater(held_secs, 3.0)
        self.driver.start(self.exe)
        wait_for(lambda: self.driver.run("return document.readyState") == "complete", 20, "the page")
        listed = {r["id"]: r for r in self.call("list_recordings")}
        self.assertAlmostEqual(listed[rid]["durationSecs"], held_secs, delta=0.05)
        self.assert_complete_wav(path, 3.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
