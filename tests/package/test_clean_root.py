# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package on a fresh Debian system: a minimal root made by debootstrap from the
machine's own Debian mirror (as its apt sources name it), where `apt-get install ./….deb`
must bring every dependency by itself; then each installed command starts, as an
unprivileged user, and meets the port refused (the window programs in the test X session);
each page renders through man; `apt-get remove` leaves none of the package's paths behind.
In another such root, scripts/setup installs the demo's packages and `scripts/setup --remove`
leaves the packages as they were, one that the root had before among them.

Needs root (debootstrap, chroot, mount), and runs under `unshare --mount` (see
CMakeLists.txt) so that the root's mounts go with the test however it ends. The root is made
afresh in the build tree and removed after.

Configured by the environment ctest gives it: VANTREL_PACKAGE (the .deb),
VANTREL_PACKAGE_ROOT (where to make the root), DISPLAY, VANTREL_E2E_SCREENS.
"""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import XSession
from vantrel import BUILDS, expect_driver_missing

SETUP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "setup")
# A package of the demo's that the root has before setup runs, which its removal must keep.
HAD_BEFORE = "ninja-build"
UNPRIVILEGED = "65534:65534"  # nobody:nogroup, who has no claim on any port
# vantrel-capture's refusal, in English for a shell user.
CAPTURE_REFUSED = "vantrel-capture: cannot open the parallel port"
# How each command-line program shows that it starts: arguments, exit code, text on stderr
# or stdout. A program the package holds must have its line here.
COMMAND_LINE_STARTS = {
    "vantrel-capture": (["--output", "/tmp/capture.sr"], 1, CAPTURE_REFUSED),
    "vantrel-export": (["--help"], 0, "vantrel-export"),
}
# What runs in the root sees a plain environment, and the machine's proxies if it has any.
ROOT_ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8", "HOME": "/tmp",
                    "DEBIAN_FRONTEND": "noninteractive",
                    **{name: value for name, value in os.environ.items()
                       if name in ("http_proxy", "https_proxy", "no_proxy")}}


def run(*command, env=None, check=True):
    """Runs command; its completed process. A failure, when check, names the command and
    what it wrote."""
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with exit code {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def host_codename():
    with open("/etc/os-release") as release:
        return re.search(r"^VERSION_CODENAME=(\S+)$", release.read(), re.MULTILINE).group(1)


def debian_archive(codename):
    """The Debian archive's entries (uri, suite, component) among the machine's apt sources
    for its release, read as apt reads them: its own suite first, then updates and security."""
    architecture = run("dpkg", "--print-architecture").stdout.strip()
    lines = run("apt-cache", "policy").stdout.splitlines()
    entries = []
    for line, release in zip(lines, lines[1:]):
        entry = re.fullmatch(r"\s*\d+ (\S+) (\S+)/(\S+) (\S+) Packages", line)
        if entry and entry.group(4) == architecture and re.search(r"\bo=Debian,", release):
            uri, suite, component = entry.group(1, 2, 3)
            if suite == codename or suite.startswith(codename + "-"):
                entries.append((uri, suite, component))
    entries.sort(key=lambda entry: entry[1] != codename)
    if not entries or entries[0][1] != codename:
        raise AssertionError(f"apt knows no Debian archive for {codename}: run apt-get update")
    return entries


def apt_settings():
    """The machine's apt settings that its mirror needs (date checks, proxies), as apt.conf lines."""
    dump = run("apt-config", "dump").stdout
    return [line for line in dump.splitlines() if re.match(r"Acquire::(Check-[\w-]+|https?::Proxy) ", line)]


def mounts_under(path):
    """The mount points at or below path, deepest first."""
    with open("/proc/self/mountinfo") as mountinfo:
        points = [line.split()[4] for line in mountinfo]
    return sorted((p for p in points if p == path or p.startswith(path + "/")), key=len, reverse=True)


def remove_root(root):
    for point in mounts_under(root):
        run("umount", "--lazy", point)
    # --one-file-system: never into a file system mounted inside, should one remain.
    run("rm", "-rf", "--one-file-system", root)


class CleanRootTest(unittest.TestCase):
    def setUp(self):
        self.root = os.environ["VANTREL_PACKAGE_ROOT"]
        self.package = os.environ["VANTREL_PACKAGE"]
        remove_root(self.root)  # what a killed run may have left
        self.addCleanup(remove_root, self.root)

    def in_root(self, *command, user=None, check=True):
        """Runs command in the root (as user, else root); its completed process."""
        userspec = [f"--userspec={user}"] if user else []
        return run("chroot", *userspec, self.root, *command, env=ROOT_ENVIRONMENT, check=check)

    def timed(self, what, step, *arguments):
        start = time.monotonic()
        result = step(*arguments)
        print(f"{what}: {time.monotonic() - start:.0f} s", flush=True)
        return result

    def test_apt_installs_it_with_its_dependencies_its_commands_start_and_a_removal_leaves_nothing(self):
        self.timed("minimal root", self.make_root)
        self.timed("package with its dependencies", self.install_package)
        paths = self.in_root("dpkg", "--listfiles", "vantrel").stdout.split()
        commands = sorted(os.path.basename(p) for p in paths if os.path.dirname(p) == "/usr/bin")
        self.assertTrue(set(BUILDS) <= set(commands), commands)
        self.timed("commands started", self.start_commands, commands)
        self.timed("manual pages", self.read_pages, commands)
        self.timed("removal", self.remove_package, paths)

    def test_setup_then_its_removal_leave_the_packages_as_they_were(self):
        self.timed("minimal root", self.make_root)
        self.in_root("apt-get", "update", "-qq")
        self.in_root("apt-get", "install", "-y", "-qq", "--no-install-recommends", HAD_BEFORE)
        before = self.selections()
        shutil.copy(SETUP, os.path.join(self.root, "tmp", "setup"))
        self.timed("scripts/setup demo", self.in_root, "/tmp/setup", "demo")
        installed = self.selections()
        self.assertIn(f"{HAD_BEFORE}\tinstall", installed)
        self.assertIn("cmake\tinstall", installed)
        self.timed("scripts/setup --remove demo", self.in_root, "/tmp/setup", "--remove", "demo")
        self.assertEqual(self.selections().splitlines(), before.splitlines())
        self.assertFalse(os.path.lexists(os.path.join(self.root, "var", "lib", "vantrel-setup")))

    def selections(self):
        return re.sub(r"\t+", "\t", self.in_root("dpkg", "--get-selections").stdout)

    def make_root(self):
        codename = host_codename()
        archive = debian_archive(codename)
        settings = apt_settings()
        proxy = [line.split('"')[1] for line in settings if line.startswith("Acquire::http::Proxy ")]
        run("debootstrap", "--variant=minbase", codename, self.root, archive[0][0],
            env=dict(os.environ, **({"http_proxy": proxy[0]} if proxy else {})))
        with open(os.path.join(self.root, "etc", "apt", "sources.list"), "w") as sources:
            sources.writelines(f"deb {uri} {suite} {component}\n" for uri, suite, component in archive)
        with open(os.path.join(self.root, "etc", "apt", "apt.conf.d", "50machine"), "w") as conf:
            conf.writelines(line + "\n" for line in settings)
        # The programs find their folder through /proc/self/exe.
        run("mount", "-t", "proc", "proc", os.path.join(self.root, "proc"))

    def install_package(self):
        shutil.copy(self.package, os.path.join(self.root, "tmp"))
        self.in_root("apt-get", "update", "-qq")
        # As a user would, with the package given by its path; Recommends left out, so that
        # what it depends on must suffice.
        self.in_root("sh", "-c", f"cd /tmp && apt-get install -y -qq --no-install-recommends "
                                 f"./{os.path.basename(self.package)}")
        status = self.in_root("dpkg-query", "--show", "--showformat=${Status}", "vantrel").stdout
        self.assertEqual(status, "install ok installed")
        self.in_root("apt-get", "check", "-qq")

    def start_commands(self, commands):
        session = XSession()
        self.addCleanup(session.close)
        launcher = ["chroot", f"--userspec={UNPRIVILEGED}", self.root]
        for command in commands:
            with self.subTest(command):
                if command in BUILDS:
                    program = session.start(f"/usr/bin/{command}", cwd=self.root, env=ROOT_ENVIRONMENT,
                                            launcher=launcher)
                    expect_driver_missing(self, session, program, "Return", f"package_{command}")
                    continue
                self.assertIn(command, COMMAND_LINE_STARTS, "a command of the package without a check here")
                arguments, exit_code, text = COMMAND_LINE_STARTS[command]
                result = self.in_root(f"/usr/bin/{command}", *arguments, user=UNPRIVILEGED, check=False)
                self.assertEqual(result.returncode, exit_code, result.stderr)
                self.assertIn(text, result.stdout + result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "capture.sr")))

    def read_pages(self, commands):
        self.in_root("apt-get", "install", "-y", "-qq", "--no-install-recommends", "man-db")
        for command in commands:
            with self.subTest(command):
                page = run("chroot", self.root, "man", command,
                           env=dict(ROOT_ENVIRONMENT, MANPAGER="cat", MANWIDTH="80"))
                self.assertEqual(page.stderr, "")
                self.assertRegex(page.stdout, rf"NAME\n\s+{re.escape(command)}\s+-\s")

    def remove_package(self, paths):
        self.in_root("apt-get", "remove", "-y", "-qq", "vantrel")
        for path in paths:
            with self.subTest(path):
                if os.path.lexists(self.root + path):
                    # Only a folder another package owns too, such as /usr/bin, may stay.
                    self.assertTrue(os.path.isdir(self.root + path), "left behind")
                    self.in_root("dpkg-query", "--search", path)


if __name__ == "__main__":
    unittest.main()
