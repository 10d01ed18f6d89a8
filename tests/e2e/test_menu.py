# SPDX-License-Identifier: GPL-3.0-or-later
"""The chart's context menu driven as a user: after an immediate run on a scripted simulated
port, the samples saved as a sigrok session and as a dump through the menu's file dialog,
the timing dialog, and the run opened in PulseView.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import os
import signal
import subprocess
import unittest

from harness import SessionTestCase, wait_until
from vantrel import MainWindow, program_path, write_status_script

IMMEDIATE = "Button4"
LINES = ["/ERROR", "ONLINE", "PAPEROUT", "ACK", "BUSY"]  # status bits 3 to 7
COUNT = 500


def sigrok_reading(path):
    """sigrok-cli's view of a session file: the channel names, the rate in Hz (0: none), the
    sample count and the samples, one byte each with channel i at bit i."""
    shown = subprocess.run(["sigrok-cli", "-i", path, "--show"], capture_output=True, text=True, check=True,
                           timeout=30).stdout
    channels, rate, count = [], 0, None
    for line in shown.splitlines():
        if line.startswith("Samplerate: "):
            rate = int(line[len("Samplerate: "):])
        elif line.startswith("Logic sample count: "):
            count = int(line[len("Logic sample count: "):])
        elif line.startswith("- ") and line.endswith(": logic"):
            channels.append(line[2:-len(": logic")])
    samples = subprocess.run(["sigrok-cli", "-i", path, "-O", "binary"], capture_output=True, check=True,
                             timeout=30).stdout
    return channels, rate, count, samples


class SampleMenuTest(SessionTestCase):
    def start(self):
        path = os.path.join(self.folder, "status.txt")
        # Every line changes somewhere in the run, so that a sample out of place shows.
        runs = [(0x08 | (i % 4) << 4 | (0x80 if i % 7 == 0 else 0), 1 + i % 5) for i in range(200)]
        reads = write_status_script(path, runs)
        program = self.session.start(program_path("VANTREL_DEMO_DIR", "vantrel"), cwd=self.folder,
                                     env={"VANTREL_SIM_STATUS": path})
        main = MainWindow(self.session, program, "vantrel")
        main.set_field("SpinEdit1", "10")
        main.set_field("SpinEdit2", str(COUNT))
        main.run(IMMEDIATE)
        return program, main, reads(COUNT)

    def open_menu(self, program, main, entry, screenshot=None, clicks=1):
        """Right-clicks the chart (clicks times, a double click for 2) and chooses the menu's
        entry (1 the first) by the keyboard, as a user does right after a dialog closed."""
        x, y = main.centre("Chartfx1")
        if clicks == 2:
            self.session.double_click(x, y, button=3)
        else:
            self.session.click(x, y, button=3)
        wait_until(lambda: self.session.menus(program), "the chart's menu")
        for _ in range(entry):
            self.session.key("Down")
        if screenshot:
            self.session.screenshot(screenshot)
        self.session.key("Return")

    def save_as(self, program, main, name):
        self.open_menu(program, main, 2)
        dialog = self.session.wait_for_window(program, "Zapisz próbki jako")
        path = os.path.join(self.folder, name)
        self.session.type_text(path)
        self.session.key("Return")
        wait_until(lambda: os.path.exists(path) and not self.session.viewable(dialog), f"{name} saved")
        return path

    def test_the_menu_key_and_shift_f10_on_the_chart_open_the_menu(self):
        program, main, _ = self.start()
        main.click("Chartfx1")  # the focus to the chart
        for key in ("Menu", "shift+F10"):
            self.session.key(key)
            wait_until(lambda: self.session.menus(program), f"the chart's menu by {key}")
            self.session.key("Escape")
            wait_until(lambda: not self.session.menus(program), "the menu closed")
        self.session.close_window(main.window)
        self.assertEqual(program.wait_exit(), 0, program.output())

    def test_a_double_click_of_the_right_button_opens_the_menu_that_then_takes_the_keys(self):
        # The menu opens with its corner under the pointer, where the second press falls.
        program, main, _ = self.start()
        self.open_menu(program, main, 1, clicks=2)
        timing = self.session.wait_for_window(program, "Czasy próbek: 500 próbek")
        self.session.press_key(timing, "Escape")
        wait_until(lambda: not self.session.viewable(timing), "the timing dialog closed")
        self.session.close_window(main.window)
        self.assertEqual(program.wait_exit(), 0, program.output())

    def test_the_menu_saves_the_run_as_sigrok_session_and_dump_shows_its_times_and_opens_pulseview(self):
        program, main, samples = self.start()

        session = self.save_as(program, main, "run.sr")
        channels, rate, count, read = sigrok_reading(session)
        self.assertEqual(channels, LINES)
        self.assertEqual(count, COUNT)
        self.assertEqual(read, bytes(value >> 3 for value in samples))
        # 10 µs apart at least; the rate is the one measured, so it is at most the interval's.
        self.assertTrue(0 < rate <= 100_000, rate)

        main.dump(self.folder)
        dump = self.save_as(program, main, "run.txt")
        with open(dump, "rb") as saved, open(os.path.join(self.folder, "buf_data.txt"), "rb") as dumped:
            self.assertEqual(saved.read(), dumped.read())

        self.open_menu(program, main, 1, screenshot="sample_menu")
        timing = self.session.wait_for_window(program, "Czasy próbek: 500 próbek")
        self.session.screenshot("timing_dialog", timing)
        self.session.press_key(timing, "Escape")
        wait_until(lambda: not self.session.viewable(timing), "the timing dialog closed")

        self.open_menu(program, main, 3)
        pulseview = wait_until(lambda: next((w for w in map(self.session.describer.describe,
                                                            [w.id for w in self.session.watcher.mapped_windows()])
                                             if w and "vantrel.sr" in w.title), None),
                               "a PulseView window naming vantrel.sr", timeout=60)
        self.addCleanup(os.kill, pulseview.pid, signal.SIGTERM)
        self.assertNotEqual(pulseview.pid, program.pid)
        self.session.screenshot("pulseview")
        self.assertTrue(program.running())
        # PulseView's window came up over it and took the focus: a user brings the window back.
        self.session.activate(main.window)
        main.run(IMMEDIATE)  # the window goes on
        self.session.close_window(main.window)
        self.assertEqual(program.wait_exit(), 0, program.output())


if __name__ == "__main__":
    unittest.main()
