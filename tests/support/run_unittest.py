#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`python3 -m unittest` for ctest: runs the cases its arguments name, as unittest does, and
ends with SKIPPED (the tests' SKIP_RETURN_CODE) when a case was skipped and none failed, so
that ctest shows the skip, whose reason the output gives, rather than a pass; with 1 when a
case failed or none ran.
"""

import os
import sys
import unittest

SKIPPED = 77

sys.path.insert(0, os.getcwd())  # as `python3 -m unittest` finds the modules
result = unittest.main(module=None, argv=["python3 -m unittest", *sys.argv[1:]], exit=False).result
if not result.wasSuccessful() or result.testsRun == 0:
    sys.exit(1)
sys.exit(SKIPPED if result.skipped else 0)
