"""Start-up and end of the real programs in the test X session.

Configured by the environment ctest gives it:
  VANTREL_BIN_DIR, VANTREL_DEMO_DIR   the two laid-out program folders
  VANTREL_LACKING_PORT_LIBRARY        a port library without one of the twelve entry points,
                                      which appends LOAD to $VANTREL_FAKE_PORT_LOG when loaded
  VANTREL_E2E_SCREENS                 where the screenshots go
"""

import os
import shutil
import tempfile
import unittest

from harness import XSession, dark_row_bands, wait_until

APPLICATION_TITLE = "Vantrel <Kelmora>"
CAPTIONS = {"vantrel": "Vantrel v3.15   by <Kelmora>", "vantrel31": "Vantrel v3.1   by <Kelmora>"}
DRIVER_MISSING_LINES = 3
CLIENT_SIZE = (620, 372)


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.session = XSession()
        self.addCleanup(self.session.close)
        self.folder = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.addCleanup(shutil.rmtree, self.folder)

    def place(self, folder, files):
        """Copies files (source -> name) into a new subfolder of the test's folder."""
        path = os.path.join(self.folder, folder)
        os.makedirs(path)
        for source, name in files.items():
            shutil.copy2(source, os.path.join(path, name))
        return path

    def program_path(self, layout, name):
        return os.path.join(os.environ[layout], name)

    # --- the driver-missing dialog ---

    def check_driver_missing(self, case, program_name, library, key):
        """Starts program_name alone in a folder (with library as DLPortIO.so beside it, if
        any) and expects the driver-missing dialog, closed by key, then exit code 1."""
        files = {self.program_path("VANTREL_BIN_DIR", program_name): program_name}
        if library:
            files[library] = "DLPortIO.so"
        folder = self.place("program", files)
        load_log = os.path.join(self.folder, "load.log")
        program = self.session.start(os.path.join(folder, program_name), cwd=folder,
                                     env={"VANTREL_FAKE_PORT_LOG": load_log})

        dialog = self.session.wait_for_window(program, "Error")
        self.assertEqual(dialog.wm_class[1], APPLICATION_TITLE)
        self.check_centred_within_half_the_screen(dialog)
        self.assertEqual(self.text_lines(dialog), DRIVER_MISSING_LINES)
        self.session.screenshot(case)

        self.session.press_key(dialog, key)
        self.assertEqual(program.wait_exit(), 1, program.output())
        windows = [w for w in self.session.mapped_windows(program) if not w.tray_icon]
        self.assertEqual([w.title for w in windows], ["Error"], "only the dialog was ever mapped")
        return load_log

    def check_centred_within_half_the_screen(self, window):
        x, y, width, height = self.session.geometry(window)
        area_x, area_y, area_width, area_height = self.session.work_area()
        self.assertLessEqual(width, area_width // 2)
        self.assertLessEqual(abs(x + width / 2 - (area_x + area_width / 2)), 2)
        self.assertLessEqual(abs(y + height / 2 - (area_y + area_height / 2)), 2)

    def text_lines(self, dialog):
        """Lines of text in the dialog above its button, counted on the screen."""
        bands = wait_until(lambda: dark_row_bands(self.session.capture(dialog)), "the dialog drawn")
        return len(bands) - 1  # the last band is the button's "OK"

    def test_without_a_port_library_the_dialog_ends_the_full_build_with_exit_code_1(self):
        self.check_driver_missing("no_library_vantrel", "vantrel", None, "Return")

    def test_without_a_port_library_the_dialog_ends_the_reduced_build_with_exit_code_1(self):
        self.check_driver_missing("no_library_vantrel31", "vantrel31", None, "Escape")

    def test_a_library_lacking_an_entry_point_gives_the_dialog_and_exit_code_1(self):
        library = os.environ["VANTREL_LACKING_PORT_LIBRARY"]
        load_log = self.check_driver_missing("lacking_entry_point", "vantrel", library, "Return")
        with open(load_log) as log:
            self.assertIn("LOAD", log.read().split(), "the library beside the program was loaded")

    # --- started from elsewhere, and the end ---

    def check_runs_from_another_directory(self, case, program_name):
        """Starts the demo layout's program from a folder holding a library that cannot be
        used; the program must load the one beside itself, show its window and, closed,
        end with exit code 0 after closing the port."""
        elsewhere = self.place("elsewhere", {os.environ["VANTREL_LACKING_PORT_LIBRARY"]: "DLPortIO.so"})
        port_log = os.path.join(self.folder, "port.log")
        program = self.session.start(self.program_path("VANTREL_DEMO_DIR", program_name), cwd=elsewhere,
                                     env={"VANTREL_SIM_LOG": port_log})

        window = self.session.wait_for_window(program, CAPTIONS[program_name])
        self.assertEqual(window.wm_class[1], APPLICATION_TITLE)
        self.assertEqual(self.session.geometry(window)[2:], CLIENT_SIZE)
        self.session.screenshot(case)
        self.session.close_window(window)
        self.assertEqual(program.wait_exit(), 0, program.output())

        with open(port_log) as log:
            events = [line.split()[0] for line in log]
        self.assertEqual(events[0], "OPEN")
        self.assertEqual(events[-1], "CLOSE")
        titles = [w.title for w in self.session.mapped_windows(program) if not w.tray_icon]
        self.assertNotIn("Error", titles)

    def test_the_full_build_started_elsewhere_finds_the_library_beside_it_and_ends_with_exit_code_0(self):
        self.check_runs_from_another_directory("elsewhere_vantrel", "vantrel")

    def test_the_reduced_build_started_elsewhere_finds_the_library_beside_it_and_ends_with_exit_code_0(self):
        self.check_runs_from_another_directory("elsewhere_vantrel31", "vantrel31")


if __name__ == "__main__":
    unittest.main()
