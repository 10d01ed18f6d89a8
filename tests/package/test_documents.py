# SPDX-License-Identifier: GPL-3.0-or-later
"""The manual pages and the AppStream metadata as `cmake --install` lays them out, in a
prefix of the test's own: a page for every installed command, each rendering without a
warning in the C locale and in C.UTF-8 and holding the sections a user looks for, its Polish
letters kept in UTF-8 and shown as their bare letters in C; every option a command-line
program's --help lists is in its page; the metadata passes appstreamcli.

Configured by the environment ctest gives it: CMAKE_COMMAND, VANTREL_BUILD_DIR.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unicodedata
import unittest
import xml.etree.ElementTree as ElementTree

from vantrel import BUILDS

MAN_FOLDER = os.path.join("share", "man", "man1")
METAINFO_FOLDER = os.path.join("share", "metainfo")
DESKTOP_ENTRY = os.path.join("share", "applications", "vantrel.desktop")
# The sections of a window program's page. A command-line program's page has its exit codes
# in DESCRIPTION instead, where help2man puts them from its --help.
SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "PORT ACCESS", "ENVIRONMENT",
            "FILES", "SEE ALSO")
COMMAND_LINE_SECTIONS = tuple(section for section in SECTIONS if section != "EXIT STATUS")
# An option as --help lists it: at the start of an indented line, or after a comma there.
HELP_OPTION = re.compile(r"^\s+(-\w(?:,\s*--[\w-]+)?|--[\w-]+)", re.MULTILINE)
# The button's text that every page names, as a UTF-8 terminal shows it.
DUMP_BUTTON = "Zrzuć bufor do pliku"
# What man's ascii device writes for the typographic marks its utf8 device writes.
ASCII_MARKS = str.maketrans({"\u2010": "-", "\u201c": '"', "\u201d": '"', "\u27e8": "<", "\u27e9": ">",
                             "\u2026": "..."})


def render(page, locale="C.UTF-8"):
    """The page as man shows it on an 80-column terminal in `locale`, and groff's warnings."""
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, check=True,
                            env=dict(os.environ, LC_ALL=locale, MANWIDTH="80", MANPAGER="cat"))
    return result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def bare_letters(text):
    """text with each Polish letter as its letter without a mark, as the pages ask of the C locale."""
    decomposed = unicodedata.normalize("NFD", text.translate(str.maketrans("łŁ", "lL")))
    return unicodedata.normalize("NFC", "".join(c for c in decomposed if not unicodedata.combining(c)))


def section(text, heading):
    """A section of a rendered page, from its heading to the next."""
    return re.search(rf"^{heading}\n(.*?)(?=^[A-Z])", text, re.MULTILINE | re.DOTALL).group(1)


def help_options(program):
    """Each option the program's --help lists, long and short forms apart."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = set()
    for match in HELP_OPTION.finditer(text):
        options.update(part.strip() for part in match.group(1).split(","))
    return options


class InstalledDocumentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="vantrel-documents-")
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["VANTREL_BUILD_DIR"],
                        "--prefix", cls.prefix], check=True, capture_output=True)
        cls.commands = sorted(os.listdir(os.path.join(cls.prefix, "bin")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def page(self, command):
        return os.path.join(self.prefix, MAN_FOLDER, f"{command}.1.gz")

    def test_every_installed_command_and_only_those_have_a_page(self):
        self.assertTrue(set(BUILDS) <= set(self.commands), self.commands)
        self.assertCountEqual(os.listdir(os.path.join(self.prefix, MAN_FOLDER)),
                              [f"{command}.1.gz" for command in self.commands])

    def test_each_page_renders_without_warnings_with_the_sections_a_user_looks_for(self):
        for command in self.commands:
            with self.subTest(command):
                text, warnings = render(self.page(command))
                self.assertEqual(warnings, "")
                headings = [line for line in text.splitlines() if re.fullmatch(r"[A-Z][A-Z ]+", line)]
                if command in BUILDS:
                    self.assertEqual(headings, list(SECTIONS))
                else:
                    self.assertEqual(headings, list(COMMAND_LINE_SECTIONS))
                    self.assertRegex(section(text, "DESCRIPTION"), r"\bExit\s+codes:\s+0\s")
                self.assertRegex(text, rf"NAME\n\s+{re.escape(command)}\s+-\s")
                for text_every_page_has in ("buf_data.txt", "DLPortIO.so", "cap_sys_rawio+ep", "lp"):
                    self.assertIn(text_every_page_has, text)

    def test_each_page_keeps_its_polish_letters_in_utf_8_and_shows_them_bare_in_the_c_locale(self):
        for command in self.commands:
            with self.subTest(command):
                text, warnings = render(self.page(command), "C.UTF-8")
                ascii_text, ascii_warnings = render(self.page(command), "C")
                self.assertEqual(warnings, "")
                self.assertEqual(ascii_warnings, "")
                words = " ".join(text.split())
                self.assertIn(DUMP_BUTTON, words)
                self.assertTrue(ascii_text.isascii())
                # The same words letter for letter: a dropped letter would change a word. (The
                # lines may be filled apart where a fallback, as "..." for an ellipsis, is longer.)
                self.assertEqual(ascii_text.split(), bare_letters(text).translate(ASCII_MARKS).split())
                self.assertNotEqual(text, ascii_text)
                if command in BUILDS:
                    self.assertIn("Nie mogę otworzyć driver", words)

    def test_every_option_a_command_line_program_lists_is_in_its_page(self):
        command_line_programs = [command for command in self.commands if command not in BUILDS]
        for command in command_line_programs:
            with self.subTest(command):
                options = help_options(os.path.join(self.prefix, "bin", command))
                self.assertIn("--help", options)
                text, _ = render(self.page(command))
                for option in options:
                    self.assertRegex(section(text, "OPTIONS"), rf"(?<![\w-]){re.escape(option)}(?![\w-])")

    def test_the_metainfo_passes_appstreamcli_and_names_the_desktop_entry_and_commands(self):
        folder = os.path.join(self.prefix, METAINFO_FOLDER)
        [name] = os.listdir(folder)
        path = os.path.join(folder, name)
        # Without network: the screenshot's address is checked for its form only.
        subprocess.run(["appstreamcli", "validate", "--no-net", path], check=True, capture_output=True)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(name, component.findtext("id") + ".metainfo.xml")
        self.assertEqual(component.findtext("launchable"), os.path.basename(DESKTOP_ENTRY))
        self.assertTrue(os.path.exists(os.path.join(self.prefix, DESKTOP_ENTRY)))
        self.assertCountEqual([binary.text for binary in component.iter("binary")], self.commands)
        self.assertRegex(component.findtext("screenshots/screenshot/image"), r"^https://\S+\.png$")


if __name__ == "__main__":
    unittest.main()
