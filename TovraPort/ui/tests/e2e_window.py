#!/usr/bin/env python3
"""The real TovraPort executable in a real X session (run under xvfb-run), against a real `npm run dev`.

A temporary package whose dev script runs a node HTTP server on a free loopback port is started with npm in
a process group of its own. The test then drives the window with the X test extension (xdotool) and reads
what it shows from the file TOVRA_PORT_TEST_STATE_FILE names:

1. the server appears under its project's section header;
2. a later launch with tovra-port://show?cwd=<the package> hands it over and exits; the window, inactive
   until then, comes forward, shows the focus bar for the folder and its search is cleared;
3. later launches with malformed links hand them over and exit; the window's search and focus stay as
   they were;
4. Kill, then "Close the whole group (SIGTERM)" in the confirmation ends npm, its shell and the server,
   and the row goes away on the rescan.

The machine runs other listeners, some matching the search text (another copy of this test, say); the
test starts one such stranger itself and judges only the processes it started.

Screenshots of the real window at each step go to --out.

  e2e_window.py --app <bin/TovraPort> --out <folder>
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77

SERVER = r"""
const http = require("http");
const fs = require("fs");
const server = http.createServer((request, response) => {
  response.writeHead(200, {"Content-Type": "text/html; charset=utf-8"});
  response.end("<!doctype html><title>Shopfront dev</title><p>ok</p>");
});
server.listen(0, "127.0.0.1", () => {
  const facts = JSON.stringify({port: server.address().port, pid: process.pid});
  fs.writeFileSync("listening.json.tmp", facts);
  fs.renameSync("listening.json.tmp", "listening.json");
});
"""


class Failure(Exception):
    pass


def wait_for(what, check, timeout=15.0, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}")


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def serves_our_page(port):
    """True when our server still answers on `port`. Another program may take the port as soon as it is
    free; what it says is not this test's business."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0) as connection:
            connection.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            answer = b""
            while chunk := connection.recv(4096):
                answer += chunk
                if len(answer) > 65536:
                    break
            return b"<title>Shopfront dev</title>" in answer
    except OSError:
        return False


class Window:
    """The running application, its state file and its X window. With `motion` it animates as a user's
    window does, on the default renderer; without, motion is reduced."""

    def __init__(self, app, folder, out, motion=False):
        self.app = app
        self.out = out
        self.state_path = os.path.join(folder, "state.json")
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        HOME=os.path.join(folder, "home"), QT_QPA_PLATFORM="xcb",
                        TOVRA_PORT_TEST_STATE_FILE=self.state_path, TOVRA_REDUCE_MOTION="1")
        if motion:
            for name in ("QT_QUICK_BACKEND", "TOVRA_REDUCE_MOTION"):
                self.env.pop(name, None)
        os.makedirs(self.env["HOME"])
        self.log_path = os.path.join(out, "TovraPort.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([app], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        self.id = wait_for("the window", self._find_window, 20.0)

    def _find_window(self):
        self.check_alive()
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def check_alive(self):
        """Fails with the end of the window's output once it has exited."""
        status = self.process.poll()
        if status is not None:
            self.log.flush()
            with open(self.log_path, "rb") as file:
                tail = file.read()[-8000:].decode(errors="replace")
            how = f"signal {-status}" if status < 0 else f"status {status}"
            raise Failure(f"the window died ({how}); its last output:\n{tail}")

    def state(self):
        try:
            with open(self.state_path) as file:
                return json.load(file)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def until(self, what, check, timeout=15.0):
        def look():
            state = self.state()
            return state if state and check(state) else None
        try:
            return wait_for(what, look, timeout)
        except Failure:
            state = self.state()
            with open(os.path.join(self.out, "e2e-failure-state.json"), "w") as file:
                json.dump(state, file, indent=1)
            print(json.dumps(state, indent=1)[:6000], file=sys.stderr)
            raise

    def click(self, rect):
        x = rect["x"] + rect["width"] // 2
        y = rect["y"] + rect["height"] // 2
        subprocess.run(["xdotool", "mousemove", "--window", self.id, str(x), str(y)], check=True)
        time.sleep(0.15)
        subprocess.run(["xdotool", "click", "1"], check=True)

    def type(self, text):
        # Sent to the window itself, so the keyboard focus of the display stays where it is.
        subprocess.run(["xdotool", "type", "--window", self.id, "--delay", "40", text], check=True)

    def focus_elsewhere(self):
        """Gives the keyboard focus to the root window, as if the user had turned to another application,
        then moves the pointer across the status bar. Without a window manager the X server honours a
        focus request only if it is newer than the last focus change, and the window's clock advances with
        the events it receives, as it would with a user at the desk."""
        info = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
        root = next(line.split("Window id:")[1].split()[0] for line in info.splitlines() if "Window id:" in line)
        subprocess.run(["xdotool", "windowfocus", "--sync", root], check=True)
        time.sleep(0.2)
        height = self.state()["window"]["height"]
        for x in (300, 320, 340):
            subprocess.run(["xdotool", "mousemove", "--window", self.id, str(x), str(height - 8)], check=True)
            time.sleep(0.05)

    def shoot(self, name):
        subprocess.run(["import", "-window", self.id, os.path.join(self.out, name + ".png")], check=True)

    def launch_again(self, link):
        """A later launch with `link`: it must hand the link over and exit at once."""
        started = time.monotonic()
        second = subprocess.run([self.app, link], env=self.env, capture_output=True, timeout=20)
        took = time.monotonic() - started
        if second.returncode != 0:
            raise Failure(f"the second launch exited with {second.returncode}: {second.stderr!r}")
        if took > 5:
            raise Failure(f"the second launch took {took:.1f} s to hand over")
        if self.process.poll() is not None:
            raise Failure("the first window went away")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def start_stranger(folder):
    """A listener this test does not judge: another project of the same name, as other users of the machine
    (another copy of this test, say) may run. It matches the search the test types."""
    stranger = os.path.join(folder, "elsewhere", "shopfront")
    os.makedirs(stranger)
    with open(os.path.join(stranger, "package.json"), "w") as file:
        json.dump({"name": "shopfront", "version": "1.0.0", "private": True}, file)
    with open(os.path.join(stranger, "server.js"), "w") as file:
        file.write(SERVER)
    node = subprocess.Popen(["node", "server.js"], cwd=stranger, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    facts_path = os.path.join(stranger, "listening.json")
    wait_for("the other server", lambda: os.path.exists(facts_path), 30)
    with open(facts_path) as file:
        return node, json.load(file)["pid"]


def start_dev_server(package):
    env = dict(os.environ, npm_config_update_notifier="false", npm_config_fund="false",
               npm_config_audit="false", npm_config_cache=os.path.join(package, ".npm-cache"))
    npm = subprocess.Popen(["npm", "run", "dev"], cwd=package, env=env, start_new_session=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    facts_path = os.path.join(package, "listening.json")
    wait_for("the dev server", lambda: os.path.exists(facts_path), 30)
    with open(facts_path) as file:
        facts = json.load(file)
    return npm, facts["port"], facts["pid"]


def run(app, out):
    for tool in ("npm", "node", "xdotool", "import", "xwininfo"):
        if not shutil.which(tool):
            print(f"e2e_window: {tool} is missing (run scripts/setup); skipped")
            return SKIP
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tovra-e2e-") as folder:
        package = os.path.realpath(os.path.join(folder, "shopfront"))
        os.makedirs(package)
        with open(os.path.join(package, "package.json"), "w") as file:
            json.dump({"name": "shopfront", "version": "1.0.0", "private": True,
                       "scripts": {"dev": "node server.js"}}, file)
        with open(os.path.join(package, "server.js"), "w") as file:
            file.write(SERVER)

        npm, port, server_pid = start_dev_server(package)
        stranger, stranger_pid = start_stranger(folder)
        window = None
        try:
            window = Window(app, folder, out)

            # The machine may have many more listeners than fit the window; the test judges only its own.
            # A search the link must clear, typed into the real field first, brings its rows into view. The
            # window has not been active yet: no window manager gives it the focus, and the keys are sent
            # to it directly.
            state = window.until("the first state", lambda s: s["search"]["rect"]["width"] > 0, 20)
            window.click(state["search"]["rect"])
            window.type("shopfront")
            window.until("the typed search", lambda s: s["search"]["text"] == "shopfront")

            # 1. The server, grouped under its own project (the other "shopfront" has a header of its own).
            def own_header(state):
                return next((h for h in state["headers"] if h["path"] == package), None)
            def grouped(state):
                rows = [r for r in state["rows"] if r["pid"] == server_pid]
                return rows and own_header(state) and rows[0]["section"] == package
            state = window.until("the dev server's row under its project header", grouped, 20)
            header = own_header(state)
            assert header["title"] == "shopfront" and header["processes"] == 1 and header["ports"] == 1, header
            row = next(r for r in state["rows"] if r["pid"] == server_pid)
            assert row["label"] == "Node.js", row
            window.until("the HTTP answer", lambda s: any(
                r["pid"] == server_pid and "HTTP 200" in r["contextLine"] for r in s["rows"]), 15)
            window.shoot("e2e-grouped")
            # The user turns to another application: the keyboard focus leaves the window.
            window.focus_elsewhere()
            window.until("the window to be inactive", lambda s: not s["window"]["active"])

            # 2. A valid link focuses the first window on the folder and clears the search, and the window
            # comes forward.
            window.launch_again("tovra-port://show?cwd=" + urllib.parse.quote(package, safe="/"))
            state = window.until("the folder focus", lambda s: s["focusBar"]["shown"] and s["window"]["active"])
            assert state["focusBar"]["description"] == "Only processes in shopfront", state["focusBar"]
            assert state["search"]["text"] == "", state["search"]
            assert any(r["pid"] == server_pid for r in state["rows"]), state["rows"]
            window.shoot("e2e-focused")

            # Escape clears the focus; a search is typed again.
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            window.until("the focus to clear", lambda s: not s["focusBar"]["shown"])
            window.click(state["search"]["rect"])
            window.type("shopfront")
            window.until("the typed search", lambda s: s["search"]["text"] == "shopfront")

            # 3. Malformed links change nothing.
            for bad in ("tovra-port://show?cwd=relative/path",
                        "tovra-port://show?cwd=" + urllib.parse.quote(package, safe="/") + "%0A",
                        "tovra-port://show?pid=4211&cwd=/tmp", "tovra-port://elsewhere?pid=4211",
                        "tovra-port://show?pid=1", "not a link at all"):
                window.launch_again(bad)
            time.sleep(1.0)
            state = window.state()
            assert state["search"]["text"] == "shopfront", state["search"]
            assert not state["focusBar"]["shown"], state["focusBar"]
            assert any(r["pid"] == server_pid for r in state["rows"]), state["rows"]

            # 4. Kill, then the group close: npm, its shell and the server end; the row goes.
            row = next(r for r in state["rows"] if r["pid"] == server_pid)
            window.click(row["kill"])
            state = window.until("the confirmation", lambda s: s["confirmation"] is not None)
            dialog = state["confirmation"]
            assert dialog["title"] == f"Close the process on port {port}?", dialog
            assert "Started by npm run dev, which may start it again if only this process closes." in dialog["message"], dialog
            assert any(f"\u2514 node server.js  \u00b7  PID {server_pid}" in line["text"] for line in dialog["tree"]), dialog
            assert all(line["lineCount"] == 1 for line in dialog["tree"]), dialog
            labels = [b["text"] for b in dialog["buttons"]]
            assert labels == ["Close the whole group (SIGTERM)", "Close (SIGTERM)", "Force quit (SIGKILL)", "Cancel"], labels
            window.shoot("e2e-confirmation")
            window.click(dialog["buttons"][0]["rect"])

            wait_for("npm to end", lambda: npm.poll() is not None, 15)
            wait_for("the server to end", lambda: not alive(server_pid), 15)
            if serves_our_page(port):
                raise Failure(f"the server still answers on port {port}")
            state = window.until("the row to go", lambda s: s["confirmation"] is None and not any(
                r["pid"] == server_pid for r in s["rows"]), 15)
            assert own_header(state) is None, state["headers"]
            # What else still matches the search is not this test's: the other server stays, untouched.
            assert stranger.poll() is None, "the other server was closed"
            assert any(r["pid"] == stranger_pid for r in state["rows"]), state["rows"]
            window.shoot("e2e-closed")
            print("e2e_window: 1 passed, 0 failed")
            return 0
        except (Failure, AssertionError) as failure:
            print(f"e2e_window: FAILED: {failure}", file=sys.stderr)
            if window:
                window.shoot("e2e-failure")
            return 1
        finally:
            if window:
                window.close()
            # Whatever happened, nothing of the package outlives the test.
            try:
                os.killpg(npm.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            npm.wait()
            stranger.kill()
            stranger.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("e2e_window: run under xvfb-run (no $DISPLAY)")
    return run(args.app, args.out)


if __name__ == "__main__":
    sys.exit(main())
