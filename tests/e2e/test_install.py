# SPDX-License-Identifier: GPL-3.0-or-later
"""cmake --install of the build tree into a prefix of the case's own, and the installed
commands started in the test X session.

Configured by the environment ctest gives it: VANTREL_BUILD_DIR (the build tree),
VANTREL_SOURCE_DIR, VANTREL_BIN_DIR (the programs with the real port library),
CMAKE_COMMAND.
"""

import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import XSession
from vantrel import BUILDS, expect_driver_missing

PROGRAM_FOLDER = os.path.join("lib", "vantrel")
DESKTOP_ENTRY = os.path.join("share", "applications", "vantrel.desktop")
ICON = os.path.join("share", "icons", "hicolor", "scalable", "apps", "vantrel.svg")
COMMAND_LINE_PROGRAMS = ("vantrel-capture", "vantrel-export")
PORT_READING_COMMAND_LINE_PROGRAMS = ("vantrel-capture",)


def desktop_entry_keys(path):
    with open(path, encoding="utf-8") as file:
        return dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)


# What other tests write into the build tree while this one runs.
WRITTEN_BY_OTHER_TESTS = ("Testing", "e2e-screens")
MANIFEST = "install_manifest.txt"


def file_times(tree):
    """Every file below tree but those other tests write, with its modification time."""
    times = {}
    for folder, subfolders, files in os.walk(tree):
        if folder == tree:
            subfolders[:] = [name for name in subfolders if name not in WRITTEN_BY_OTHER_TESTS]
        for name in files:
            path = os.path.join(folder, name)
            times[path] = os.lstat(path).st_mtime_ns
    return times


def install(prefix):
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["VANTREL_BUILD_DIR"], "--prefix", prefix],
                   check=True, capture_output=True)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="vantrel-prefix-")
        self.addCleanup(shutil.rmtree, self.prefix)
        install(self.prefix)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_prefix_holds_both_programs_with_the_real_library_their_commands_the_entry_and_the_icon(self):
        programs = list(BUILDS) + list(COMMAND_LINE_PROGRAMS)
        self.assertCountEqual(os.listdir(self.installed(PROGRAM_FOLDER)), programs + ["DLPortIO.so"])
        self.assertTrue(filecmp.cmp(self.installed(PROGRAM_FOLDER, "DLPortIO.so"),
                                    os.path.join(os.environ["VANTREL_BIN_DIR"], "DLPortIO.so"), shallow=False),
                        "the real port library")
        for build in programs:
            self.assertTrue(os.access(self.installed(PROGRAM_FOLDER, build), os.X_OK), build)
            command = self.installed("bin", build)
            self.assertEqual(os.readlink(command), os.path.join("..", PROGRAM_FOLDER, build),
                             "a relative link, so that the prefix can move")

        subprocess.run(["desktop-file-validate", self.installed(DESKTOP_ENTRY)], check=True)
        entry = desktop_entry_keys(self.installed(DESKTOP_ENTRY))
        self.assertEqual(entry["Exec"], f'"{self.installed("bin", "vantrel")}"')
        self.assertEqual(entry["Icon"], "vantrel")
        self.assertTrue(filecmp.cmp(self.installed(ICON),
                                    os.path.join(os.environ["VANTREL_SOURCE_DIR"], "ui", "images", "vantrel.svg"),
                                    shallow=False))

    def test_an_install_writes_nothing_into_the_build_tree_but_its_manifest(self):
        # Whatever an install wrote there would belong to root after a `sudo cmake --install`
        # and stand in the way of the user's next install or test.
        tree = os.environ["VANTREL_BUILD_DIR"]
        before = file_times(tree)
        another = tempfile.mkdtemp(prefix="vantrel-prefix-")
        self.addCleanup(shutil.rmtree, another)
        install(another)
        after = file_times(tree)
        written = sorted(path for path, time in after.items() if before.get(path) != time)
        self.assertEqual(written, [os.path.join(tree, MANIFEST)])
        entry = desktop_entry_keys(os.path.join(another, DESKTOP_ENTRY))
        self.assertEqual(entry["Exec"], f'"{os.path.join(another, "bin", "vantrel")}"', "this install's prefix")

    def test_each_installed_command_loads_the_library_beside_its_program(self):
        # This machine refuses the real library its port access, so each program shows its
        # driver-missing dialog; the loader's record shows which library it tried.
        session = XSession()
        self.addCleanup(session.close)
        elsewhere = tempfile.mkdtemp(prefix="vantrel-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere)
        library = os.path.realpath(self.installed(PROGRAM_FOLDER, "DLPortIO.so"))
        for build in BUILDS:
            with self.subTest(build):
                program = session.start(self.installed("bin", build), cwd=elsewhere, env={"LD_DEBUG": "files"})
                expect_driver_missing(self, session, program, "Return", f"installed_{build}")
                self.assertIn(f"file={library} ", program.output())

    def test_each_installed_command_line_program_loads_the_library_beside_its_program(self):
        # Without port access it ends with its English refusal and exit code 1; where
        # the machine grants access it captures. Either way the loader names the library.
        elsewhere = tempfile.mkdtemp(prefix="vantrel-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere)
        library = os.path.realpath(self.installed(PROGRAM_FOLDER, "DLPortIO.so"))
        for program in PORT_READING_COMMAND_LINE_PROGRAMS:
            with self.subTest(program):
                run = subprocess.run([self.installed("bin", program), "-o", "capture.sr"], cwd=elsewhere,
                                     env=dict(os.environ, LD_DEBUG="files"), capture_output=True, text=True,
                                     timeout=60)
                self.assertIn(f"file={library} ", run.stderr)
                self.assertIn(run.returncode, (0, 1), run.stderr)
                if run.returncode == 1:
                    self.assertIn("vantrel-capture: cannot open the parallel port", run.stderr)


if __name__ == "__main__":
    unittest.main()
