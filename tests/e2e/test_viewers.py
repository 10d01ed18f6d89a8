# SPDX-License-Identifier: GPL-3.0-or-later
"""A streamed recording opened afterwards in the viewers its users have: vantrel-capture
records a vcd-timed file as it goes (--time), on a simulated port whose status changes at
every read, and GTKWave (through its Tcl interface) and PulseView open it in the session.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import os
import re
import signal
import subprocess
import unittest

from harness import SessionTestCase, wait_until
from vantrel import program_path, write_status_script

LINES = ["/ERROR", "ONLINE", "PAPEROUT", "ACK", "BUSY"]  # status bits 3 to 7
PULSEVIEW_OWN_ABORT = "get_time_extents() const: Assertion `*left_time < *right_time' failed."

# Prints what GTKWave loaded into the file named by GTKWAVE_RESULT, then quits.
GTKWAVE_SCRIPT = """\
set out [open $env(GTKWAVE_RESULT) w]
for {set i 0} {$i < [gtkwave::getNumFacs]} {incr i} { puts $out "signal [gtkwave::getFacName $i]" }
puts $out "end [gtkwave::getMaxTime]"
close $out
gtkwave::/File/Quit
"""


class ViewersTest(SessionTestCase):
    def record(self):
        """A third of a second recorded at 100 µs into rec.vcd; its path and its last time
        stamp in the file's ticks of 10 µs."""
        script = os.path.join(self.folder, "status.txt")
        write_status_script(script, [(0x08, 1), (0x10, 1), (0x28, 1), (0xC0, 1), (0x78, 1)])
        path = os.path.join(self.folder, "rec.vcd")
        recorded = subprocess.run(
            [program_path("VANTREL_DEMO_DIR", "vantrel-capture"), "--time", "300", "--interval", "100",
             "--format", "vcd-timed", "-o", path],
            cwd=self.folder, env=dict(self.session.environment, VANTREL_SIM_STATUS=script),
            capture_output=True, text=True, timeout=60)
        self.assertEqual(recorded.returncode, 0, recorded.stderr)
        with open(path) as vcd:
            stamps = re.findall(r"^#(\d+)$", vcd.read(), re.MULTILINE)
        self.assertGreater(len(stamps), 2)
        return path, int(stamps[-1])

    def test_gtkwave_reads_the_five_lines_and_the_end_of_a_streamed_timed_vcd(self):
        path, last = self.record()
        tcl = os.path.join(self.folder, "show.tcl")
        result = os.path.join(self.folder, "gtkwave.txt")
        with open(tcl, "w") as file:
            file.write(GTKWAVE_SCRIPT)
        shown = subprocess.run(["gtkwave", "-S", tcl, path], cwd=self.folder,
                               env=dict(self.session.environment, GTKWAVE_RESULT=result),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
        with open(result) as file:
            loaded = file.read().splitlines()
        signals = sorted(line.split(" ", 1)[1] for line in loaded if line.startswith("signal "))
        self.assertEqual(signals, sorted("vantrel." + line for line in LINES))
        # GTKWave counts in the timescale's unit, 1 µs, ten to a tick.
        self.assertIn(f"end {last * 10}", loaded)

    def test_pulseview_opens_a_streamed_timed_vcd_with_its_five_lines(self):
        path, _ = self.record()

        def titled(viewer, title):
            return next((w for w in map(self.session.describer.describe,
                                        [w.id for w in self.session.watcher.mapped_windows()])
                         if w and w.pid == viewer.pid and w.title == title), None)
        for attempt in range(1, 4):
            log = os.path.join(self.folder, f"pulseview-{attempt}.log")
            with open(log, "w") as output:
                viewer = subprocess.Popen(["pulseview", "-c", "-D", "-l", "4", "-I", "vcd", "-i", path],
                                          cwd=self.folder, env=self.session.environment, stdin=subprocess.DEVNULL,
                                          stdout=output, stderr=subprocess.STDOUT)
            window = wait_until(lambda: titled(viewer, "rec.vcd - PulseView") or viewer.poll() is not None,
                                "PulseView's window naming rec.vcd", timeout=60)
            if window is not True:
                break
            # PulseView 0.4.2 aborts now and then on this assertion of its own while it loads a
            # file on a first start (this session's settings are new): it is started again.
            with open(log) as file:
                self.assertIn(PULSEVIEW_OWN_ABORT, file.read(), f"PulseView ended with {viewer.returncode}")
            print(f"PulseView aborted on its own assertion at start {attempt}; it is started again")
        else:
            self.fail("PulseView aborted at each of three starts")
        self.addCleanup(viewer.wait)
        self.addCleanup(viewer.send_signal, signal.SIGTERM)
        self.session.screenshot("pulseview_recording")
        wait_until(lambda: "Channel 4 is 'BUSY'" in open(log).read(), "PulseView's input naming the fifth line")
        with open(log) as file:
            said = file.read()
        for bit, line in enumerate(LINES):
            self.assertIn(f"Channel {bit} is '{line}'", said)
        self.assertNotIn("session error", said)
        self.assertIsNone(titled(viewer, "Session 1 - PulseView"), "no second, empty session beside the file's")


if __name__ == "__main__":
    unittest.main()
