# Every include follows the dependency lists of the build, and every
# dependency is used: a folder (an installer library, a room of one such as
# packages/format, or a host tool's folder with its targets) includes only
# its own headers and those of what it links, directly or through others,
# and it links nothing it never includes. No folder needs itself through
# others, so two rooms never lean on each other both ways.

import os
import pathlib
import re

ROOT = pathlib.Path(os.environ.get("PROJECT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
LIBRARY = re.compile(r"installer_library\((\w+)(?:\s+DEPENDS([^)]*))?\)")
TARGET = re.compile(r"add_(?:library|executable)\(([\w-]+)")
LINKS = re.compile(r"target_link_libraries\(([\w-]+)([^)]*)\)")
LINK_SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([\w-]+(?:/[\w-]+)*)/[^/"]+"', re.MULTILINE)


def folder_graph():
    """Each folder with the folders it links directly."""
    owner, links = {}, {}
    for cmake in [*ROOT.glob("*/CMakeLists.txt"), *ROOT.glob("*/*/CMakeLists.txt")]:
        folder = str(cmake.parent.relative_to(ROOT))
        for name, depends in LIBRARY.findall(cmake.read_text()):
            owner[name] = folder
            links.setdefault(folder, set()).update(depends.split())
    for cmake in ROOT.glob("tools/*/CMakeLists.txt"):
        folder = str(cmake.parent.relative_to(ROOT))
        text = cmake.read_text()
        links.setdefault(folder, set())
        for name in TARGET.findall(text):
            owner[name] = folder
        for name, words in LINKS.findall(text):
            links[folder].update(word for word in words.split() if word not in LINK_SCOPES)
    # Names from outside the project (zlib, libsodium) drop out here.
    return {folder: {owner[name] for name in names if name in owner} - {folder}
            for folder, names in links.items()}


def reachable(graph, name):
    seen, todo = set(), [name]
    while todo:
        for dependency in graph.get(todo.pop(), ()):
            if dependency not in seen:
                seen.add(dependency)
                todo.append(dependency)
    return seen


def included_folders(folder):
    """Each source of the folder with the folders it includes from."""
    # main.cpp of an installer library is the executable's, which links every library.
    installer = not folder.startswith("tools/")
    for source in sorted((ROOT / folder).glob("*.[ch]*")):
        if not (installer and source.name == "main.cpp"):
            yield source, set(INCLUDE.findall(source.read_text(errors="replace")))


def upward_includes(graph):
    found = []
    for name in graph:
        allowed = reachable(graph, name) | {name}
        for source, folders in included_folders(name):
            for folder in sorted(folders):
                if folder in graph and folder not in allowed:
                    found.append(f"{source.relative_to(ROOT)} includes {folder}/")
    return found


def unused_links(graph):
    found = []
    for name in graph:
        used = set().union(*(folders for _, folders in included_folders(name)))
        found += [f"{name} links {dependency} and includes none of it"
                  for dependency in sorted(graph[name] - used)]
    return found


def circular_needs(graph):
    """The folders that need themselves through others."""
    return sorted(name for name in graph if name in reachable(graph, name))


def test_the_graph_is_the_installers_and_the_tools():
    graph = folder_graph()
    assert {"base", "console", "disk", "drivers", "network", "flows", "startup"} <= set(graph)
    assert {f"packages/{room}" for room in ("format", "signature", "transaction", "database", "plan", "child")} <= set(graph)
    assert {"tools/common", "tools/tpk", "tools/mkmedia", "tools/install-server"} <= set(graph)
    assert reachable(graph, "base") == set()


def test_no_folder_includes_above_its_dependencies():
    assert upward_includes(folder_graph()) == []


def test_no_folder_links_what_it_does_not_use():
    assert unused_links(folder_graph()) == []


def test_no_folder_needs_itself_through_others():
    assert circular_needs(folder_graph()) == []


def test_the_server_stays_off_the_installers_upper_floors():
    # It checks packages; it never installs them.
    installing = {"flows", "disk", "console", "startup", "tools/tpk",
                  "packages/transaction", "packages/database", "packages/plan", "packages/child"}
    assert not installing & reachable(folder_graph(), "tools/install-server")


def test_an_upward_include_an_unused_link_and_a_circle_are_found(tmp_path, monkeypatch):
    # The checks themselves, on a tree whose lowest library includes a higher
    # one, whose tool links a library it never includes, and whose library
    # and its room need each other.
    files = {
        "base/CMakeLists.txt": "installer_library(base)\n",
        "disk/CMakeLists.txt": "installer_library(disk DEPENDS base disk_parts ZLIB::ZLIB)\n",
        "base/Low.h": '#include "base/Other.h"\n#include "disk/High.h"\n',
        "disk/High.h": '#include "base/Low.h"\n#include "disk/parts/Part.h"\n#include <vector>\n',
        "disk/parts/CMakeLists.txt": "installer_library(disk_parts DEPENDS disk)\n",
        "disk/parts/Part.h": '#include "disk/High.h"\n',
        "tools/CMakeLists.txt": "add_child_folders()\n",
        "tools/mk/CMakeLists.txt": "add_executable(mk main.cpp)\ntarget_link_libraries(mk PRIVATE disk base sodium)\n",
        "tools/mk/main.cpp": '#include "base/Low.h"\n#include "tools/mk/Tool.h"\n',
        "tools/mk/Tool.h": '#include "flows/Nowhere.h"\n',
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    monkeypatch.setattr(__import__(__name__), "ROOT", tmp_path)
    graph = folder_graph()
    assert graph == {"base": set(), "disk": {"base", "disk/parts"}, "disk/parts": {"disk"},
                     "tools/mk": {"base", "disk"}}
    assert upward_includes(graph) == ["base/Low.h includes disk/"]
    assert unused_links(graph) == ["tools/mk links disk and includes none of it"]
    assert circular_needs(graph) == ["disk", "disk/parts"]
