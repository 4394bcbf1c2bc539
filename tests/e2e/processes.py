"""Processes a test starts and ends by their PID when it is done."""

from __future__ import annotations

import signal
import subprocess
import unittest


def start(test: unittest.TestCase, command: list[str], **kwargs) -> subprocess.Popen:
    """Starts `command` with no standard input; at the test's cleanup it gets
    SIGTERM, and SIGKILL if it has not ended 5 s later."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, **kwargs)

    def end() -> None:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5.0)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5.0)
    test.addCleanup(end)
    return proc
