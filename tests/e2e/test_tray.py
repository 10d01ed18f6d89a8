# SPDX-License-Identifier: GPL-3.0-or-later
"""The full build's notification-area icon, with the tray host of the shared session, and the
full build on a desktop of its own without one.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_OWN_DISPLAY,
VANTREL_E2E_SCREENS.
"""

import shutil
import tempfile
import unittest

from harness import SessionTestCase, OwnXServer, XSession, centre, wait_until
from vantrel import CAPTIONS, MainWindow, choose_from_tray_menu, program_path, tray_icon

NO_TRAY_LINE = "tray icon: this desktop has no notification area; minimise is an ordinary minimise"


class TrayTest(SessionTestCase):
    def setUp(self):
        super().setUp()
        self.program = self.session.start(program_path("VANTREL_DEMO_DIR", "vantrel"), cwd=self.folder)
        self.main = MainWindow(self.session, self.program, "vantrel")

    def icon(self):
        return tray_icon(self, self.session, self.program)

    def minimise_to_tray(self):
        self.session.minimise(self.main.window)
        wait_until(lambda: self.session.hidden_from_desktop(self.main.window), "the window hidden")
        return self.icon()

    def test_minimise_hides_in_the_tray_a_double_click_restores_and_the_menus_close_ends_with_exit_code_0(self):
        self.icon()  # from the start, beside the shown window

        icon = self.minimise_to_tray()
        self.session.screenshot("tray_minimised")

        self.session.double_click(*centre(self.session.geometry(icon)))
        wait_until(lambda: self.session.shown_on_desktop(self.main.window), "the window restored")
        wait_until(lambda: not self.session.tray_icons(self.program), "the icon removed")
        self.session.screenshot("tray_restored")

        icon = self.minimise_to_tray()
        choose_from_tray_menu(self, self.session, self.program, icon, "Close")
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())


class WithoutTrayHostTest(unittest.TestCase):
    def test_the_full_build_without_a_tray_host_starts_minimises_as_usual_and_its_close_ends_with_exit_code_0(self):
        server = OwnXServer(tray=False)
        self.addCleanup(server.stop)
        session = XSession(server.display_name)
        self.addCleanup(session.close)  # before the server stops
        folder = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.addCleanup(shutil.rmtree, folder)
        program = session.start(program_path("VANTREL_DEMO_DIR", "vantrel"), cwd=folder)
        main = MainWindow(session, program, "vantrel")
        session.screenshot("no_tray_host")
        self.assertEqual(program.output().splitlines().count(NO_TRAY_LINE), 1, program.output())

        session.minimise(main.window)
        wait_until(lambda: not session.viewable(main.window), "the window minimised")
        self.assertTrue(session.on_client_list(main.window), "minimised, its taskbar entry stays")
        session.activate(main.window)
        wait_until(lambda: session.shown_on_desktop(main.window), "the window back")

        session.close_window(main.window)
        self.assertEqual(program.wait_exit(), 0, program.output())
        windows = [w.title for w in session.mapped_windows(program)]
        self.assertEqual(windows, [CAPTIONS["vantrel"]], "no box, no tray icon: the main window alone")
        self.assertEqual(program.output().splitlines(), [NO_TRAY_LINE])


if __name__ == "__main__":
    unittest.main()
