"""The verdict of scripts/test: what CI reads from its last line, and the
exit status, for stages that pass, fail tests or fail to build."""

import os
import pathlib
import subprocess
import textwrap

import pytest

SOURCE = pathlib.Path(os.environ.get("PROJECT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
VERDICT = SOURCE / "scripts" / "verdict.bash"


def bash(script, cwd=None):
    return subprocess.run(["bash", "-euo", "pipefail", "-c", f"source {VERDICT}\n{script}"],
                          capture_output=True, text=True, cwd=cwd)


@pytest.mark.parametrize("stages, status, last_line, failed_stages", [
    (["fuzz 1 0 25", "release 200 0 600", "debug 150 0 400"], 0, "351 passed, 0 failed", []),
    (["fuzz 1 0 25", "release 198 2 600", "debug 150 0 400"], 1, "349 passed, 2 failed", ["release"]),
    (["fuzz 0 0 3 'build failed'", "release 200 0 600", "debug 0 0 9 'build failed'"], 1,
     "200 passed, 2 failed", ["fuzz", "debug"]),
    (["fuzz 1 0 25", "release 0 0 5 'ctest exited with status 8'", "debug 150 0 400"], 1,
     "151 passed, 1 failed", ["release"]),
])
def test_verdict_block(stages, status, last_line, failed_stages):
    result = bash("\n".join(f"stage_result {stage}" for stage in stages) + "\nprint_verdict")
    assert result.returncode == status, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == last_line
    rows = lines[lines.index("== verdict") + 1:-1]
    assert [row.split()[0] for row in rows] == ["fuzz", "release", "debug", "overall"]
    assert [row.split()[0] for row in rows if row.split()[1] == "FAIL"] == \
        (failed_stages + ["overall"] if failed_stages else [])


def test_stage_row_shows_tests_run_and_time():
    result = bash("stage_result release 198 2 754\nprint_verdict || true")
    row = next(line for line in result.stdout.splitlines() if line.split()[:1] == ["release"])
    assert row.split() == ["release", "FAIL", "200", "run", "12m34s", "2", "failed"]


def test_counts_read_from_real_ctest(tmp_path):
    (tmp_path / "CMakeLists.txt").write_text(textwrap.dedent("""\
        cmake_minimum_required(VERSION 3.25)
        project(counts NONE)
        enable_testing()
        add_test(NAME good COMMAND true)
        add_test(NAME also_good COMMAND true)
        add_test(NAME bad COMMAND false)
        """))
    subprocess.run(["cmake", "-S", tmp_path, "-B", tmp_path / "build"], check=True, capture_output=True)
    ctest = subprocess.run(["ctest", "--test-dir", tmp_path / "build"], capture_output=True, text=True)
    assert ctest.returncode != 0
    (tmp_path / "ctest.log").write_text(ctest.stdout)
    assert bash(f"ctest_counts {tmp_path / 'ctest.log'}").stdout.split() == ["2", "1"]

    empty = subprocess.run(["ctest", "--test-dir", tmp_path / "none"], capture_output=True, text=True)
    (tmp_path / "empty.log").write_text(empty.stdout + empty.stderr)
    assert bash(f"ctest_counts {tmp_path / 'empty.log'}").stdout.split() == ["0", "0"]
