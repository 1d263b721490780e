# Every include of the installer's libraries follows the dependency lists of
# the build: a folder includes only its own headers and those of the
# libraries it depends on, directly or through others.

import os
import pathlib
import re

ROOT = pathlib.Path(os.environ.get("PROJECT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
LIBRARY = re.compile(r"installer_library\((\w+)(?:\s+DEPENDS([^)]*))?\)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/', re.MULTILINE)


def library_graph():
    graph = {}
    for cmake in ROOT.glob("*/CMakeLists.txt"):
        for name, depends in LIBRARY.findall(cmake.read_text()):
            graph[name] = {word for word in (depends or "").split() if "::" not in word}
    return graph


def reachable(graph, name):
    seen, todo = set(), [name]
    while todo:
        for dependency in graph.get(todo.pop(), ()):
            if dependency not in seen:
                seen.add(dependency)
                todo.append(dependency)
    return seen


def upward_includes(graph):
    found = []
    for name in graph:
        allowed = reachable(graph, name) | {name}
        # main.cpp is the executable's, which links every library.
        for source in sorted(path for path in (ROOT / name).glob("*.[ch]*") if path.name != "main.cpp"):
            for folder in INCLUDE.findall(source.read_text(errors="replace")):
                if folder in graph and folder not in allowed:
                    found.append(f"{source.relative_to(ROOT)} includes {folder}/")
    return found


def test_the_graph_is_the_installers():
    graph = library_graph()
    assert {"base", "packages", "console", "disk", "drivers", "network", "flows", "startup"} <= set(graph)
    assert reachable(graph, "base") == set()


def test_no_folder_includes_above_its_dependencies():
    assert upward_includes(library_graph()) == []


def test_an_upward_include_is_found(tmp_path, monkeypatch):
    # The check itself, on a tree whose lowest library includes a higher one.
    (tmp_path / "base").mkdir()
    (tmp_path / "disk").mkdir()
    (tmp_path / "base" / "CMakeLists.txt").write_text("installer_library(base)\n")
    (tmp_path / "disk" / "CMakeLists.txt").write_text("installer_library(disk DEPENDS base ZLIB::ZLIB)\n")
    (tmp_path / "base" / "Low.h").write_text('#include "base/Other.h"\n#include "disk/High.h"\n')
    (tmp_path / "disk" / "High.h").write_text('#include "base/Low.h"\n#include <vector>\n')
    monkeypatch.setattr(__import__(__name__), "ROOT", tmp_path)
    assert upward_includes(library_graph()) == ["base/Low.h includes disk/"]
