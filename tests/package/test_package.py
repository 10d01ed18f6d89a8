# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package made from the build tree: lintian finds no error, and no warning but
those kept below; it holds exactly what the install rules lay out, under /usr, with the real
port library and never the simulated one; its dependencies are read off the binaries.

Configured by the environment ctest gives it: VANTREL_PACKAGE (the .deb), CMAKE_COMMAND,
VANTREL_BUILD_DIR, VANTREL_DEMO_DIR.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

# lintian's warnings that stay, each with its reason.
KEPT_WARNINGS = {
    # CPack's DEB generator writes a postinst and a postrm calling ldconfig for any shared
    # object under /usr/lib, here the private port library in /usr/lib/vantrel, which the
    # programs load by its path; it has no switch to leave them out, and they do no harm.
    "maintscript-calls-ldconfig",
}
SIMULATED_PORT_MARK = b"VANTREL_SIM_STATUS"  # the variable only the simulated library reads


def package_field(field):
    return subprocess.run(["dpkg-deb", "--field", os.environ["VANTREL_PACKAGE"], field],
                          capture_output=True, text=True, check=True).stdout.strip()


class LintianTest(unittest.TestCase):
    def test_lintian_finds_no_error_and_only_the_kept_warnings(self):
        result = subprocess.run(["lintian", os.environ["VANTREL_PACKAGE"]], capture_output=True, text=True)
        tags = re.findall(r"^([EW]): vantrel: (\S+)", result.stdout, re.MULTILINE)
        self.assertEqual([tag for severity, tag in tags if severity == "E"], [], result.stdout)
        self.assertLessEqual({tag for severity, tag in tags if severity == "W"}, KEPT_WARNINGS, result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class ContentsTest(unittest.TestCase):
    def setUp(self):
        self.unpacked = tempfile.mkdtemp(prefix="vantrel-package-")
        self.addCleanup(shutil.rmtree, self.unpacked)
        subprocess.run(["dpkg-deb", "--extract", os.environ["VANTREL_PACKAGE"], self.unpacked], check=True)

    def files(self, top):
        """Every file and link under top, relative to it."""
        return sorted(os.path.relpath(os.path.join(folder, name), top)
                      for folder, folders, names in os.walk(top) for name in names)

    def test_the_package_holds_what_the_install_rules_lay_out_under_usr(self):
        prefix = tempfile.mkdtemp(prefix="vantrel-prefix-")
        self.addCleanup(shutil.rmtree, prefix)
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["VANTREL_BUILD_DIR"], "--prefix", prefix],
                       check=True, capture_output=True)
        self.assertEqual(os.listdir(self.unpacked), ["usr"])
        self.assertEqual(self.files(os.path.join(self.unpacked, "usr")), self.files(prefix))
        commands = os.path.join(self.unpacked, "usr", "bin")
        for command in os.listdir(commands):
            self.assertEqual(os.readlink(os.path.join(commands, command)), f"../lib/vantrel/{command}")
        with open(os.path.join(self.unpacked, "usr", "share", "applications", "vantrel.desktop")) as entry:
            self.assertIn('Exec="/usr/bin/vantrel"\n', entry.read())

    def test_it_carries_the_real_port_library_and_never_the_simulated_one(self):
        with open(os.path.join(os.environ["VANTREL_DEMO_DIR"], "DLPortIO.so"), "rb") as simulated:
            self.assertIn(SIMULATED_PORT_MARK, simulated.read(), "the mark tells the two libraries apart")
        programs = os.path.join(self.unpacked, "usr", "lib", "vantrel")
        for name in os.listdir(programs):
            with open(os.path.join(programs, name), "rb") as file:
                self.assertNotIn(SIMULATED_PORT_MARK, file.read(), name)
        self.assertIn("DLPortIO.so", os.listdir(programs))

    def test_the_port_locks_are_made_roots_at_boot(self):
        with open(os.path.join(self.unpacked, "usr", "lib", "tmpfiles.d", "vantrel.conf")) as entries:
            lines = [line.split() for line in entries if line.strip() and not line.startswith("#")]
        self.assertEqual(lines, [["f", f"/run/lock/vantrel-port-{base}", "0644", "root", "root", "-"]
                                 for base in ("0x378", "0x278", "0x3BC")])

    def test_its_dependencies_are_read_off_the_binaries_plus_the_windows_fonts(self):
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                      check=True).stdout.strip()
        self.assertEqual(package_field("Architecture"), architecture)
        depends = [re.match(r"[\w.+-]+", item.strip()).group(0) for item in package_field("Depends").split(",")]
        for package in ("fonts-liberation2", "fonts-dejavu-core", "qt6-translations-l10n", "libc6", "libqt6core6", "libqt6widgets6", "libqt6charts6", "libqt6svg6"):
            self.assertIn(package, depends)


if __name__ == "__main__":
    unittest.main()
