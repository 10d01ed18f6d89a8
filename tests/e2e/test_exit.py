# SPDX-License-Identifier: GPL-3.0-or-later
"""Closing the main window in every phase of a run: while it waits for its trigger, inside a
long delay, between two samples of a fast run, while its end is on its way to the window,
and while a dump is being written; and after a run whose thread the system refused; and
SIGTERM, SIGHUP and SIGINT in a long run, which close it as the window's close does. Each
time the program ends within a second with exit code 0, and the simulated port's log shows
that no read followed the port's close.

Configured by the environment ctest gives it: VANTREL_DEMO_DIR, VANTREL_E2E_SCREENS.
"""

import ctypes
import os
import select
import signal
import time
import unittest

from harness import SessionTestCase, wait_until
from vantrel import (APPLICATION_TITLE, BUFFER_ENTRIES, DEFAULT_PORT_BASE, STATUS_OFFSET, MainWindow, PortLog,
                     dump_difference, expected_dump, program_path, write_status_script)

LONGEST_INTERVAL_US = 1000000  # 1 s between samples
FAST_INTERVAL_US = 100
MOST_SAMPLES = 65535
PROMPT_EXIT_S = 1.0
STATUS = DEFAULT_PORT_BASE + STATUS_OFFSET

PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
WAIT_ALL_THREADS = 0x40000000  # __WALL


class StoppedThread:
    """Holds one thread of a child process stopped (ptrace), the others running on."""

    def __init__(self, tid):
        self.tid = tid
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
        if self.libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
            raise unittest.SkipTest(f"ptrace refused: {os.strerror(ctypes.get_errno())}")
        self.libc.ptrace(PTRACE_INTERRUPT, tid, None, None)
        os.waitpid(tid, WAIT_ALL_THREADS)

    def resume(self):
        self.libc.ptrace(PTRACE_DETACH, self.tid, None, None)


class CloseDuringRunTest(SessionTestCase):
    def start(self, build, script=None):
        self.log = PortLog(os.path.join(self.folder, "port.log"))
        env = {"VANTREL_SIM_LOG": self.log.path}
        if script:
            env["VANTREL_SIM_STATUS"] = os.path.join(self.folder, "status.txt")
            write_status_script(env["VANTREL_SIM_STATUS"], script)
        self.program = self.session.start(program_path("VANTREL_DEMO_DIR", build), cwd=self.folder, env=env)
        return MainWindow(self.session, self.program, build)

    def close_and_expect_prompt_end(self, main, case, before_the_end=lambda: None, close=None):
        """Closes the window (or has close() end the program); before_the_end runs right after
        the close is asked for."""
        self.session.screenshot(case)
        asked = time.monotonic()
        if close:
            close()
        else:
            self.session.close_window(main.window)
        before_the_end()
        exit_code = self.program.wait_exit()
        took = time.monotonic() - asked
        self.assertEqual(exit_code, 0, self.program.output())
        self.assertLess(took, PROMPT_EXIT_S, "from the close to the end of the process")
        kinds = [kind for kind, _, _, _ in self.log.events()]
        self.assertEqual(kinds.count("CLOSE"), 1)
        self.assertEqual(kinds[-1], "CLOSE", "no read after the port's close")

    def check_close_during_run(self, case, build, button, interval_us, script=None, reads_first=1, close=None):
        main = self.start(build, script)
        main.set_field("SpinEdit1", str(interval_us))
        main.set_field("SpinEdit2", str(MOST_SAMPLES))
        main.click(button)
        self.log.wait_for_reads(STATUS, reads_first)
        self.close_and_expect_prompt_end(main, case, close=close)
        return len(self.log.reads(STATUS))

    def test_sigterm_sighup_and_sigint_in_a_long_sampling_run_end_it_as_the_close_does(self):
        for build, number in (("vantrel", signal.SIGTERM), ("vantrel31", signal.SIGHUP), ("vantrel", signal.SIGINT)):
            with self.subTest(build=build, signal=number.name):
                if os.path.exists(os.path.join(self.folder, "port.log")):
                    os.remove(os.path.join(self.folder, "port.log"))  # each program's own log
                self.check_close_during_run(f"{number.name.lower()}_while_sampling", build, "Button4",
                                            LONGEST_INTERVAL_US, close=lambda: os.kill(self.program.pid, number))

    def test_closing_the_full_build_in_a_long_sampling_run_ends_it_at_once(self):
        self.check_close_during_run("close_while_sampling", "vantrel", "Button4", LONGEST_INTERVAL_US)

    def test_closing_the_reduced_build_in_a_trigger_wait_ends_it_at_once(self):
        # /ERROR stays high: the wait for level 0 on bit 3 goes on until the close.
        self.check_close_during_run("close_while_waiting", "vantrel31", "Button1", LONGEST_INTERVAL_US,
                                    script=[(0x08, 1)])

    def test_closing_the_reduced_build_between_two_samples_of_a_fast_run_ends_it_at_once(self):
        reads = self.check_close_during_run("close_between_samples", "vantrel31", "Button4", FAST_INTERVAL_US,
                                            reads_first=200)
        self.assertLess(reads, MOST_SAMPLES, "the close came while the run was sampling")

    def test_closing_the_full_build_while_the_runs_end_is_on_its_way_ends_it_at_once(self):
        """The window's thread is held while the worker takes its last sample and hands over
        the chart and the buttons; the close comes before the window has carried them out."""
        main = self.start("vantrel")
        samples, interval_us = 3, 300000
        main.set_field("SpinEdit1", str(interval_us))
        main.set_field("SpinEdit2", str(samples))
        threads_when_idle = self.threads()
        main.click("Button4")
        self.log.wait_for_reads(STATUS, 1)
        window_thread = StoppedThread(self.program.pid)
        try:
            self.log.wait_for_reads(STATUS, samples)
            wait_until(lambda: self.threads() == threads_when_idle, "the worker's end after its last delay")
            self.close_and_expect_prompt_end(main, "close_at_the_runs_end", before_the_end=window_thread.resume)
        finally:
            window_thread.resume()
        self.assertEqual(len(self.log.reads(STATUS)), samples)

    def test_closing_the_full_build_while_a_dump_is_written_ends_it_once_the_file_is_complete(self):
        """buf_data.txt is a FIFO: the dump writes as fast as this test reads. The close comes
        while the dump is held on a full pipe; the dump then completes and the program ends."""
        main = self.start("vantrel")
        path = os.path.join(self.folder, "buf_data.txt")
        os.mkfifo(path)
        reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            main.click("Button3")
            select.select([reader], [], [], 20)
            received = bytearray(os.read(reader, 4096))
            wait_until(lambda: self.pipe_is_full(reader), "the dump held on the full pipe")

            def read_to_the_end():
                while True:
                    select.select([reader], [], [], 5)
                    piece = os.read(reader, 1 << 16)
                    if not piece:
                        return
                    received.extend(piece)
            self.close_and_expect_prompt_end(main, "close_while_dumping", before_the_end=read_to_the_end)
        finally:
            os.close(reader)
        self.assertEqual(received.count(b"\r\n"), 1 + BUFFER_ENTRIES, "the whole dump")

    def test_a_run_whose_thread_cannot_be_created_leaves_the_window_as_it_was_and_the_close_ends_it(self):
        """The system refuses the first run its thread: the handler box says so, the window
        takes the next run as if nothing had happened, and the close ends with exit code 0."""
        self.log = PortLog(os.path.join(self.folder, "port.log"))
        script = os.path.join(self.folder, "status.txt")
        reads = write_status_script(script, [(0xB8, 1), (0x07, 1)])
        self.program = self.session.start(
            program_path("VANTREL_DEMO_DIR", "vantrel31"), cwd=self.folder,
            env={"VANTREL_SIM_LOG": self.log.path, "VANTREL_SIM_STATUS": script,
                 "LD_PRELOAD": os.environ["VANTREL_FAILING_THREAD_CREATION"]})
        main = MainWindow(self.session, self.program, "vantrel31")
        main.set_field("SpinEdit2", "2")
        main.click("Button4")
        box = self.session.wait_for_window(self.program, APPLICATION_TITLE)
        self.session.screenshot("thread_refused", box)
        self.session.press_key(box, "Return")
        self.assertEqual(self.log.reads(STATUS), [], "no run")

        main.run("Button4")
        self.assertIsNone(dump_difference(main.dump(self.folder), expected_dump(reads(2))))
        self.close_and_expect_prompt_end(main, "after_the_refused_thread")

    def threads(self):
        return len(os.listdir(f"/proc/{self.program.pid}/task"))

    def pipe_is_full(self, reader):
        available = ctypes.c_int()
        fionread = 0x541B
        ctypes.CDLL(None).ioctl(reader, fionread, ctypes.byref(available))
        return available.value >= 60000


if __name__ == "__main__":
    unittest.main()
