# SPDX-License-Identifier: GPL-3.0-or-later
"""The window programs in a Wayland session that has XWayland (weston on its headless backend,
the fixture "wayland"): with no platform chosen they open their windows on the X display, where
the window manager places them and offers no maximise. (Natively on Wayland, tests/ui's
WaylandTest maximises the window as Qt's own title bar does.)

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_TEST_WAYLAND_SOCKET,
VANTREL_TEST_WAYLAND_X_DISPLAY_FILE.
"""

import os
import shutil
import tempfile
import unittest

from harness import XSession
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


if __name__ == "__main__":
    unittest.main()
