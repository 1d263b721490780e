"""Where the source and the build keep what the Python side runs: the build
is $PROJECT_BINARY_DIR (which CTest sets), else the release build."""

import os
import pathlib

SOURCE = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("PROJECT_BINARY_DIR") or SOURCE / "build" / "release")

INSTALLER = BUILD / "startup" / "installer"
TPK = BUILD / "tools" / "tpk" / "tpk"
MKMEDIA = BUILD / "tools" / "mkmedia" / "mkmedia"
INSTALL_SERVER = BUILD / "tools" / "install-server" / "install-server"
NET_CLIENT = BUILD / "tests" / "network" / "net-client"
RENAMING_SERVER = BUILD / "tests" / "network" / "renaming-server"
