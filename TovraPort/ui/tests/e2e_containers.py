#!/usr/bin/env python3
"""The real TovraPort executable in a real X session (run under xvfb-run), against a real Docker engine of
the test's own (private-dockerd) running a compose-labelled container that publishes two ports on both
address families:

1. the container is one row, labelled "<image> · <name>", with both ports, under the compose project's
   folder as its section;
2. Kill opens the confirmation, which says the container will be stopped and that its restart policy may
   start it again, and offers no group close;
3. "Close (SIGTERM)" stops the container through the engine (its process ends by SIGTERM) and the row goes.

Other listeners of the machine are not judged; the rows are found by the test's own project folder.

  e2e_containers.py --app <bin/TovraPort> --dockerd <private-dockerd> --out <folder>
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_window import SKIP, Failure, Window, wait_for  # noqa: E402


def free_port():
    """A port free on both families when asked; the engine's proxies then bind it on both."""
    for _ in range(50):
        with socket.socket(socket.AF_INET) as v4, socket.socket(socket.AF_INET6) as v6:
            v4.bind(("0.0.0.0", 0))
            port = v4.getsockname()[1]
            v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            try:
                v6.bind(("::", port))
            except OSError:
                continue
            return port
    raise Failure("no free port")


def run(app, dockerd, out):
    for tool in ("xdotool", "import", "xwininfo"):
        if not shutil.which(tool):
            print(f"e2e_containers: {tool} is missing (run scripts/setup); skipped")
            return SKIP
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tovra-e2e-containers-") as folder:
        started = subprocess.run([dockerd, "start", folder], capture_output=True, text=True).stdout.split()
        window = None
        try:
            if not started or started[0] != "READY":
                print("e2e_containers: no container engine can start here: " + " ".join(started[1:]) + "; skipped")
                return SKIP
            engine_socket, network, image = started[1:4]

            def docker(*arguments):
                return subprocess.run(["/usr/bin/docker", "-H", "unix://" + engine_socket, *arguments],
                                      capture_output=True, text=True)

            project = os.path.join(folder, f"tovrashop{os.getpid()}")
            os.makedirs(project)
            name = f"tovra-e2e-{os.getpid()}"
            ports = None
            for _ in range(5):
                candidate = sorted((free_port(), free_port()))
                ran = docker("run", "-d", "--init", "--name", name, "--network", network, "--restart", "always",
                             "--label", "com.docker.compose.project=shop",
                             "--label", "com.docker.compose.project.working_dir=" + project,
                             "-p", f"{candidate[0]}:80", "-p", f"{candidate[1]}:81", image,
                             "/bin/busybox", "sh", "-c", "/bin/busybox httpd -p 81 && exec /bin/busybox httpd -f -p 80")
                if ran.returncode == 0:
                    ports = candidate
                    break
                docker("rm", "-f", name)
            if not ports:
                raise Failure("the container did not start")

            os.environ["DOCKER_HOST"] = "unix://" + engine_socket
            window = Window(app, folder, out)
            state = window.until("the first state", lambda s: s["search"]["rect"]["width"] > 0, 20)
            window.click(state["search"]["rect"])
            window.type(os.path.basename(project))

            label = f"{image} \u00b7 {name}"

            def ours(state):
                return [r for r in state["rows"] if r["section"] == project]

            state = window.until("the container's row in its project", lambda s: len(ours(s)) == 1 and
                                 ours(s)[0]["label"] == label, 30)
            header = next(h for h in state["headers"] if h["path"] == project)
            assert header["processes"] == 1 and header["ports"] == 2, header
            window.shoot("e2e-container-row")

            window.click(ours(state)[0]["kill"])
            state = window.until("the confirmation", lambda s: s["confirmation"] is not None)
            dialog = state["confirmation"]
            assert f"Stops container {name} (image {image})." in dialog["message"], dialog
            assert "Started by the container engine with restart policy \u201calways\u201d, which may start it again." \
                in dialog["message"], dialog
            labels = [b["text"] for b in dialog["buttons"]]
            assert labels == ["Close (SIGTERM)", "Force quit (SIGKILL)", "Cancel"], labels
            window.shoot("e2e-container-confirmation")
            window.click(dialog["buttons"][0]["rect"])

            def stopped():
                inspected = docker("inspect", "-f", "{{.State.Running}} {{.State.ExitCode}}", name).stdout.strip()
                return inspected if inspected.startswith("false") else None
            assert wait_for("the container to stop", stopped, 30) == "false 143", "not stopped by SIGTERM"
            window.until("the row to go", lambda s: s["confirmation"] is None and not ours(s), 20)
            window.shoot("e2e-container-closed")
            print("e2e_containers: 1 passed, 0 failed")
            return 0
        except (Failure, AssertionError) as failure:
            print(f"e2e_containers: FAILED: {failure}", file=sys.stderr)
            if window:
                window.shoot("e2e-container-failure")
            return 1
        finally:
            if window:
                window.close()
            subprocess.run([dockerd, "stop", folder], capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--dockerd", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("e2e_containers: run under xvfb-run (no $DISPLAY)")
    return run(args.app, args.dockerd, args.out)


if __name__ == "__main__":
    sys.exit(main())
