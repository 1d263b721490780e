import os
import pathlib
import select
import subprocess
import termios
import time

import pytest


class PtyProgram:
    """The console probe on a fresh pseudo-terminal. Output processing is off
    on the terminal, so the bytes read are exactly the bytes written."""

    def __init__(self, *args, stdin=None):
        build = os.environ.get("PROJECT_BINARY_DIR", "build/release")
        probe = pathlib.Path(build) / "tests" / "console" / "console_probe"
        self.master, slave = os.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.process = subprocess.Popen([str(probe), *map(str, args)], stdin=slave if stdin is None else stdin, stdout=slave, stderr=slave,
                                        start_new_session=True)
        os.close(slave)
        self.output = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # the terminal is gone with the program
            return None
        self.output += chunk
        return chunk != b""

    def read_until(self, text, timeout=5):
        """Reads until text has been written; returns all output so far."""
        end = time.monotonic() + timeout
        while text not in self.output:
            if time.monotonic() > end or self._read(end - time.monotonic()) is None:
                raise AssertionError(f"no {text!r} in {self.output!r}")
        return self.output

    def settle(self, seconds=0.2):
        """Reads whatever arrives within a short while."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self._read(end - time.monotonic()) is None:
                break
        return self.output

    def send(self, keys):
        os.write(self.master, keys)

    def finish(self, timeout=5):
        """Waits for the program to end; returns all it wrote."""
        end = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < end:
            self._read(0.05)
        while self._read(0.05):
            pass
        if self.process.poll() is None:
            self.process.kill()
            raise AssertionError(f"the probe did not end; it wrote {self.output!r}")
        assert self.process.returncode == 0
        os.close(self.master)
        return self.output


@pytest.fixture
def pty_program():
    programs = []

    def start(*args, stdin=None):
        programs.append(PtyProgram(*args, stdin=stdin))
        return programs[-1]

    yield start
    for program in programs:
        if program.process.poll() is None:
            program.process.kill()
            program.process.wait()
