# SPDX-License-Identifier: GPL-3.0-or-later
"""README's examples, as README gives them. Each example is the code block after a marker
line, `<!-- example: WHAT -->`, run in a scratch folder with the simulated port's programs
first on the PATH, as README tells its reader. WHAT is either

  runs[, prints "TEXT"[, "TEXT"...]]
      the block runs (bash, -e, -o pipefail) and ends with exit code 0, and what it writes
      on standard output and error holds each TEXT (Python's escapes, such as \\n, allowed);
  needs a real port | needs sudo | needs a desktop[, ...]
      the block is only checked: bash reads it (-n), and each vantrel-capture command in it,
      a leading sudo dropped, meets a port that refuses to open: it has then read all its
      options and tried its outputs, so it ends with exit code 1 and the port's refusal,
      never with exit code 2 and a bad argument.

A block that calls a program this machine lacks (a desktop's viewer, sigrok-cli) is skipped,
naming it. Every line of README that starts one of the programs stands in a marked block.

Configured by the environment: VANTREL_DEMO_DIR, the programs on the simulated port (by
default build-demo/demo, where scripts/demo puts them). Run from the source tree's root.
"""

import ast
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

README = "README.md"
MARKER = re.compile(r"^\s*<!-- example: (.+) -->$")
CHECKED_ONLY = re.compile(r"^needs (a real port|sudo|a desktop)\b")
PROGRAMS = ("vantrel-capture", "vantrel-export", "vantrel", "vantrel31")
# A port the simulated library refuses to open, naming the setting.
REFUSING_PORT = {"VANTREL_SIM_BASE": "none"}
REFUSAL = "DLPortIO.so (simulated port): VANTREL_SIM_BASE=none"


def examples(text):
    """Each marked block: (line number of its marker, what the marker says, the block's text)."""
    lines = text.splitlines()
    found = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line)
        if not marker:
            continue
        start = number + 1
        while start < len(lines) and not lines[start].strip():
            start += 1
        indent = len(lines[start]) - len(lines[start].lstrip())
        end = start
        while end < len(lines) and (not lines[end].strip() or len(lines[end]) - len(lines[end].lstrip()) >= indent):
            end += 1
        block = [each[indent:] for each in lines[start:end]]
        found.append((number + 1, marker.group(1), "\n".join(block).strip() + "\n"))
    return found


def commands(block):
    """The block's simple commands as word lists: continuation lines joined, comments dropped,
    split at pipes and lists; a leading sudo and variable assignments dropped."""
    result = []
    for line in block.replace("\\\n", " ").replace("|\n", "| ").splitlines():
        words = shlex.shlex(line, posix=True, punctuation_chars=True)
        words.whitespace_split = True
        current = []
        for word in list(words) + [";"]:
            if word in ("|", "||", "&&", ";", "&"):
                while current and (current[0] == "sudo" or re.fullmatch(r"\w+=.*", current[0])):
                    current.pop(0)
                if current:
                    result.append(current)
                current = []
            else:
                current.append(word)
    return result


def expected_texts(what):
    return [ast.literal_eval(quoted) for quoted in re.findall(r'"(?:[^"\\]|\\.)*"', what)]


class ReadmeExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as file:
            cls.text = file.read()
        cls.demo = os.path.abspath(os.environ.get("VANTREL_DEMO_DIR", os.path.join("build-demo", "demo")))
        if not os.path.exists(os.path.join(cls.demo, "vantrel-capture")):
            raise unittest.SkipTest(f"no vantrel-capture in {cls.demo}: run scripts/demo first")
        cls.environment = dict(os.environ, PATH=cls.demo + os.pathsep + os.environ["PATH"], LC_ALL="C.UTF-8")
        for name in [name for name in cls.environment if name.startswith("VANTREL_SIM_")]:
            del cls.environment[name]

    def scratch(self):
        folder = tempfile.mkdtemp(prefix="vantrel-readme-")
        self.addCleanup(shutil.rmtree, folder)
        return folder

    def missing_programs(self, block):
        return sorted({words[0] for words in commands(block)
                       if shutil.which(words[0], path=self.environment["PATH"]) is None
                       and not words[0].startswith(("./", "/")) and words[0] not in ("cd", "export")})

    def test_there_are_examples_of_each_kind(self):
        kinds = {CHECKED_ONLY.match(what) is not None for _, what, _ in examples(self.text)}
        self.assertEqual(kinds, {True, False})

    def test_every_command_of_the_programs_stands_in_a_marked_block(self):
        marked = set()
        lines = self.text.splitlines()
        for number, _, block in examples(self.text):
            marked.update(range(number, number + len(block.splitlines()) + 2))
        for number, line in enumerate(lines, 1):
            if line.startswith("    ") and re.match(r"\s+(sudo )?(\S*/)?(%s)\b" % "|".join(PROGRAMS), line):
                self.assertIn(number, marked, f"README line {number}, an example without a marker: {line.strip()}")

    def test_each_example_that_runs_runs_and_prints_what_it_says(self):
        for number, what, block in examples(self.text):
            if CHECKED_ONLY.match(what):
                continue
            with self.subTest(f"README line {number}: {what}"):
                self.assertRegex(what, r"^runs\b", "a marker is 'runs, prints ...' or 'needs ...'")
                missing = self.missing_programs(block)
                if missing:
                    self.skipTest(f"this machine lacks {', '.join(missing)}")
                run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block], cwd=self.scratch(),
                                     env=self.environment, capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, f"{block}\n{run.stdout}{run.stderr}")
                for text in expected_texts(what):
                    self.assertIn(text, run.stdout + run.stderr, block)

    def test_each_example_that_needs_more_parses_and_its_captures_read_their_options(self):
        for number, what, block in examples(self.text):
            if not CHECKED_ONLY.match(what):
                continue
            with self.subTest(f"README line {number}: {what}"):
                subprocess.run(["bash", "-n", "-c", block], check=True)
                for words in commands(block):
                    if os.path.basename(words[0]) != "vantrel-capture":
                        continue
                    run = subprocess.run([os.path.join(self.demo, "vantrel-capture"), *words[1:]],
                                         cwd=self.scratch(), env=dict(self.environment, **REFUSING_PORT),
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual((run.returncode, run.stderr.splitlines()[:1]),
                                     (1, [REFUSAL + ": not 0x378, 0x278 or 0x3BC"]), shlex.join(words))


if __name__ == "__main__":
    unittest.main()
