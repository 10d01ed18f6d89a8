"""Closing the main window while a long run is in progress: the program ends at once with
exit code 0, and the simulated port's log shows that no read followed the port's close.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import os
import time
import unittest

from harness import SessionTestCase, XSession
from vantrel import DEFAULT_PORT_BASE, STATUS_OFFSET, MainWindow, PortLog, program_path, write_status_script

LONGEST_INTERVAL_US = 1000000  # 1 s between samples
MOST_SAMPLES = 65535
PROMPT_EXIT_S = 1.0


class CloseDuringRunTest(SessionTestCase):
    def check_close_during_run(self, case, build, button, env):
        log = PortLog(os.path.join(self.folder, "port.log"))
        program = self.session.start(program_path("VANTREL_DEMO_DIR", build), cwd=self.folder,
                                     env=dict(env, VANTREL_SIM_LOG=log.path))
        main = MainWindow(self.session, program, build)
        main.set_field("SpinEdit1", str(LONGEST_INTERVAL_US))
        main.set_field("SpinEdit2", str(MOST_SAMPLES))
        main.click(button)
        log.wait_for_reads(DEFAULT_PORT_BASE + STATUS_OFFSET, 1)
        self.session.screenshot(case)

        asked = time.monotonic()
        self.session.close_window(main.window)
        exit_code = program.wait_exit()
        took = time.monotonic() - asked
        self.assertEqual(exit_code, 0, program.output())
        self.assertLess(took, PROMPT_EXIT_S, "from the close to the end of the process")

        kinds = [kind for kind, _, _, _ in log.events()]
        self.assertEqual(kinds.count("CLOSE"), 1)
        self.assertEqual(kinds[-1], "CLOSE", "no read after the port's close")

    def test_closing_the_full_build_in_a_long_sampling_run_ends_it_at_once(self):
        self.check_close_during_run("close_while_sampling", "vantrel", "Button4", {})

    def test_closing_the_reduced_build_in_a_trigger_wait_ends_it_at_once(self):
        # /ERROR stays high: the wait for level 0 on bit 3 goes on until the close.
        script = os.path.join(self.folder, "status.txt")
        write_status_script(script, [(0x08, 1)])
        self.check_close_during_run("close_while_waiting", "vantrel31", "Button1", {"VANTREL_SIM_STATUS": script})


if __name__ == "__main__":
    unittest.main()
