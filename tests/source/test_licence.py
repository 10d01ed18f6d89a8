#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every source, header, script, CMake and .in file of the tree declares the project's licence
in its first five lines, and the tree carries the licence's text, so that a new file cannot
forget it.

Run from the source tree's root (ctest does); reads the files git tracks, else walks the tree.
"""

import os
import subprocess
import unittest

TAG = "SPDX-License-Identifier: GPL-3.0-or-later"
SCRIPT_FOLDERS = ("scripts/", ".ci/")
SCRIPTS = {"man/assemble-page", "tests/x11/x-session", "tests/wayland/wayland-session", "tests/package/as-root"}


def tracked_files():
    try:
        listing = subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True)
        return listing.stdout.split()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, subfolders, names in os.walk("."):
            subfolders[:] = [s for s in subfolders if not s.startswith("build") and s != ".git"]
            found += [os.path.relpath(os.path.join(folder, n)) for n in names]
        return found


def needs_licence_line(path):
    name = os.path.basename(path)
    return (path.endswith((".cpp", ".h", ".cmake", ".py", ".in", ".supp"))
            or name == "CMakeLists.txt"
            or path.startswith(SCRIPT_FOLDERS) or path in SCRIPTS)


class LicenceTest(unittest.TestCase):
    def test_every_source_names_the_licence_in_its_first_five_lines(self):
        checked, missing = 0, []
        for path in tracked_files():
            if not needs_licence_line(path) or not os.path.isfile(path):
                continue
            checked += 1
            with open(path, encoding="utf-8") as source:
                head = [source.readline() for _ in range(5)]
            if not any(TAG in line for line in head):
                missing.append(path)
        self.assertGreater(checked, 0, "no source file found: not run from the tree's root?")
        self.assertEqual(missing, [], "without '" + TAG + "' in their first five lines")

    def test_the_licence_text_is_the_gpl_version_3(self):
        with open("LICENSE", encoding="utf-8") as licence:
            text = licence.read()
        self.assertIn("GNU GENERAL PUBLIC LICENSE", text)
        self.assertIn("Version 3, 29 June 2007", text)
        self.assertIn("END OF TERMS AND CONDITIONS", text)


if __name__ == "__main__":
    unittest.main()
