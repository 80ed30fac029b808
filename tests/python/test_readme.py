"""The README's Python examples run as written, and its install commands give an importable package."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import SOURCE


def readme_examples():
    text = (SOURCE / "README.md").read_text()
    return re.findall(r"<!-- python example -->\n```python\n(.*?)```", text, re.S)


def test_readme_python_examples_run_as_written(tmp_path, monkeypatch):
    pytest.importorskip("matplotlib").use("Agg")
    examples = readme_examples()
    assert len(examples) == 2
    # From the top of a copy of the repository: the run writes into its example directory.
    shutil.copytree(SOURCE / "examples" / "ethyl_butanoate", tmp_path / "examples" / "ethyl_butanoate")
    monkeypatch.chdir(tmp_path)
    for code in examples:
        exec(compile(code, "README.md", "exec"), {})
    for picture in ("ethyl.png", "ethyl_butanoate.png"):
        assert (tmp_path / picture).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert (tmp_path / "examples" / "ethyl_butanoate" / "quib.dat").exists()


def test_install_into_a_virtual_environment(tmp_path):
    build = os.environ.get("QUIB_BUILD_DIR")
    cmake = shutil.which("cmake")
    if not build or not cmake:
        pytest.skip("QUIB_BUILD_DIR (set by ctest) or cmake missing")
    venv = tmp_path / "env"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", "--system-site-packages", str(venv)],
                   check=True)
    subprocess.run([cmake, "--install", build, "--prefix", str(venv)], check=True, capture_output=True)
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    found = subprocess.run([str(venv / "bin" / "python3"), "-c",
                            "import quib; print(quib.__file__); print(len(quib.lines(quib.SpinSystem([1.0]), 400)))"],
                           check=True, capture_output=True, text=True, env=environment, cwd=tmp_path)
    where, count = found.stdout.split()
    assert pathlib.Path(where).is_relative_to(venv) and count == "1"
    assert (venv / "bin" / "quib").exists()
