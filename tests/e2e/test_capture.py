# SPDX-License-Identifier: GPL-3.0-or-later
"""Captures on the simulated port, set up and started in the main window with the mouse and
the keyboard, and checked in the dump file and in the port's own log.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import os
import unittest

from harness import SessionTestCase, XSession
from vantrel import (DEFAULT_PORT_BASE, PORT_BASES, STATUS_OFFSET, MainWindow, PortLog, dump_difference,
                     expected_dump, program_path, write_status_script)

# Two start buttons and the stop button.
WAIT = "Button1"
STOP = "Button2"
IMMEDIATE = "Button4"


class CaptureTest(SessionTestCase):
    def setUp(self):
        super().setUp()
        self.port_log = PortLog(os.path.join(self.folder, "port.log"))

    def start(self, build, script=None, logged=True, env=None):
        """Starts the build on the simulated port, with the status script of runs if given,
        in the case's folder; the main window once shown. Returns the script's reads too."""
        env = dict(env or {})
        reads = None
        if script:
            path = os.path.join(self.folder, "status.txt")
            reads = write_status_script(path, script)
            env["VANTREL_SIM_STATUS"] = path
        if logged:
            env["VANTREL_SIM_LOG"] = self.port_log.path
        self.program = self.session.start(program_path("VANTREL_DEMO_DIR", build), cwd=self.folder, env=env)
        return MainWindow(self.session, self.program, build), reads

    def assert_dump(self, main, samples):
        """Dumps the buffer and expects samples at its start, zeros after them."""
        difference = dump_difference(main.dump(self.folder), expected_dump(samples))
        self.assertIsNone(difference, "buf_data.txt")

    def close(self, main):
        self.session.close_window(main.window)
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())

    # --- at once ---

    def check_immediate_run(self, build):
        main, reads = self.start(build, [(0xB8, 1), (0x07, 1), (0, 1), (255, 1), (0x55, 3), (0xAA, 1)])
        count, interval_us = 12, 100
        main.set_field("SpinEdit1", str(interval_us))
        main.set_field("SpinEdit2", str(count))
        main.run(IMMEDIATE)
        self.session.screenshot(f"immediate_{build}")

        samples = reads(count)
        self.assert_dump(main, samples)
        status_reads = self.port_log.reads(DEFAULT_PORT_BASE + STATUS_OFFSET)
        self.assertEqual([value for _, value, _ in status_reads], samples)
        times = [t for _, _, t in status_reads]
        gaps_us = [(later - earlier) / 1000 for earlier, later in zip(times, times[1:])]
        self.assertGreaterEqual(min(gaps_us), interval_us, "each sample waits the interval")
        self.close(main)

    def test_an_immediate_run_of_the_full_build_dumps_the_scripted_samples(self):
        self.check_immediate_run("vantrel")

    def test_an_immediate_run_of_the_reduced_build_dumps_the_scripted_samples(self):
        self.check_immediate_run("vantrel31")

    # --- waiting for the trigger ---

    def check_trigger_after_polls(self, build, level, bit, polls):
        """The trigger bit reaches level after polls reads that miss it; the samples follow."""
        mask = 1 << bit
        missing = 0xF8 & ~mask if level else 0xF8
        meeting = missing | mask if level else missing & ~mask
        samples = [0x21, 0x42, 0x84, 0xFF, 0x10]
        main, _ = self.start(build, [(missing, polls), (meeting, 1)] + [(value, 1) for value in samples])
        main.set_field("SpinEdit2", str(len(samples)))
        main.set_field("SpinEdit3", str(bit))
        if level:
            main.click("CheckBox1")
        main.run(WAIT)
        self.session.screenshot(f"trigger_{build}")

        self.assert_dump(main, samples)
        status_reads = [value for _, value, _ in self.port_log.reads(DEFAULT_PORT_BASE + STATUS_OFFSET)]
        self.assertEqual(status_reads, [missing] * polls + [meeting] + samples,
                         "polls until the level, then the samples; the read that met it is not kept")
        self.close(main)

    def test_the_full_build_waits_for_bit_5_at_level_1_through_1000_polls(self):
        self.check_trigger_after_polls("vantrel", level=1, bit=5, polls=1000)

    def test_the_reduced_build_waits_for_bit_3_at_level_0_through_1000_polls(self):
        self.check_trigger_after_polls("vantrel31", level=0, bit=3, polls=1000)

    def test_a_wait_stopped_by_the_operator_samples_at_once(self):
        # /ERROR stays high: a wait for level 0 on bit 3 would never end by itself. No log:
        # a port polled without pause would fill it fast.
        main, _ = self.start("vantrel", [(0x08, 1)], logged=False)
        count = 7
        main.set_field("SpinEdit2", str(count))
        chart = main.start_run(WAIT)
        main.wait_until_enabled(STOP)
        self.session.screenshot("waiting")
        main.click(STOP)
        main.wait_for_run_end(chart)
        self.assert_dump(main, [0x08] * count)
        self.close(main)

    # --- the port ---

    def check_port_selection(self, build, answering, chosen, other):
        """With only the answering base simulated: a run on the chosen port (the answering
        one) reads the script there, a run on the other port reads 0xFF there."""
        script = [(0x5A, 1), (0xA5, 1), (0x3C, 1), (0xC3, 1)]
        main, reads = self.start(build, script, env={"VANTREL_SIM_BASE": f"0x{answering:X}"})
        count = len(script)
        main.set_field("SpinEdit2", str(count))
        for button, values in (chosen, reads(count)), (other, [0xFF] * count):
            with self.subTest(button):
                before = len(self.port_log.reads())
                main.click(button)
                main.run(IMMEDIATE)
                self.assert_dump(main, values)
                run_reads = self.port_log.reads()[before:]
                self.assertEqual({address for address, _, _ in run_reads}, {PORT_BASES[button] + STATUS_OFFSET},
                                 "only the chosen port's status register was read")
                self.assertEqual([value for _, value, _ in run_reads], values)
        self.session.screenshot(f"port_{build}")
        self.close(main)

    def test_the_full_build_reads_the_chosen_port_and_0xFF_where_nothing_answers(self):
        self.check_port_selection("vantrel", 0x378, "RadioButton1", "RadioButton3")

    def test_the_reduced_build_reads_the_chosen_port_and_0xFF_where_nothing_answers(self):
        self.check_port_selection("vantrel31", 0x3BC, "RadioButton3", "RadioButton2")

    # --- the demo ---

    def test_a_demo_capture_shows_the_waveform_and_dumps_it(self):
        main, _ = self.start("vantrel", logged=False)
        count = 999
        main.set_field("SpinEdit1", "10")
        main.set_field("SpinEdit2", str(count))
        main.run(IMMEDIATE)
        self.session.screenshot("demo_capture")
        self.session.screenshot("demo_capture_window", main.window)

        lines = main.dump(self.folder).split(b"\r\n")
        values = [int(line.split()[0]) for line in lines[1:1 + count]]
        self.assertEqual({value & 0x07 for value in values}, {0x07}, "bits 0 to 2 of the demo port stay 1")
        self.assertEqual({value >> 3 & 1 for value in values}, {0, 1}, "/ERROR's square wave")
        self.assertEqual(set(lines[1 + count:-1]), {b"0 0 0 0 0 0"})
        self.close(main)


if __name__ == "__main__":
    unittest.main()
