"""CPU the open window costs, summed over the program and the web engine's processes.

usage: window_cpu.py <build folder> [runs] [--seconds N] [--only program|still]

Needs the virtual display and the private sound server (bench/window_cpu.sh starts both). Each
run starts the test variant of the program in a fresh folder (empty library, record view, the
default output TestSink chosen) and measures, for N seconds each (30 by default), the CPU time of
the program and all its descendants in five states, one after the other:
  - idle: the window at rest, the level monitor of the chosen output running on silence;
  - idle, library shown: the same in the listen view (the monitor keeps running there);
  - idle, monitor stopped: the record view at rest again, the monitor stopped by the program's
    own command with the output still chosen (so the page's status poll stops too);
  - monitoring a tone: a 440 Hz tone plays into that output, the meter shows it;
  - recording a tone: the same tone recorded (the timer runs, the state pill pulses).
Two series alternate run by run: the program as it is, and the same program with every animation
and transition removed by a style sheet injected through WebDriver, and the page's motion clock
told to read the sheet's step of 0 (the floor that the motion adds to). Prints the median and the
lowest of each figure in % of one core, and the ratio of the program's to the floor's median.
WebDriver's own process is not counted.
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "shell"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_window import cpu_seconds, offline_env, process_table, process_tree, still_running  # noqa: E402
from webdriver import Driver, pids_of, program_folder, require_display, wait_for  # noqa: E402

STILL = """const style = document.createElement('style');
style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }' +
  ' :root { --motion-step: 0ms !important; }';
document.head.append(style)
// Only the clock's own step reads the step, and the poll's answers keep putting it off.
window.__motion.restart()"""
FOOTER = "return document.querySelector('.footer').textContent.trim()"
STATES = ("idle", "idle, library shown", "idle, monitor stopped", "monitoring a tone", "recording a tone")
MODE = "document.querySelectorAll('.mode-switch .segmented-item')[%d].click()"
RECORD_VIEW_SHOWN = "return document.querySelector('.control-grid').getClientRects().length > 0"
PAGE = "document.querySelector('#app')._vnode.component.provides.page"
# The page itself stops the monitor only without a source; the program's own command stops it
# with the source still chosen, and its answer ends the page's status poll.
STOP_MONITOR = "const page = %s; page.shell.invoke('stop_level_monitor').then((s) => { page.state.recorder_status = s })" % PAGE
START_MONITOR = "%s.sync_level_monitor()" % PAGE
METER_IS = "return document.querySelector('.ppm').classList.contains(arguments[0])"


def play_tone(sink):
    sox = subprocess.Popen(["sox", "-q", "-n", "-t", "raw", "-r", "48000", "-c", "2", "-e", "signed-integer",
                            "-b", "16", "-", "synth", "3600", "sine", "440", "vol", "0.5"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pacat = subprocess.Popen(["pacat", "--playback", "-d", sink, "--rate=48000", "--channels=2", "--format=s16le",
                              "--client-name=bench-tone"], stdin=sox.stdout,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sox.stdout.close()
    return [sox, pacat]


def share_of_core(pid, seconds):
    start, at = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - start) / (time.monotonic() - at)


def one_run(exe, still, seconds):
    root, copy, env = program_folder(exe, "window-cpu")
    driver = Driver(offline_env(env, None))
    tone = []
    figures = {}
    try:
        driver.start(copy)
        pid = wait_for(lambda: pids_of(copy), 20, "the program")[0]
        run = driver.run
        wait_for(lambda: run("return document.querySelector('.field-grow select')?.selectedOptions[0]?.textContent.trim()")
                 == "TestSink（默认）", 30, "the default output chosen")
        wait_for(lambda: run(METER_IS, 'active'), 20, "the monitor")
        if still:
            run(STILL)
        time.sleep(3)  # the entrance has ended and the first frames are drawn
        figures["idle"] = share_of_core(pid, seconds)
        run(MODE % 1)
        wait_for(lambda: not run(RECORD_VIEW_SHOWN), 20, "the library view")
        time.sleep(2)
        figures["idle, library shown"] = share_of_core(pid, seconds)
        run(MODE % 0)
        wait_for(lambda: run(RECORD_VIEW_SHOWN), 20, "the record view")
        run(STOP_MONITOR)
        wait_for(lambda: not run(METER_IS, 'active'), 20, "the monitor stopped")
        time.sleep(2)
        figures["idle, monitor stopped"] = share_of_core(pid, seconds)
        run(START_MONITOR)
        wait_for(lambda: run(METER_IS, 'active'), 20, "the monitor again")
        tone[:] = play_tone("test_sink")
        wait_for(lambda: run(METER_IS, 'has-sound'), 20, "the tone")
        time.sleep(2)
        figures["monitoring a tone"] = share_of_core(pid, seconds)
        run("document.querySelector('.control-grid .btn-primary').click()")
        wait_for(lambda: re.match("正在录音", run(FOOTER)), 20, "the recording")
        time.sleep(2)
        figures["recording a tone"] = share_of_core(pid, seconds)
        run("document.querySelector('.control-grid .btn-danger').click()")
        wait_for(lambda: re.match("录音已保存", run(FOOTER)), 30, "the recording saved")
        return figures
    finally:
        for p in tone:
            p.kill()
            p.wait()
        engine = set()
        for pid in pids_of(copy):
            engine |= process_tree(pid, process_table())
        driver.quit()
        wait_for(lambda: not any(still_running(p) for p in engine), 30, "the program's processes to end")
        subprocess.run(["rm", "-rf", root])


def main():
    args = sys.argv[1:]
    seconds = 30.0
    only = None
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = float(args[i + 1])
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    require_display()
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 3
    exe = os.path.join(build, "src/program/tamberlo-recorder-test")
    series = {"program": [], "still": []}
    for n in range(runs):
        for name in series:
            if only and name != only:
                continue
            figures = one_run(exe, name == "still", seconds)
            series[name].append(figures)
            print("run %d, %-7s " % (n + 1, name) + "  ".join("%s %.1f %%" % (s, figures[s]) for s in STATES),
                  flush=True)
    print("window CPU, %% of one core over %g s, %d runs (load average %.1f):" % (seconds, runs, os.getloadavg()[0]))
    for state in STATES:
        line = "  %-21s" % state
        medians = {}
        for name, results in series.items():
            values = [r[state] for r in results]
            if values:
                medians[name] = statistics.median(values)
                line += "  %s median %5.1f lowest %5.1f" % (name, medians[name], min(values))
        if len(medians) == 2 and medians["still"] > 0:
            line += "  ratio %.2f" % (medians["program"] / medians["still"])
        print(line)


if __name__ == "__main__":
    main()
