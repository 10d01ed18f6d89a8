# SPDX-License-Identifier: GPL-3.0-or-later
"""The chart's context menu driven as a user: after an immediate run on a scripted simulated
port, the samples saved as a sigrok session and as a dump through the menu's file dialog,
the timing window beside the window, the run opened in PulseView, and the tray icon's menu
and the close signals while the menu's windows are open.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import os
import re
import signal
import subprocess
import unittest

from harness import SessionTestCase, dark_row_bands, wait_until
from vantrel import (APPLICATION_TITLE, MainWindow, choose_from_tray_menu, program_path, tray_icon,
                     write_status_script)

IMMEDIATE = "Button4"
LINES = ["/ERROR", "ONLINE", "PAPEROUT", "ACK", "BUSY"]  # status bits 3 to 7
COUNT = 500
PULSEVIEW_FILE = re.compile(r"vantrel-[0-9]{6}(-[0-9]+)?\.sr")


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
    def start(self, env=None, tokens=None):
        """The window after a run of COUNT samples 10 µs apart on the scripted port: every line
        changes somewhere in the run, so that a sample out of place shows; or on the script's
        tokens when given."""
        path = os.path.join(self.folder, "status.txt")
        runs = [(0x08 | (i % 4) << 4 | (0x80 if i % 7 == 0 else 0), 1 + i % 5) for i in range(200)]
        reads = write_status_script(path, runs)
        if tokens:
            with open(path, "w") as script:
                script.write(tokens + "\n")
        program = self.session.start(program_path("VANTREL_DEMO_DIR", "vantrel"), cwd=self.folder,
                                     env={"VANTREL_SIM_STATUS": path, **(env or {})})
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
        menu = wait_until(lambda: self.session.menus(program), "the chart's menu")[0]
        wait_until(lambda: dark_row_bands(self.session.capture(menu)), "the menu drawn")  # what a user waits for
        for _ in range(entry):
            self.session.key("Down")
        if screenshot:
            self.session.screenshot(screenshot)
        self.session.key("Return")

    def assert_beside(self, window, main):
        """The window stands right of the main window, or, where the work area has no room
        for it there, at the area's right edge (this session's screen is narrow), leaving the
        main window's left half uncovered."""
        x, _, width, _ = self.session.geometry(window)
        main_x, _, main_width, _ = self.session.geometry(main)
        area_x, _, area_width, _ = self.session.work_area()
        frame = 12  # the window manager's border, at most
        if area_x + area_width - (main_x + main_width + frame) >= width + frame:
            self.assertGreaterEqual(x, main_x + main_width)
        else:
            self.assertLessEqual(area_x + area_width - (x + width), frame)
            self.assertGreater(x, main_x + main_width // 2)

    def open_pulseview(self, program, main, seen=()):
        """Opens the run in PulseView from the menu; PulseView's window, once it names a file of
        the run other than those of the windows seen. PulseView 0.4.2 aborts now and then on its
        own assertion while it loads a file on a first start (about one start in fifty on a
        loaded machine): the program tells so in a box, and the case then chooses the entry
        again, as a user would."""
        def new_window():
            for window in map(self.session.describer.describe, [w.id for w in self.session.watcher.mapped_windows()]):
                named = window and PULSEVIEW_FILE.search(window.title)
                if named and window.pid != program.pid and named.group(0) not in [w[1] for w in seen]:
                    return window, named.group(0)
            return None

        def box():
            return next((w for w in self.session.mapped_windows(program)
                         if w.title == APPLICATION_TITLE and not w.tray_icon and self.session.viewable(w)), None)

        def viewers():
            return subprocess.run(["pgrep", "-a", "pulseview"], capture_output=True, text=True).stdout.strip()
        for _ in range(3):
            self.open_menu(program, main, 3)
            try:
                opened = wait_until(lambda: new_window() or box(), "a PulseView window naming a file of the run",
                                    timeout=60)
            except AssertionError as timeout:
                # What a failure here needs to be told apart: no PulseView started, or one
                # without its window; and whether the program said anything.
                raise AssertionError(f"{timeout}; PulseView processes: {viewers() or 'none'}; "
                                     f"the program said: {program.output().strip() or 'nothing'}") from None
            if isinstance(opened, tuple):
                self.addCleanup(os.kill, opened[0].pid, signal.SIGTERM)
                return opened
            # The box is the program's word that PulseView ended right after its start (a
            # failed start is told so too, at once): a user closes it and tries again.
            self.session.screenshot("pulseview_ended_at_once", opened)
            print("The program told that PulseView ended right after its start; the entry is chosen again.")
            self.session.press_key(opened, "Return")
            wait_until(lambda: not self.session.viewable(opened), "the box closed")
        self.fail("PulseView ended right after each of three starts")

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

        first = self.open_pulseview(program, main)
        pulseview = first[0]
        for stream in (1, 2):  # its messages go nowhere, not to the window's standard error
            self.assertEqual(os.readlink(f"/proc/{pulseview.pid}/fd/{stream}"), "/dev/null")
        self.session.screenshot("pulseview")
        self.assertTrue(program.running())
        # PulseView's window came up over it and took the focus: a user brings the window back.
        self.session.activate(main.window)
        main.run(IMMEDIATE)  # the window goes on
        second = self.open_pulseview(program, main, seen=[first])
        self.assertNotEqual(second[1], first[1], "each opening a name of its own")
        self.session.activate(main.window)
        self.session.close_window(main.window)
        self.assertEqual(program.wait_exit(), 0, program.output())

    def test_the_timing_window_stands_beside_the_window_which_goes_on_and_it_shows_each_new_run(self):
        program, main, _ = self.start(tokens="0x08*100 pause@5000 0x10")  # 5 ms still before sample 100
        self.open_menu(program, main, 1)
        timing = self.session.wait_for_window(program, "Czasy próbek: 500 próbek")
        self.assert_beside(timing, main.window)
        self.session.screenshot("timing_window_5ms_pause", timing)

        main.set_field("SpinEdit2", "300")
        main.run(IMMEDIATE)
        shown = self.session.wait_for_window(program, "Czasy próbek: 300 próbek")
        self.session.screenshot("timing_window_beside")
        timing_windows = [w for w in self.session.mapped_windows(program)
                          if w.title.startswith("Czasy próbek") and self.session.viewable(w)]
        self.assertEqual([w.id for w in timing_windows], [shown.id], "one timing window at a time")

        # The tray icon's menu works meanwhile, and its Close ends the program.
        choose_from_tray_menu(self, self.session, program, tray_icon(self, self.session, program), "Close")
        self.assertEqual(program.wait_exit(), 0, program.output())

    def test_the_tray_icons_close_ends_the_program_during_the_save_dialog_and_during_a_box(self):
        for case in ("save dialog", "box"):
            with self.subTest(case):
                program, main, _ = self.start()
                if case == "save dialog":
                    self.open_menu(program, main, 2)
                    self.session.wait_for_window(program, "Zapisz próbki jako")
                else:
                    folder = os.path.join(self.folder, "buf_data.txt")  # the dump cannot be written
                    os.mkdir(folder)
                    self.addCleanup(os.rmdir, folder)
                    main.click("Button3")
                    self.session.wait_for_window(program, APPLICATION_TITLE)
                choose_from_tray_menu(self, self.session, program, tray_icon(self, self.session, program), "Close")
                self.assertEqual(program.wait_exit(), 0, program.output())

    def test_sigterm_after_opening_pulseview_ends_the_window_as_its_close_and_removes_the_run_file(self):
        temporary = os.path.join(self.folder, "tmp")
        os.mkdir(temporary)
        program, main, _ = self.start(env={"TMPDIR": temporary})
        self.open_pulseview(program, main)
        self.assertEqual(len(os.listdir(temporary)), 1, "the run's private folder")
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0, program.output())
        self.assertEqual(os.listdir(temporary), [])

if __name__ == "__main__":
    unittest.main()
