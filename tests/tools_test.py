#!/usr/bin/python3
"""The scripts a user runs: each takes --help (its usage on standard output, exit 0) and refuses
an unknown option (exit 2, nothing built or started); tools/test runs both presets when the first
fails and fails at the end; the benchmarks read the logs' stamps at every hour.

    tools_test.py SOURCE_DIR
"""
import datetime
import importlib.machinery
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = ["tools/demo", "tools/test", "tools/install-deps", "tools/sandbox", "bench/run_bulk_bench.sh",
           "bench/vexcli_connect_time.py", "bench/run_tunnel_bench.py", "tests/install/install_test.py",
           "tests/gateway/smoke_test.py", "tests/gateway/fakegw.py"]


def command(script):
    """The script's argument vector: itself, or through Python where it carries no interpreter line."""
    path = os.path.join(SOURCE, script)
    with open(path, "rb") as f:
        return [path] if f.read(2) == b"#!" else ["/usr/bin/python3", path]


def run(argv, **kw):
    return subprocess.run(argv, cwd=kw.pop("cwd", SOURCE), capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=120, **kw)


class Scripts(unittest.TestCase):
    def test_help_and_unknown_options(self):
        with tempfile.TemporaryDirectory() as work:
            for script in SCRIPTS:
                with self.subTest(script=script):
                    p = run(command(script) + ["--help"], cwd=work)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertIn(os.path.basename(script), p.stdout.replace("\n", " "))
                    p = run(command(script) + ["--no-such-option"], cwd=work)
                    self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                    # Nothing made in the working folder: "--no-such-option" is no build folder.
                    self.assertEqual(os.listdir(work), [])


class TestCommand(unittest.TestCase):
    def test_both_presets_run_and_the_failure_is_reported(self):
        with tempfile.TemporaryDirectory() as work:
            record = os.path.join(work, "calls")
            # cmake and ctest stand-ins: the default preset's build fails, everything else passes.
            for tool, body in (("cmake", 'case "$*" in *"--build --preset default"*) exit 1 ;; esac'), ("ctest", ":")):
                path = os.path.join(work, tool)
                with open(path, "w") as f:
                    f.write('#!/bin/sh\necho "%s $*" >> "%s"\n%s\n' % (tool, record, body))
                os.chmod(path, stat.S_IRWXU)
            env = dict(os.environ, PATH=work + ":" + os.environ["PATH"])
            p = run([os.path.join(SOURCE, "tools/test")], env=env)
            with open(record) as f:
                calls = f.read().splitlines()
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("default: build", p.stderr)
        self.assertNotIn("ctest --preset default", " | ".join(calls))
        for call in ("cmake --preset asan", "ctest --preset asan"):
            self.assertTrue(any(c.startswith(call) for c in calls), calls)


class LogStamps(unittest.TestCase):
    """The benchmarks split their steps by the logs' stamps, whose hour the logger pads with a space."""

    def test_every_hour_of_the_day_is_read(self):
        bench = importlib.machinery.SourceFileLoader(
            "vexcli_connect_time", os.path.join(SOURCE, "bench", "vexcli_connect_time.py")).load_module()
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "tund.log")
            for hour in (0, 9, 10, 23):
                with self.subTest(hour=hour):
                    when = datetime.datetime(2026, 12, 29, hour, 5, 7, 123000)
                    with open(log, "w") as f:
                        # The logger's own prefix: "%04d-%02d-%02d,%2d:%02d:%02d:%03d, %d,%ld,%s, "
                        f.write("2026-12-29,%2d:05:07:123, 3,4242,tund, PPP link is open\n" % hour)
                    self.assertEqual(bench.stamp(log, "PPP link is open"), when.timestamp())
                    self.assertIsNone(bench.stamp(log, "PPP link is open", when.timestamp() + 1))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
