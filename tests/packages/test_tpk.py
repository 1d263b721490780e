"""The package tool as people use it: keygen, build, bundle, inspect and
verify, with their exit codes (0 done, 1 failed, 2 bad usage)."""
import json
import os
import pty
import re
import stat
import subprocess
import sys

import pytest

TPK = os.path.join(os.environ["PROJECT_BINARY_DIR"], "tools", "tpk", "tpk")
HERE = os.path.dirname(__file__)


def tpk(*args):
    return subprocess.run([TPK, *map(str, args)], capture_output=True, text=True, timeout=60)


def inspect(path, *extra):
    result = tpk("inspect", "--json", *extra, path)
    return result.returncode, json.loads(result.stdout)


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "tree"
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "motd").write_text("hello\n")
    (root / "bin").mkdir()
    (root / "bin" / "tool").write_bytes(os.urandom(5000))
    os.chmod(root / "bin" / "tool", 0o750)
    os.symlink("motd", root / "etc" / "link")
    return root


def build(tmp_path, tree, name, version="6.40", *extra):
    out = tmp_path / f"{name}.tpk"
    result = tpk("build", "--out", out, "--name", name, "--version", version, *extra, tree)
    assert result.returncode == 0, result.stderr
    return out


def test_build_inspect_and_verify(tmp_path, tree):
    out = build(tmp_path, tree, "routing", "6.41rc1", "--description", "Routing", "--depends", "system>=6.40",
                "--provides", "ospf@-3", "--conflicts", "old>=1.0<=2.0", "--boot")
    code, info = inspect(out)
    assert code == 0
    assert info["verified"] is True
    assert [p["type"] for p in info["parts"]] == [1, 2, 3, 19, 17, 4, 9]
    assert info["parts"][0]["offset"] == 8
    assert info["fileSize"] == os.path.getsize(out) == info["lengthField"] + 8
    package = info["packages"][0]
    assert package["name"] == "routing"
    assert package["version"] == "6.41rc1"
    assert package["versionNumber"] == 0x06296301
    assert package["flags"] == 1
    assert package["description"] == "Routing"
    assert package["dependencies"] == [{"name": "system", "minVersion": "6.40", "maxVersion": "", "flags": 0}]
    assert package["provides"][0]["flags"] == -3
    assert package["conflicts"][0]["maxVersion"] == "2.0"
    # Regular files only, in text order, with their modes; the link is left out.
    assert [(f["name"], f["mode"]) for f in package["files"]] == [("bin/tool", 0o100750), ("etc/motd", 0o100644)]
    assert package["signature"] == "verified"

    assert tpk("verify", out).returncode == 0
    text = tpk("inspect", out)
    assert text.returncode == 0 and "signature    verified" in text.stdout


@pytest.mark.parametrize("text,number", [
    ("6.40.5", 0x06286605), ("6.40", 0x06286600), ("6.41beta3", 0x06296203),
    ("6.41rc1", 0x06296301), ("6.41alpha", 0x06296100), ("255.255alpha255", 0xFFFF61FF),
])
def test_version_texts(tmp_path, tree, text, number):
    _, info = inspect(build(tmp_path, tree, "v", text))
    assert info["packages"][0]["versionNumber"] == number
    assert info["packages"][0]["version"] == text


@pytest.mark.parametrize("args", [
    ["--version", "6"], ["--version", "6.256"], ["--version", "6.40.x"], ["--version", "6.41gamma1"],
    ["--version", "6.40", "--depends", "a>=x"], ["--version", "6.40", "--depends", "a@1"],
    ["--version", "6.40", "--name", "seventeen-letters"], ["--version", "6.40", "--frobnicate"],
])
def test_build_refuses_bad_options(tmp_path, tree, args):
    result = tpk("build", "--out", tmp_path / "x.tpk", "--name", "x", *args, tree)
    assert result.returncode == 2
    assert "usage: tpk build" in result.stderr
    assert not (tmp_path / "x.tpk").exists()


@pytest.mark.parametrize("epoch", ["", "yesterday", "1700000000x", "-1", " 1700000000", "1.5", "4294967296"])
def test_build_and_bundle_refuse_an_unreadable_source_date_epoch(tmp_path, tree, epoch):
    member = build(tmp_path, tree, "m")
    environment = {**os.environ, "SOURCE_DATE_EPOCH": epoch}
    for command in (["build", "--name", "x", "--version", "1.0", tree], ["bundle", "--name", "x", "--version", "1.0", member]):
        out = tmp_path / "x.tpk"
        result = subprocess.run([TPK, command[0], "--out", out, *command[1:]], capture_output=True, text=True, timeout=60,
                                env=environment)
        assert result.returncode == 2, result.stderr
        assert result.stderr == (f"tpk {command[0]}: SOURCE_DATE_EPOCH='{epoch}' is not a number of seconds "
                                 "since 1970 (at most 4294967295)\n")
        assert not out.exists()


def test_source_date_epoch_is_the_build_time(tmp_path, tree):
    for epoch in ["0", "1700000000", "4294967295"]:
        out = tmp_path / f"{epoch}.tpk"
        result = subprocess.run([TPK, "build", "--out", out, "--name", "x", "--version", "1.0", tree], capture_output=True,
                                text=True, timeout=60, env={**os.environ, "SOURCE_DATE_EPOCH": epoch})
        assert result.returncode == 0, result.stderr
        assert inspect(out)[1]["packages"][0]["buildTime"] == int(epoch)


def test_verify_fails_on_tampering_truncation_and_wrong_key(tmp_path, tree):
    out = build(tmp_path, tree, "p")
    data = out.read_bytes()
    cases = {
        "flipped": data[:60] + bytes([data[60] ^ 1]) + data[61:],
        "truncated": data[:-1],
        "lying length": data[:4] + (len(data) - 9).to_bytes(4, "little") + data[8:],
        "empty": b"",
    }
    for name, content in cases.items():
        bad = tmp_path / f"{name}.tpk"
        bad.write_bytes(content)
        result = tpk("verify", bad)
        assert result.returncode == 1, name
        assert "FAILED" in result.stdout, name
    # One bad file among good ones fails the whole run.
    assert tpk("verify", out, tmp_path / "flipped.tpk").returncode == 1

    assert tpk("keygen", "--out", tmp_path / "other").returncode == 0
    assert tpk("verify", "--pubkey", tmp_path / "other.pub", out).returncode == 1
    assert tpk("verify", "--pubkey", tmp_path / "missing.pub", out).returncode == 1


def test_inspect_fails_whatever_verify_fails(tmp_path, tree):
    good = build(tmp_path, tree, "p")
    data = good.read_bytes()
    signature = inspect(good)[1]["parts"][-1]["offset"]
    cases = {
        "flipped": data[:60] + bytes([data[60] ^ 1]) + data[61:],
        "truncated": data[:-1],
        "unsigned": (signature - 8).to_bytes(4, "little").join([data[:4], data[8:signature]]),
        "not a package": b"hello\n" * 10,
    }
    for name, content in cases.items():
        bad = tmp_path / f"{name}.tpk"
        bad.write_bytes(content)
        verdict = tpk("verify", bad).stdout
        reason = verdict.removeprefix(f"{bad}: FAILED: ").strip()
        assert reason != verdict.strip(), (name, verdict)
        text = tpk("inspect", bad)
        assert text.returncode == 1, name
        # The last line says why, in the words of tpk verify.
        assert text.stdout.splitlines()[-1] == f"FAILED: {reason}", (name, text.stdout)
        code, info = inspect(bad)
        assert code == 1 and info["verified"] is False, name


def test_messages_name_the_cause(tmp_path, tree):
    good = build(tmp_path, tree, "p")
    short = tmp_path / "short.tpk"
    short.write_bytes(good.read_bytes()[:-1])
    missing = tmp_path / "missing.tpk"
    target = tmp_path / "target"
    cases = [
        (["verify", missing], "stdout", f"{missing}: FAILED: cannot open: No such file or directory"),
        (["verify", tmp_path], "stdout", f"{tmp_path}: FAILED: cannot open: Is a directory"),
        (["inspect", missing], "stderr", f"tpk inspect: cannot open {missing}: No such file or directory"),
        (["install", "--target", target, missing], "stderr", f"tpk install: cannot open {missing}: No such file or directory"),
        (["install", "--target", target, short], "stderr",
         f"tpk install: {short} is not a readable package file: the header's length does not match the file size"),
    ]
    for command, stream, line in cases:
        result = tpk(*command)
        assert result.returncode == 1, command
        assert line in getattr(result, stream).splitlines(), (command, result.stdout, result.stderr)


def noise_tree(root, sizes):
    root.mkdir()
    for number, size in enumerate(sizes):
        (root / f"f{number}").write_bytes(os.urandom(size))
    return root


def test_build_ends_with_a_summary(tmp_path):
    source = noise_tree(tmp_path / "tree", [3 << 20, 1000, 0])
    out = tmp_path / "big.tpk"
    result = tpk("build", "--out", out, "--name", "big", "--version", "1.0", source)
    assert result.returncode == 0, result.stderr
    # Not a terminal: no progress line, only the summary.
    compressed = f"{os.path.getsize(out) / (1 << 20):.1f} MiB"
    assert result.stdout == f"{out}: 3 files, 3.0 MiB, compressed to {compressed}\n"

    one = noise_tree(tmp_path / "one", [700])
    result = tpk("build", "--out", tmp_path / "one.tpk", "--name", "one", "--version", "1.0", one)
    assert re.fullmatch(r".*/one\.tpk: 1 file, 700 bytes, compressed to \d+ bytes\n", result.stdout), result.stdout
    # A failed build says no summary.
    failed = tpk("build", "--out", tmp_path / "nowhere" / "x.tpk", "--name", "x", "--version", "1.0", one)
    assert failed.returncode == 1 and failed.stdout == "" and "No such file or directory" in failed.stderr


@pytest.mark.parametrize("links,last", [
    (1, None), (5, None),
    (6, "tpk: warning: 1 more entry is not a regular file; left out"),
    (2000, "tpk: warning: 1995 more entries are not regular files; left out"),
])
def test_build_names_the_first_entries_it_leaves_out_and_counts_the_rest(tmp_path, links, last):
    source = noise_tree(tmp_path / "tree", [10, 20])
    (source / "deep" / "er").mkdir(parents=True)
    for number in range(links - 1):
        os.symlink("f0", source / "deep" / "er" / f"l{number:04}")
    os.mkfifo(source / "fifo")
    out = tmp_path / "x.tpk"
    result = tpk("build", "--out", out, "--name", "x", "--version", "1.0", source)
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    named = [line for line in lines if re.fullmatch(rf"tpk: warning: {source}/\S+ is not a regular file; left out", line)]
    assert len(named) == min(links, 5) and lines[:len(named)] == named, lines[:8]
    assert lines[len(named):] == ([last] if last else [])
    assert re.fullmatch(r".*/x\.tpk: 2 files, 30 bytes, compressed to \d+ bytes\n", result.stdout), result.stdout
    assert [f["name"] for f in inspect(out)[1]["packages"][0]["files"]] == ["f0", "f1"]


def test_build_redraws_its_progress_on_a_terminal(tmp_path):
    source = noise_tree(tmp_path / "tree", [1 << 20] * 8 + [10] * 20)
    out = tmp_path / "big.tpk"
    leader, follower = pty.openpty()
    process = subprocess.Popen([TPK, "build", "--out", out, "--name", "big", "--version", "1.0", source],
                               stdout=follower, stderr=subprocess.PIPE)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    assert process.wait(timeout=60) == 0, process.stderr.read()
    text = shown.decode()
    draws = re.findall(r"\r\x1b\[KPacking [^:]+: (\d+)% \((\d+) of 28 files, [^)]+ of 8\.0 MiB\)", text)
    percents = [int(percent) for percent, _ in draws]
    # Redrawn in place, once per percent, up to the whole.
    assert percents[0] == 0 and percents[-1] == 100 and len(percents) > 5, text
    # (100% may come twice: the last file's count changes after its bytes.)
    assert percents == sorted(percents) and len(percents) - len(set(percents)) <= 1, percents
    assert int(draws[-1][1]) == 28
    assert "\n" not in text.rpartition("\r\x1b[K")[0]
    assert text.rpartition("\r\x1b[K")[2].startswith(f"{out}: 28 files, 8.0 MiB, compressed to ")


def test_keygen_and_signing_with_own_key(tmp_path, tree):
    key = tmp_path / "release"
    assert tpk("keygen", "--out", key).returncode == 0
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600
    assert os.path.getsize(key) == 32 and os.path.getsize(f"{key}.pub") == 32
    # An existing key is never overwritten.
    before = key.read_bytes()
    assert tpk("keygen", "--out", key).returncode == 1
    assert key.read_bytes() == before

    out = build(tmp_path, tree, "mine", "1.0", "--key", key)
    assert tpk("verify", "--pubkey", f"{key}.pub", out).returncode == 0
    # The build's own key does not accept it.
    assert tpk("verify", out).returncode == 1
    assert inspect(out, "--pubkey", f"{key}.pub")[1]["verified"] is True


def test_bundles(tmp_path, tree):
    a = build(tmp_path, tree, "a", "1.0")
    b = build(tmp_path, tree, "b", "2.0", "--payload", tree / "etc" / "motd")
    bundle = tmp_path / "bundle.tpk"
    result = tpk("bundle", "--out", bundle, "--name", "both", "--version", "3.0", "--disabled-member", "b", a, b)
    assert result.returncode == 0, result.stderr
    code, info = inspect(bundle)
    assert code == 0 and info["verified"] is True
    assert [p["type"] for p in info["parts"]][:3] == [18, 21, 20]
    names = [(p["name"], p["bundle"], p["signature"]) for p in info["packages"]]
    assert names == [("both", True, "none"), ("a", False, "verified"), ("b", False, "verified")]
    assert info["packages"][0]["disabledMembers"][0]["name"] == "b"
    assert info["packages"][2]["payload"] is True
    assert tpk("verify", bundle).returncode == 0

    # A tampered bundle member fails the bundle; a tampered member is not taken in.
    data = bytearray(bundle.read_bytes())
    data[info["parts"][-2]["offset"] + 10] ^= 1
    broken = tmp_path / "broken.tpk"
    broken.write_bytes(bytes(data))
    assert tpk("verify", broken).returncode == 1
    bad_member = tmp_path / "bad.tpk"
    member = bytearray(a.read_bytes())
    member[20] ^= 1
    bad_member.write_bytes(bytes(member))
    assert tpk("bundle", "--out", tmp_path / "x.tpk", "--name", "x", "--version", "1.0", bad_member).returncode == 1
    assert tpk("bundle", "--out", tmp_path / "x.tpk", "--name", "x", "--version", "1.0", bundle).returncode == 1
    assert tpk("bundle", "--out", tmp_path / "x.tpk", "--name", "x", "--version", "1.0",
               "--disabled-member", "zzz", a).returncode == 2
    assert tpk("bundle", "--out", tmp_path / "x.tpk", "--name", "x", "--version", "1.0").returncode == 2

    plain = tmp_path / "plain.tpk"
    assert tpk("bundle", "--out", plain, "--name", "p", "--version", "1.0", "--no-payload", a).returncode == 0
    assert inspect(plain)[1]["packages"][0]["payload"] is False


def test_inspect_reads_a_package_made_without_tpk(tmp_path):
    path = tmp_path / "py.tpk"
    subprocess.run([sys.executable, os.path.join(HERE, "python_package.py"), path], check=True, capture_output=True)
    code, info = inspect(path)
    assert code == 1
    package = info["packages"][0]
    assert (package["name"], package["version"], package["architecture"]) == ("pyfixture", "6.41beta12", "x86_64")
    assert [p["type"] for p in info["parts"]] == [1, 24, 16, 2, 23, 3, 19, 17, 7, 4, 9]
    assert info["parts"][8]["name"] == "unknown"
    assert [f["name"] for f in package["files"] if f["written"]] == ["/etc/motd", "bin/tool"]
    # Its signature block holds only the digest, so it cannot verify.
    assert package["signature"] == "failed"
    assert tpk("verify", path).returncode == 1


def test_usage(tmp_path):
    assert tpk().returncode == 2
    assert tpk("--help").returncode == 0
    for command in ["keygen", "build", "bundle", "inspect", "verify"]:
        result = tpk(command, "--help")
        assert result.returncode == 0 and result.stdout.startswith(f"usage: tpk {command}")
    assert tpk("nonsense").returncode == 2
    assert tpk("inspect", tmp_path / "missing.tpk").returncode == 1


def test_manifest_gives_the_metadata(tmp_path, tree):
    manifest = tmp_path / "manifest"
    manifest.write_text("# routing package\nname routing\nversion 6.40\ndescription Routing suite\n"
                        "depends system>=6.40\ndepends ppp\nboot\n\n")
    out = tmp_path / "m.tpk"
    result = tpk("build", "--manifest", manifest, "--out", out, "--version", "6.41beta1", "--depends", "dhcp", tree)
    assert result.returncode == 0, result.stderr
    package = inspect(out)[1]["packages"][0]
    assert (package["name"], package["version"], package["description"]) == ("routing", "6.41beta1", "Routing suite")
    assert [d["name"] for d in package["dependencies"]] == ["system", "ppp", "dhcp"]
    assert package["flags"] == 1

    for bad in ["frobnicate yes\n", "boot now\n", "name\n"]:
        manifest.write_text(bad)
        result = tpk("build", "--manifest", manifest, "--out", out, tree)
        assert result.returncode == 2 and "manifest" in result.stderr, bad


# Keys a verifier must never be given: with one, signatures can be made
# without any private key. (x = 2 and x = -1 lie on the twist; 0, 1 and the
# two x of order 8 are the points of small order.)
UNUSABLE_KEYS = {
    "x = 2, off the curve": ((2).to_bytes(32, "little"), "is not a point of the curve"),
    "x = -1, off the curve": ((2**255 - 20).to_bytes(32, "little"), "is not a point of the curve"),
    "order 2": (bytes(32), "is a point of small order"),
    "order 4": ((1).to_bytes(32, "little"), "is a point of small order"),
    "order 8": (bytes.fromhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
                "is a point of small order"),
}


def test_public_key_options_refuse_unusable_keys(tmp_path, tree):
    out = build(tmp_path, tree, "pkg", "1.0")
    for what, (key, reason) in UNUSABLE_KEYS.items():
        pub = tmp_path / "bad.pub"
        pub.write_bytes(key)
        for command in (["verify", "--pubkey", pub, out], ["inspect", "--pubkey", pub, out],
                        ["bundle", "--pubkey", pub, "--out", tmp_path / "b.tpk", "--name", "b", "--version", "1.0", out]):
            result = tpk(*command)
            assert result.returncode == 1, (what, command[0])
            assert f"tpk: {pub} holds no usable public key: it {reason}" in result.stderr, (what, result.stderr)


def configure(tmp_path, key):
    return subprocess.run(["cmake", "-S", os.environ["PROJECT_SOURCE_DIR"], "-B", tmp_path / "configured", "-G", "Ninja",
                           "-DBUILD_TESTS=OFF", "-DBUILD_BENCHMARKS=OFF", f"-DPACKAGE_PUBLIC_KEY={key}"],
                          capture_output=True, text=True, timeout=300)


def test_build_refuses_an_unusable_package_public_key(tmp_path):
    for what in ("x = 2, off the curve", "order 8"):
        key, reason = UNUSABLE_KEYS[what]
        pub = tmp_path / "bad.pub"
        pub.write_bytes(key)
        result = configure(tmp_path, pub)
        assert result.returncode != 0, what
        assert f"PACKAGE_PUBLIC_KEY {pub} is no usable public key: it {reason}" in " ".join(result.stderr.split()), result.stderr
    assert tpk("keygen", "--out", tmp_path / "release").returncode == 0
    result = configure(tmp_path, f"{tmp_path}/release.pub")
    assert result.returncode == 0, result.stderr
    # Without a key the development key is made, and announced, by the
    # build when it makes it: configuring says nothing of it, every time.
    for _ in range(2):
        result = configure(tmp_path, "")
        assert result.returncode == 0, result.stderr
        assert "development" not in (result.stdout + result.stderr).lower()
