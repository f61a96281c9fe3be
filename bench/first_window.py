"""Time from starting the program to its complete record view, as the screen shows it.

usage: first_window.py <build folder> [runs] [--hanging-fonts]

Needs the virtual display (bench/first_window.sh starts it, and a private sound server). Each run
starts the release program in a fresh folder (empty library, so the record view is the first
view). Three series are measured:
  - first start: the user's cache folder is empty too, as on the first start after installing
    (the graphics driver compiles the web engine's shaders; fonts and web data start empty);
  - later starts: the cache folder the previous start left is kept, as on every later start;
  - the web engine alone: bench_bare_web_view, a window whose web view shows a one-colour page
    with no script, drawn as the program draws; the time until the middle of the screen shows
    that colour is what the engine's start costs before any page of ours can be seen;
and each run reads the screen every few milliseconds:
  - first paint: the window shows the page's header (its title's pixels as at rest);
  - button fading in: the start button half way from the empty screen to its final look;
  - start button: the record view's start button drawn as at rest (entrance animation done);
  - cpu to the button: CPU seconds the program and the web engine's processes had used by then
    (on a loaded machine the wall times grow, this much less).
Where the button and title lie, and how they look at rest, is learnt once from the test variant
of the program through WebDriver. Each start waits until the web engine's processes of the one
before have ended, so that no start shares the machine with them. The web-font service is
unreachable in every run: its name does not resolve offline, or, with --hanging-fonts, a proxy
takes every connection and never answers, as on a network that drops packets. Prints the median
and worst of each figure.
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "shell"))
from screen import Screen, window_origin  # noqa: E402
from webdriver import Driver, pids_of, program_folder, require_display, wait_for  # noqa: E402

PLACES = """
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height] }
const button = [...document.querySelectorAll('.control-grid .btn-primary')].find((b) => b.textContent.includes('开始录音'))
const title = document.querySelector('.app-header h1')
if (!button || !title) return null
return { button: rect(button), title: rect(title) }
"""


def alike(a, b, tolerance=12, share=0.97):
    """Most pixels within a small difference per channel (the button's sheen moves across it)."""
    close = sum(1 for i in range(0, len(a), 4) if max(abs(a[i + k] - b[i + k]) for k in range(3)) <= tolerance)
    return close >= share * (len(a) // 4)


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / max(len(a), 1)


def black_hole_proxy():
    """A proxy that takes every connection and never answers; returns its address."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    held = []

    def accept():
        while True:
            held.append(server.accept()[0])

    threading.Thread(target=accept, daemon=True).start()
    return "http://127.0.0.1:%d" % server.getsockname()[1]


def offline_env(env, proxy):
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy"):
        env.pop(name, None)
    if proxy:
        env.update(http_proxy=proxy, https_proxy=proxy)
    return env


def stop(exe):
    for pid in pids_of(exe):
        os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not pids_of(exe), 15, "the program to end")


def calibrate(screen, test_exe):
    """Screen boxes of the title and of the start button's lower half, and their pixels at rest."""
    root, exe, env = program_folder(test_exe, "first-window-places")
    driver = Driver(offline_env(env, None))
    try:
        driver.start(exe)
        places = wait_for(lambda: driver.run(PLACES), 20, "the record view")
        ox, oy = window_origin(pids_of(exe)[0])
        bx, by, bw, bh = places["button"]
        tx, ty, tw, th = places["title"]
        boxes = {"start button": (int(ox + bx + 3), int(oy + by + bh / 2), int(bw - 6), int(bh / 2 - 3)),
                 "first paint": (int(ox + tx), int(oy + ty), int(tw), int(th))}
        # Under web automation the view is drawn seconds after its document is ready: wait until
        # both boxes show something other than a plain fill and look the same a second apart (every
        # entrance animation has ended).
        def at_rest():
            first = {name: screen.grab(box) for name, box in boxes.items()}
            time.sleep(1)
            again = {name: screen.grab(box) for name, box in boxes.items()}
            drawn = all(len(set(first[name][::4])) > 8 for name in boxes)
            return drawn and all(alike(first[name], again[name]) for name in boxes) and again
        rest = wait_for(at_rest, 30, "the record view drawn at rest")
        targets = {name: (box, rest[name]) for name, box in boxes.items()}
        stop(exe)
        time.sleep(1)
        for name, (box, pixels) in targets.items():  # the window gone, the screen must look otherwise
            if alike(screen.grab(box), pixels):
                raise SystemExit("calibration: the %s was not on the screen; run the benchmark again" % name)
        return targets
    finally:
        stop(exe)
        driver.proc.terminate()
        driver.proc.wait(10)


def process_table():
    """pid -> (parent pid, CPU ticks used) of every process."""
    stats = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                stats[int(pid)] = (int(fields[1]), int(fields[11]) + int(fields[12]))  # ppid, utime + stime
            except (OSError, IndexError, ValueError):
                pass
    return stats


def process_tree(root_pid, stats):
    """The process and all its descendants (the web engine's processes)."""
    tree, changed = {root_pid}, True
    while changed:
        changed = False
        for pid, (ppid, _) in stats.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def cpu_seconds(root_pid):
    """CPU time of the process and all its descendants so far."""
    stats = process_table()
    return sum(stats.get(pid, (0, 0))[1] for pid in process_tree(root_pid, stats)) / os.sysconf("SC_CLK_TCK")


def still_running(pid):
    """False once the process is gone, or is a zombie none of whose threads still runs."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return False
    return not (status.get("State", "").strip().startswith("Z") and int(status.get("Threads", "1")) <= 1)


def end(proc):
    engine = process_tree(proc.pid, process_table()) - {proc.pid}
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The web engine's processes outlive the program by a second or two, busy all the while; the
    # next start must not share the machine with them.
    wait_for(lambda: not any(still_running(pid) for pid in engine), 30, "the web engine's processes to end")


def timed_start(exe, proxy, watch, cache_home=None, timeout=30):
    """Starts a copy of exe in a fresh folder and calls watch(seconds since launch, pid, seen)
    every few milliseconds until it returns true or the timeout passes; returns seen."""
    root, exe, env = program_folder(exe, "first-window")
    if cache_home:
        env["XDG_CACHE_HOME"] = cache_home
    launch_at = time.monotonic()
    proc = subprocess.Popen([exe], cwd=root, env=offline_env(env, proxy),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = {}
    try:
        while time.monotonic() - launch_at < timeout and not watch(time.monotonic() - launch_at, proc.pid, seen):
            time.sleep(0.002)
        return seen
    finally:
        end(proc)


def one_run(screen, release_exe, targets, proxy, cache_home=None):
    box, rest = targets["start button"]
    before = screen.grab(box)  # the screen before the window: the button's way to its final look

    def watch(at, pid, seen):
        now = {name: screen.grab(place) for name, (place, _) in targets.items()}
        if "first paint" not in seen and alike(now["first paint"], targets["first paint"][1]):
            seen["first paint"] = at
        if "button fading in" not in seen and distance(now["start button"], rest) <= 0.5 * distance(before, rest):
            seen["button fading in"] = at
        if alike(now["start button"], rest):
            seen["start button"] = at
            seen["cpu to the button"] = cpu_seconds(pid)
            return True
        return False

    return timed_start(release_exe, proxy, watch, cache_home)


BARE_FILL = (255, 0, 255)  # the bare web view's page


def bare_run(screen, bare_exe, proxy):
    """The web engine alone: from the start to its one-colour page in the middle of the screen."""
    width, height = screen.size()
    middle = (width // 2 - 20, height // 2 - 20, 40, 40)

    def watch(at, pid, seen):
        if screen.share_of(middle, BARE_FILL) <= 0.99:
            return False
        seen["page shown"] = at
        seen["cpu to the page"] = cpu_seconds(pid)
        return True

    return timed_start(bare_exe, proxy, watch)


def report(title, results, names, runs):
    print(" " + title)
    for name in names:
        values = [r[name] for r in results if name in r]
        missing = runs - len(values)
        if values:
            print("  %-17s median %.3f  worst %.3f%s" % (name, statistics.median(values), max(values),
                                                        "  (%d runs never showed it)" % missing if missing else ""))
        else:
            print("  %-17s never shown within 30 s" % name)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    hanging = "--hanging-fonts" in sys.argv
    require_display()
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 10
    screen = Screen()
    targets = calibrate(screen, os.path.join(build, "src/program/tamberlo-recorder-test"))
    proxy = black_hole_proxy() if hanging else None
    release = os.path.join(build, "src/program/tamberlo-recorder")
    bare = os.path.join(build, "bench/bench_bare_web_view")
    one_run(screen, release, targets, proxy)  # warms the file cache and the web engine's own start
    bare_run(screen, bare, proxy)
    kept_cache = os.path.join(tempfile.mkdtemp(prefix="first-window-cache-"), "cache")
    one_run(screen, release, targets, proxy, kept_cache)  # fills the cache the later starts find
    program_names = ("first paint", "button fading in", "start button", "cpu to the button")
    series = [("first start, empty caches", program_names, [one_run(screen, release, targets, proxy) for _ in range(runs)]),
              ("later starts, caches kept", program_names,
               [one_run(screen, release, targets, proxy, kept_cache) for _ in range(runs)]),
              ("the web engine alone (bench_bare_web_view: a one-colour page, no script)", ("page shown", "cpu to the page"),
               [bare_run(screen, bare, proxy) for _ in range(runs)])]
    print("first window, %d runs each, font service %s (seconds from launch; load average %.1f):" %
          (runs, "hanging" if hanging else "not resolved", os.getloadavg()[0]))
    for title, names, results in series:
        report(title, results, names, runs)


if __name__ == "__main__":
    main()
