# The package menu driven by keys through a pseudo-terminal, its screen
# rendered by a terminal emulator.

import re
import subprocess

import pyte
import pytest

UP, DOWN, RIGHT, LEFT = b"\033[A", b"\033[B", b"\033[C", b"\033[D"
FIRST_ROW = 7


def run_menu(pty_program, tmp_path, packages, keys):
    """Runs the menu on packages (name, [dependencies], description), sends
    keys once it is drawn, and returns (screen, result line)."""
    listing = tmp_path / "packages"
    listing.write_text("".join(f"{name}|{','.join(deps)}|{text}\n" for name, deps, text in packages))
    probe = pty_program("menu", listing)
    probe.read_until(b"):")
    probe.send(keys)
    output = probe.finish()
    screen = pyte.Screen(80, 30)
    # The console turns line feeds into carriage return and line feed.
    pyte.ByteStream(screen).feed(output.replace(b"\n", b"\r\n"))
    ending = re.search(rb"\033\[25;0H\033\[\?25h=(.*)\n$", output)
    assert ending, output[-200:]
    return screen, ending.group(1).decode()


def entry_at(screen, index, rows):
    """The text of entry index as shown: 26 columns from its place."""
    row = FIRST_ROW - 1 + index % rows
    x = max(26 * (index // rows) - 1, 0)
    return screen.display[row][x:x + 26]


def current_entry(screen):
    """(row, column) of the first reverse-video cell among the entries: the
    column after the entry's leading blank."""
    for y in range(FIRST_ROW - 1, 20):
        for x in range(80):
            if screen.buffer[y][x].reverse:
                return y + 1, x
    return None


SEVEN = [("system", [], "The base system."), ("alpha", [], "a"), ("beta", [], "b"), ("gamma", [], "c"),
         ("delta", [], "d"), ("eps", [], "e"), ("zeta", [], "z")]


def test_layout_of_seven_packages_and_the_right_arrow(pty_program, tmp_path):
    # Four steps down to entry 4, where right finds no entry; up twice to
    # entry 2, from where right goes to entry 5.
    screen, result = run_menu(pty_program, tmp_path, SEVEN, b"nnnn" + RIGHT + b"pp" + RIGHT + b"q")
    assert result == "cancel system"
    assert screen.display[0] == " " * 16 + "Welcome to Quorvane Router Software installation" + " " * 16
    assert screen.buffer[0][16].bold and not screen.buffer[2][0].bold
    assert screen.display[2].startswith("Move around menu using 'p' and 'n' or arrow keys,")
    rows = 3
    assert entry_at(screen, 0, rows).startswith("  [X] system ")
    for index, (name, _, _) in enumerate(SEVEN[1:], start=1):
        assert entry_at(screen, index, rows).startswith(f"  [ ] {name} "), index
    assert screen.display[FIRST_ROW - 1 + 3] .strip() == ""   # no fourth row
    assert current_entry(screen) == (FIRST_ROW + 2, 26)   # entry 5: row 9, column 26 (after its blank)
    assert screen.display[20].startswith("eps (depends on nothing):")
    assert screen.display[21].startswith("e ")


def test_up_and_down_stop_at_the_ends(pty_program, tmp_path):
    screen, _ = run_menu(pty_program, tmp_path, SEVEN, b"p" + UP + b"n" * 9 + DOWN + b"q")
    assert current_entry(screen) == (FIRST_ROW, 52)   # entry 6, the last
    screen, _ = run_menu(pty_program, tmp_path, SEVEN, b"nn" + UP + UP + UP + b"q")
    assert current_entry(screen) == (FIRST_ROW, 1)


def test_one_package_arrows_go_nowhere(pty_program, tmp_path):
    screen, result = run_menu(pty_program, tmp_path, [("system", [], "Only.")], RIGHT + LEFT + b"i")
    assert result == "install system"
    assert current_entry(screen) == (FIRST_ROW, 1)
    assert screen.display[20].startswith("system (depends on nothing):")


DEPENDING = [("system", [], "base"), ("A", ["B"], "needs B"), ("B", ["C", "missing"], "needs C"),
             ("C", [], "leaf"), ("D", [], "alone")]


@pytest.mark.parametrize("keys, selected", [
    (b" ", "system"),                  # system stays selected
    (b"n ", "system A B C"),           # A pulls in B, B pulls in C; a missing name is skipped
    (b"n nn ", "system A"),            # deselecting C drops B (needs C), not A (needs only B)
    (b"a", "system A B C D"),
    (b"am", "system"),
    (b"AM", "system"),                 # capitals are the same keys
])
def test_toggle_and_selection_keys(pty_program, tmp_path, keys, selected):
    screen, result = run_menu(pty_program, tmp_path, DEPENDING, keys + b"i")
    assert result == f"install {selected}"
    rows = 2
    for index, (name, _, _) in enumerate(DEPENDING):
        mark = "X" if name in selected.split() else " "
        assert entry_at(screen, index, rows).startswith(f"  [{mark}] {name} "), index


def test_the_menu_opens_with_only_system_selected_and_shows_dependencies(pty_program, tmp_path):
    screen, result = run_menu(pty_program, tmp_path, DEPENDING, b"nn\033[Zi")
    assert result == "install system"
    assert screen.display[20].startswith("B (depends on C, missing):")
    assert screen.display[21].startswith("needs C ")


@pytest.mark.parametrize("keys, result", [
    (b"\033x\033[Bi", "install system"),   # ESC x is the key x: ignored
    (b"\033q", "cancel system"),           # ESC q is q
    (b"\033\033i", "install system"),
])
def test_escape_handling(pty_program, tmp_path, keys, result):
    assert run_menu(pty_program, tmp_path, DEPENDING, keys)[1] == result


def test_long_lists_and_long_names_stay_out_of_the_description_area(pty_program, tmp_path):
    packages = [("system", [], "base")] + [(f"package-with-a-long-name-{i:02}", [], f"text {i}") for i in range(1, 50)]
    screen, result = run_menu(pty_program, tmp_path, packages, b"q")
    assert result == "cancel system"
    # Three columns of 14 rows; names cut at 19 characters.
    assert entry_at(screen, 14, 14) == "  [ ] package-with-a-long "
    assert entry_at(screen, 41, 14) == "  [ ] package-with-a-long "
    assert screen.display[20].startswith("system (depends on nothing):")
    assert screen.display[19].strip() != "" and screen.display[20 + 2].strip() == ""

    # The cursor moving past entry 41 turns to the page holding it.
    screen, result = run_menu(pty_program, tmp_path, packages, b"n" * 45 + b" i")
    assert result == "install system package-with-a-long-name-45"
    assert entry_at(screen, 3, 14) == "  [X] package-with-a-long "   # entry 45 is the fourth of page two
    assert current_entry(screen) == (FIRST_ROW + 3, 1)
    assert screen.display[FIRST_ROW - 1 + 8].strip() == ""         # page two holds 8 entries
    assert screen.display[20].startswith("package-with-a-long-name-45 (depends on nothing):")
    # Right from the last column of page one lands on page two.
    screen, _ = run_menu(pty_program, tmp_path, packages, b"n" * 30 + RIGHT + b"q")
    assert current_entry(screen) == (FIRST_ROW + 2, 1)            # entry 44


def test_end_of_input_cancels(pty_program, tmp_path):
    listing = tmp_path / "packages"
    listing.write_text("system||base\n")
    output = pty_program("menu", listing, stdin=subprocess.DEVNULL).finish()
    assert output.endswith(b"\033[25;0H\033[?25h=cancel system\n")
