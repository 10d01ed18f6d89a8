# SPDX-License-Identifier: GPL-3.0-or-later
"""The window programs in a Wayland session that has XWayland (weston on its headless backend,
the fixture "wayland"): with no platform chosen they open their windows on the X display, where
the window manager places them and offers no maximise. (Natively on Wayland, tests/ui's
WaylandTest maximises the window as Qt's own title bar does.) With a DISPLAY that names no X
server they open on Wayland; with no display at all they say so and end with exit code 2.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_TEST_WAYLAND_SOCKET,
VANTREL_TEST_WAYLAND_X_DISPLAY_FILE.
"""

import os
import signal
import subprocess
import tempfile
import shutil
import unittest

from harness import XSession, wait_until
from vantrel import BUILDS, CAPTIONS, program_path


class WaylandSessionTest(unittest.TestCase):
    def test_with_an_x_display_and_no_platform_chosen_each_build_opens_an_x11_window(self):
        with open(os.environ["VANTREL_TEST_WAYLAND_X_DISPLAY_FILE"]) as display_file:
            x_display = display_file.read().strip()
        session = XSession(x_display)
        self.addCleanup(session.close)
        folder = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.addCleanup(shutil.rmtree, folder)
        wayland = {"WAYLAND_DISPLAY": os.environ["VANTREL_TEST_WAYLAND_SOCKET"], "XDG_SESSION_TYPE": "wayland"}
        for build in BUILDS:
            with self.subTest(build):
                program = session.start(program_path("VANTREL_DEMO_DIR", build), cwd=folder, env=wayland)
                window = session.wait_for_window(program, CAPTIONS[build])
                session.close_window(window)
                self.assertEqual(program.wait_exit(), 0, program.output())


    def test_with_a_dead_x_display_each_build_opens_on_wayland_and_with_no_display_ends_with_exit_code_2(self):
        dead = next(f":{n}" for n in range(900, 1000)
                    if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))
        folder = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.addCleanup(shutil.rmtree, folder)
        runtime = tempfile.mkdtemp(prefix="vantrel-runtime-")
        self.addCleanup(shutil.rmtree, runtime)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        environment.update(DISPLAY=dead, XDG_RUNTIME_DIR=runtime)
        wayland = dict(environment, WAYLAND_DISPLAY=os.environ["VANTREL_TEST_WAYLAND_SOCKET"],
                       XDG_SESSION_TYPE="wayland")
        for build in BUILDS:
            with self.subTest(build, display="wayland"):
                log = tempfile.TemporaryFile()
                self.addCleanup(log.close)
                program = subprocess.Popen([program_path("VANTREL_DEMO_DIR", build)], cwd=folder, env=wayland,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
                self.addCleanup(program.kill)
                # On Wayland's platform, and in its message loop, which catches SIGTERM.
                wait_until(lambda: program.poll() is not None or (
                    "libqwayland" in read_text(f"/proc/{program.pid}/maps") and catches_sigterm(program.pid)),
                    "the window in its message loop on Wayland")
                self.assertIsNone(program.poll(), f"ended with {program.poll()}")
                program.send_signal(signal.SIGTERM)
                self.assertEqual(program.wait(20), 0)
            with self.subTest(build, display="none"):
                ended = subprocess.run([program_path("VANTREL_DEMO_DIR", build)], cwd=folder, env=environment,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
                self.assertEqual(ended.returncode, 2, ended.stderr)
                self.assertEqual(ended.stderr.splitlines(),
                                 [f"{build}: no display to show the window on "
                                  "(no X display or Wayland compositor answers)"])


def read_text(path):
    with open(path) as file:
        return file.read()


def catches_sigterm(pid):
    with open(f"/proc/{pid}/status") as status:
        caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
    return bool(caught & (1 << (signal.SIGTERM - 1)))


if __name__ == "__main__":
    unittest.main()
