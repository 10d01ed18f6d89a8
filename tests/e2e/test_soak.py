# SPDX-License-Identifier: GPL-3.0-or-later
"""Three hundred runs through the real window, clicked as an operator clicks them: immediate
runs, waits stopped with the stop button, waits for a level that is already there, with the
sample count and the interval typed anew now and then. Afterwards the program's process has
the threads and descriptors it had after the first runs, and no more resident memory than
a little above it; then it closes with exit code 0.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import os
import random
import time
import unittest

from harness import SessionTestCase, wait_until
from vantrel import MainWindow, program_path, write_status_script

RUNS = 300
WARM_UP_RUNS = 20  # the window's caches fill, the chart has drawn every kind of run
# The chart's storage for series of changing lengths settles about a megabyte above where
# it starts, over the first few hundred runs; a leak of 15 KiB a run would pass this (the
# engine's own soak, tests/soak, holds runs to a far tighter bound).
RESIDENT_GROWTH_ALLOWED_KIB = 4096
CLICK_TAKEN_S = 0.05  # for the window to take a click before its picture is looked at


class WindowSoakTest(SessionTestCase):
    def process_state(self):
        """Resident memory; the threads and descriptors other than those of Qt's thread pool,
        which its raster engine grows and shrinks as it paints: a pooled thread has the
        name "Thread (pooled)" and an eventfd of its own, as every Qt thread does."""
        pid = self.program.pid
        with open(f"/proc/{pid}/status") as status:
            resident = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        names = []
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        pooled = names.count("Thread (pooled)")
        descriptors = sorted(os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd"))
        eventfds = descriptors.count("anon_inode:[eventfd]")
        return {"resident KiB": resident, "threads": sorted(n for n in names if n != "Thread (pooled)"),
                "descriptors": [d for d in descriptors if d != "anon_inode:[eventfd]"],
                "eventfds of threads not pooled": eventfds - pooled}

    def wait_until_idle(self, main):
        def idle():
            image = self.session.capture(main.window)
            return (main.looks_enabled("Button3", image) and main.looks_enabled("Button1", image)
                    and not main.looks_enabled("Button2", image))
        wait_until(idle, "the buttons given back")

    def click_and_wait(self, main, button):
        main.click(button)
        time.sleep(CLICK_TAKEN_S)

    def test_three_hundred_runs_leave_the_process_as_after_the_first_ones(self):
        script = os.path.join(self.folder, "status.txt")
        write_status_script(script, [(0x08, 1)])  # bit 3 at 1: a wait for 0 lasts until stopped
        self.program = self.session.start(program_path("VANTREL_DEMO_DIR", "vantrel"), cwd=self.folder,
                                          env={"VANTREL_SIM_STATUS": script})
        main = MainWindow(self.session, self.program, "vantrel")
        chooser = random.Random(13)
        level_one = False
        start = None
        for run in range(RUNS):
            if run == WARM_UP_RUNS:
                start = self.process_state()
            if run % 25 == 0:
                main.set_field("SpinEdit1", str(chooser.randint(0, 20)))
                main.set_field("SpinEdit2", str(chooser.randint(1, 500)))
            kind = chooser.choices(["immediate", "stopped wait", "wait for the level there"], [5, 3, 2])[0]
            if (kind == "wait for the level there") != level_one:
                main.click("CheckBox1")
                level_one = not level_one
            if kind == "immediate":
                self.click_and_wait(main, "Button4")
            else:
                self.click_and_wait(main, "Button1")
            if kind == "stopped wait":
                main.wait_until_enabled("Button2")
                self.click_and_wait(main, "Button2")
            self.wait_until_idle(main)
        end = self.process_state()
        self.session.screenshot("soak_after_300_runs")

        self.assertEqual(end["threads"], start["threads"], f"at the start {start}, at the end {end}")
        self.assertEqual(end["descriptors"], start["descriptors"], f"at the start {start}, at the end {end}")
        self.assertEqual(end["eventfds of threads not pooled"], start["eventfds of threads not pooled"],
                         f"at the start {start}, at the end {end}")
        self.assertLessEqual(end["resident KiB"] - start["resident KiB"], RESIDENT_GROWTH_ALLOWED_KIB,
                             f"at the start {start}, at the end {end}")
        print(f"after {WARM_UP_RUNS} runs {start}, after {RUNS} {end}")
        self.session.close_window(main.window)
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())


if __name__ == "__main__":
    unittest.main()
