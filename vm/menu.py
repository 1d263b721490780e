"""The installer's package menu and the two questions after it, answered on
a machine's console: what the VM tests, the demo and the benchmarks press."""

# The menu has drawn its entries and the first one's description.
MENU = "system (depends on nothing):"


def answer_menu(machine, keys, keep="n", go="y", menu_timeout=120):
    """Presses keys in the package menu, then answers the keep question and
    "Continue?"."""
    machine.expect(MENU, timeout=menu_timeout)
    machine.send(keys)
    machine.expect("Do you want to keep old configuration?  [y/n]:", timeout=30)
    machine.send(keep)
    machine.expect("Continue?", timeout=30)
    machine.send(go)
