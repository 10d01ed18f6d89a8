# SPDX-License-Identifier: GPL-3.0-or-later
"""The full build's tray icon right after start, in the real program in the test X session:
a double-click removes it although the window is already shown, and the icon's menu
"Close" ends the program with exit code 0 after the port is closed.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import XSession, centre, wait_until  # noqa: E402
from vantrel import CAPTIONS, program_path  # noqa: E402


class TrayIconAtStartTest(unittest.TestCase):
    def setUp(self):
        self.session = XSession()
        self.addCleanup(self.session.close)
        self.folder = tempfile.mkdtemp(prefix="vantrel-ui-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.port_log = os.path.join(self.folder, "port.log")
        self.program = self.session.start(program_path("VANTREL_DEMO_DIR", "vantrel"), cwd=self.folder,
                                          env={"VANTREL_SIM_LOG": self.port_log})
        self.window = self.session.wait_for_window(self.program, CAPTIONS["vantrel"])
        wait_until(lambda: self.session.shown_on_desktop(self.window), "the window on the desktop")
        icons = wait_until(lambda: self.session.tray_icons(self.program), "the icon in the tray")
        self.assertEqual(len(icons), 1, icons)
        self.icon = icons[0]

    def test_a_double_click_on_the_icon_right_after_start_removes_it_and_leaves_the_window(self):
        self.session.double_click(*centre(self.session.geometry(self.icon)))
        wait_until(lambda: not self.session.tray_icons(self.program), "the icon gone from the tray")
        self.assertTrue(self.session.shown_on_desktop(self.window))
        self.session.close_window(self.window)
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())

    def test_close_in_the_icons_menu_ends_the_program_with_exit_code_0(self):
        self.session.click(*centre(self.session.geometry(self.icon)), button=3)
        wait_until(lambda: self.session.menus(self.program), "the icon's menu")
        self.session.key("Down")  # the first command: "Close"
        self.session.key("Return")
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())
        with open(self.port_log) as log:
            self.assertEqual([line.split()[0] for line in log][-1], "CLOSE")


if __name__ == "__main__":
    unittest.main()
