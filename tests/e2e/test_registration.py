"""How the project's CTest helpers register Python tests, seen from CTest's own
summary: a scratch project registers a small module through
cmake/python_tests.cmake and runs it with ctest."""
import os
import shutil
import subprocess
import textwrap
import unittest

import harness

CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CTEST = os.path.join(os.path.dirname(CMAKE), "ctest") if os.path.isabs(CMAKE) else "ctest"
HELPER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                                       "python_tests.cmake"))

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(scratch NONE)
enable_testing()
include(%s)
add_python_tests(PREFIX scratch MODULE test_scratch CLASS Scratch TIMEOUT 60)
"""

# Indented further than a method of this module, so that the registration
# of this module's own methods does not take these for its own.
MODULE = textwrap.dedent('''\
        import unittest


        class Scratch(unittest.TestCase):
            def test_passes(self):
                self.assertEqual(1 + 1, 2)

            def test_skips_itself(self):
                self.skipTest("no user manager here")

            @unittest.skipIf(True, "not on this machine")
            def test_is_skipped_by_its_decorator(self):
                pass
        ''')


class RegistrationTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-registration-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_python_test_that_skips_itself_is_reported_as_skipped(self):
        with open(os.path.join(self.tmp, "CMakeLists.txt"), "w") as project:
            project.write(PROJECT % HELPER)
        with open(os.path.join(self.tmp, "test_scratch.py"), "w") as module:
            module.write(MODULE)
        build = os.path.join(self.tmp, "build")
        configured = subprocess.run([CMAKE, "-S", self.tmp, "-B", build], capture_output=True, text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        run = subprocess.run([CTEST], cwd=build, capture_output=True, text=True, timeout=harness.WAIT,
                             env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        skipped = sorted(line.split(" - ")[1].split()[0] for line in run.stdout.splitlines()
                         if line.endswith("(Skipped)"))
        self.assertEqual(skipped, ["scratch.test_is_skipped_by_its_decorator", "scratch.test_skips_itself"],
                         run.stdout)


if __name__ == "__main__":
    unittest.main()
