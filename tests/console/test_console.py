# The console operations, byte for byte through a pseudo-terminal.

import os
import pathlib
import re
import subprocess
import time

import pytest

BELL = b"\x07"


@pytest.mark.parametrize("text, centre, expected", [
    ("x" * 48, 1, b" " * 16 + b"x" * 48 + b"\n"),
    ("", 1, b" " * 40 + b"\n"),
    ("abc", 1, b" " * 38 + b"abc\n"),      # (80 - 3) / 2 rounds down
    ("x" * 80, 1, b"x" * 80 + b"\n"),
    ("plain", 0, b"plain\n"),
    ("", 0, b"\n"),
])
def test_print_line(pty_program, text, centre, expected):
    assert pty_program("line", text, centre).finish() == expected


WORD77 = "w" * 77
WORD90 = "v" * 90


@pytest.mark.parametrize("text, expected", [
    ("one two  three", b"one two three \n"),              # runs of blanks are one separator
    ("one\ntwo", b"one two \n"),                           # a newline does not break the line
    ("", b"\n"),
    ("  \n ", b"\n"),
    # 19 words of 3 letters and a blank fill 76 columns; a 20th would need 79.
    (" ".join(["abc"] * 20), (" ".join(["abc"] * 19) + " \nabc \n").encode()),
    (WORD77, (WORD77 + " \n").encode()),                   # exactly 77 fits
    ("ab " + WORD90 + " cd", ("ab \n" + WORD90 + " \ncd \n").encode()),
    (WORD90, ("\n" + WORD90 + " \n").encode()),            # the lone long word: an empty line first
])
def test_print_wrapped(pty_program, text, expected):
    assert pty_program("wrapped", text).finish() == expected


@pytest.mark.parametrize("flags, expected", [
    (0, b"\033[m"),
    (2, b"\033[m\033[7m"),
    (15, b"\033[m\033[4m\033[7m\033[5m\033[1m"),
])
def test_text_attributes(pty_program, flags, expected):
    assert pty_program("attributes", flags).finish() == expected


@pytest.mark.parametrize("keys, expected", [
    (b"Y", b"y\n=yes\n"),
    (b"n", b"n\n=no\n"),
    (b"x\r?N", BELL * 3 + b"n\n=no\n"),   # other keys, Enter included, ring the bell and wait on
])
def test_ask_yes_no(pty_program, keys, expected):
    probe = pty_program("ask", "Keep? ")
    probe.read_until(b":")
    probe.send(keys)
    assert probe.finish() == b"Keep?  [y/n]:" + expected


def test_ask_yes_no_at_end_of_input_answers_no(pty_program):
    probe = pty_program("ask", "Continue?", stdin=subprocess.DEVNULL)
    assert probe.finish() == b"Continue? [y/n]:n\n=no\n"


def test_wait_for_enter_rings_for_other_keys(pty_program):
    probe = pty_program("enter")
    probe.read_until(b"=raw\n")
    probe.send(b"ab")
    probe.read_until(BELL * 2)
    probe.send(b"\r")
    assert probe.finish() == b"=raw\n" + BELL * 2 + b"=returned\n"


def test_wait_for_enter_returns_at_end_of_input(pty_program):
    assert pty_program("enter", stdin=subprocess.DEVNULL).finish() == b"=raw\n=returned\n"


def test_raw_mode_takes_one_key_without_echo_and_is_restored(pty_program):
    probe = pty_program("raw")
    probe.read_until(b"=raw\n")
    probe.send(b"q")
    probe.read_until(b"\033[?25h")
    probe.send(b"xy\r")
    # The key shows no echo; after leaving, the line is echoed and read whole,
    # Enter coming in as a line feed.
    assert probe.finish() == b"=raw\n=key 113\n\033[?25hxy\n=line xy\n"


def test_dots_once_a_second_and_the_clock_stands_when_stopped(pty_program):
    start = time.monotonic()
    probe = pty_program("dots", 3)
    arrivals = []
    probe.read_until(b"Counting")
    for count in range(1, 4):
        probe.read_until(b"Counting" + b"." * count, timeout=3)
        arrivals.append(time.monotonic() - start)
    output = probe.finish(timeout=6)
    assert output == b"Counting...\n=3\n=3\n"
    gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
    assert all(0.7 < gap < 1.5 for gap in gaps), gaps


def build_version():
    header = pathlib.Path(os.environ.get("PROJECT_BINARY_DIR", "build/release")) / "generated/base/BuildVersion.h"
    return re.search(r'installerVersionText = "([^"]*)"', header.read_text()).group(1).encode()


def test_mode_screen(pty_program, tmp_path):
    screen = b"\033[?25l\033[2J\033[HWelcome to Quorvane Router Software remote installation " + build_version() + \
             b"\nPress Ctrl-Alt-Delete to abort\n"
    probe = pty_program("mode", "remote installation")
    assert probe.finish() == screen
    panel = tmp_path / "lcd"
    panel.write_bytes(b"")
    probe = pty_program("mode", "remote installation", panel)
    assert probe.finish() == screen
    assert panel.read_bytes() == b"netsetup"
