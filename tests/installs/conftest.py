import os
import pathlib
import sys

sys.path.insert(0, os.environ.get("PROJECT_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
