# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up and end of the real programs in the test X session.

Configured by the environment ctest gives it:
  VANTREL_BIN_DIR, VANTREL_DEMO_DIR   the two laid-out program folders
  VANTREL_LACKING_PORT_LIBRARY        a port library without one of the twelve entry points,
                                      which appends LOAD to $VANTREL_FAKE_PORT_LOG when loaded
  VANTREL_E2E_SCREENS                 where the screenshots go
"""

import os
import shutil
import unittest

from harness import SessionTestCase, XSession
from vantrel import APPLICATION_TITLE, CAPTIONS, CLIENT_SIZE, expect_driver_missing


class StartupTest(SessionTestCase):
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
        expect_driver_missing(self, self.session, program, key, case)
        return load_log

    def test_without_a_port_library_the_dialog_ends_the_full_build_with_exit_code_1(self):
        self.check_driver_missing("no_library_vantrel", "vantrel", None, "Return")

    def test_without_a_port_library_the_dialog_ends_the_reduced_build_with_exit_code_1(self):
        self.check_driver_missing("no_library_vantrel31", "vantrel31", None, "Escape")

    def test_the_real_library_refused_by_the_kernel_gives_the_dialog_and_exit_code_1(self):
        # build/bin as laid out: the real library beside the program, where this machine
        # grants neither direct port I/O nor a parallel-port device.
        program = self.session.start(self.program_path("VANTREL_BIN_DIR", "vantrel"), cwd=self.folder)
        expect_driver_missing(self, self.session, program, "Return", "real_library_refused")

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
