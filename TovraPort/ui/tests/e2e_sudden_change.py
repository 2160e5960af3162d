#!/usr/bin/env python3
"""The real TovraPort executable in a real X session (run under xvfb-run) while the machine's listeners jump
by hundreds at once: a pool of /usr/bin/python3 listeners, each a process of its own, grows from a handful
to about 800 and falls back between two rescans, again and again. Meanwhile the pointer rests on rows (their
tooltips show), the wheel scrolls the list, rows' context menus open, and the close confirmation opens
over rows of the pool. The
window must survive every jump and still draw rows after its last scan.

Kill is only ever pressed on the pool's own rows, and the confirmation is always cancelled with Escape,
never answered. The pool runs as `manage.py runserver`, so its rows count as development servers and show
with the window's default filter. The jumps come from a fixed seed.

  e2e_sudden_change.py --app <bin/TovraPort> [--seconds 60] [--seed 15] [--out <folder>]
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_window  # noqa: E402
from e2e_window import SKIP, Failure, wait_for  # noqa: E402

# One listener per process: children forked from this pool process once, each listening on a loopback port
# of its own or not, as it is told (SIGUSR1: listen, SIGUSR2: stop), so the window's list jumps by hundreds
# of processes without hundreds of new processes every time (the machine's pids would soon wrap round). The
# pool reads the number of listeners wanted, one number a line, and answers "ready <n> <pids>" once that
# many listen and the rest do not.
POOL = r"""
import ctypes, os, signal, socket, sys
signal.signal(signal.SIGCHLD, signal.SIG_DFL)
told = {signal.SIGUSR1, signal.SIGUSR2}
signal.pthread_sigmask(signal.SIG_BLOCK, told)
done_read, done_write = os.pipe()
children = []
listening = set()
def grow():
    pid = os.fork()
    if pid == 0:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: never outlives the pool
        os.close(done_read)
        server = None
        while True:
            if signal.sigwait(told) == signal.SIGUSR1:
                if server is None:
                    server = socket.socket()
                    server.bind(("127.0.0.1", 0))
                    server.listen(4)
            elif server is not None:
                server.close()
                server = None
            os.write(done_write, b"x")
    children.append(pid)
for line in sys.stdin:
    wanted = int(line)
    while len(children) < wanted:
        grow()
    told_now = 0
    for index, pid in enumerate(children):
        if index < wanted and pid not in listening:
            os.kill(pid, signal.SIGUSR1)
            listening.add(pid)
            told_now += 1
        elif index >= wanted and pid in listening:
            os.kill(pid, signal.SIGUSR2)
            listening.discard(pid)
            told_now += 1
    while told_now > 0:
        told_now -= len(os.read(done_read, told_now))
    print("ready", len(listening), " ".join(map(str, sorted(listening))), flush=True)
for pid in children:
    os.kill(pid, signal.SIGKILL)
for pid in children:
    os.waitpid(pid, 0)
"""


class Pool:
    def __init__(self, folder):
        script = os.path.join(folder, "manage.py")
        with open(script, "w") as file:
            file.write(POOL)
        self.process = subprocess.Popen(["/usr/bin/python3", script, "runserver"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, start_new_session=True, cwd=folder)
        self.pids = set()

    def resize(self, count):
        self.process.stdin.write(f"{count}\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        if not answer or answer[0] != "ready":
            raise Failure(f"the listener pool stopped: {answer}")
        self.pids = {int(pid) for pid in answer[2:]}

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class Window(e2e_window.Window):
    """The window as a user's: motion on, and every action first checks that it still runs."""

    def __init__(self, app, folder, out):
        super().__init__(app, folder, out, motion=True)

    def xdotool(self, *arguments):
        self.check_alive()
        subprocess.run(["xdotool", *arguments], check=True)

    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.id, str(int(x)), str(int(y)))

    def key(self, name):
        # Through the X test extension to the focused window: a key sent to a window that is not active
        # reaches no window shortcut (Ctrl+R, Escape).
        self.xdotool("windowfocus", "--sync", self.id)
        self.xdotool("key", name)


def centre(rect):
    return rect["x"] + rect["width"] / 2, rect["y"] + rect["height"] / 2


def disturb(window, pool, chance, done):
    """Something a user does over the list as it changes: rest on a row, open its menu, or press Kill on
    one of the pool's rows and cancel. Counts what it did in `done`."""
    state = window.state() or {}
    rows = state.get("rows") or []
    if state.get("confirmation"):
        done["confirmations"] += 1
        window.key("Escape")
        return
    if not rows:
        window.move(chance.randrange(40, 860), chance.randrange(80, 440))
        return
    row = chance.choice(rows)
    x, y = centre(row["rect"])
    action = chance.randrange(5)
    if action == 4:
        # The wheel: the list scrolls, and the pool's rows below the machine's other listeners come into view.
        window.move(x, y)
        window.xdotool("click", "--repeat", str(chance.randrange(2, 30)), "--delay", "5", chance.choice(("4", "5")))
        done["scrolls"] += 1
    elif action == 0:
        # Right-click: the row's context menu; the next action's press or Escape closes it.
        window.move(x, y)
        window.xdotool("click", "3")
        done["menus"] += 1
    elif action == 1 and row["pid"] in pool.pids and row.get("kill", {}).get("width", 0) > 0:
        window.move(*centre(row["kill"]))
        time.sleep(0.05)
        window.xdotool("click", "1")
        done["kills"] += 1
    else:
        # Rest on the row's left part (the chip and its tooltip), then drift.
        window.move(row["rect"]["x"] + 40 + chance.randrange(60), y)
        done["rests"] += 1


def run(app, seconds, seed, out):
    for tool in ("xdotool",):
        if not subprocess.run(["which", tool], capture_output=True).returncode == 0:
            print(f"e2e_sudden_change: {tool} is missing (run scripts/setup)", file=sys.stderr)
            return SKIP
    if not os.environ.get("DISPLAY"):
        print("e2e_sudden_change: no X display (run under xvfb-run)", file=sys.stderr)
        return SKIP
    chance = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="tovra-sudden-") as folder:
        pool = Pool(folder)
        window = None
        try:
            pool.resize(171)
            window = Window(app, folder, out or folder)
            wait_for("the first rows", lambda: (window.check_alive(), (window.state() or {}).get("rows"))[1], 60)
            jumps = 0
            done = {"rests": 0, "menus": 0, "kills": 0, "confirmations": 0, "scrolls": 0}
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                high = jumps % 2 == 0
                pool.resize(chance.randrange(700, 813) if high else chance.randrange(5, 171))
                jumps += 1
                # Rescanned at once, and again while the pointer and the popups keep moving.
                window.key("ctrl+r")
                settle = time.monotonic() + chance.uniform(0.4, 2.5)
                while time.monotonic() < settle:
                    disturb(window, pool, chance, done)
                    time.sleep(chance.uniform(0.05, 0.4))
                window.check_alive()
            # Still drawing: a last scan of a small pool, and rows on screen after it.
            window.key("Escape")
            pool.resize(3)
            window.key("ctrl+r")
            time.sleep(3)
            wait_for("rows after the last scan",
                     lambda: (window.check_alive(), (window.state() or {}).get("rows"))[1], 60)
            print(f"e2e_sudden_change: {jumps} jumps in {seconds:g} s ({done['rests']} rests on rows, "
                  f"{done['menus']} context menus, {done['scrolls']} scrolls, {done['kills']} presses of Kill, "
                  f"{done['confirmations']} confirmations cancelled); the window survived them all")
            return 0
        except Failure as failure:
            print(f"e2e_sudden_change: {failure}", file=sys.stderr)
            return 1
        finally:
            if window:
                window.close()
            pool.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=15)
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    return run(args.app, args.seconds, args.seed, args.out)


if __name__ == "__main__":
    sys.exit(main())
