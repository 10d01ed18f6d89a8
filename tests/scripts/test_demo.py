# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/demo without a display: one line that says so and exit code 2, at once, before it
installs or builds anything.

Run from the source tree's root (ctest does).
"""

import os
import subprocess
import time
import unittest


class DemoWithoutDisplayTest(unittest.TestCase):
    def test_it_says_so_in_one_line_and_ends_with_exit_code_2_within_10_s(self):
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        start = time.monotonic()
        result = subprocess.run(["scripts/demo"], env=environment, capture_output=True, text=True, timeout=10)
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        [line] = result.stderr.splitlines()
        self.assertIn("no display", line)
        self.assertIn("DISPLAY", line)


if __name__ == "__main__":
    unittest.main()
