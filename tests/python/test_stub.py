"""The type stub of zvpi._sys agrees with the built module."""
import os
import subprocess
import sys


def test_stubtest_finds_no_difference():
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__import__("zvpi").__file__)))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "zvpi._sys"],
        cwd=package_root,
        env=dict(os.environ, PYTHONPATH=package_root),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
