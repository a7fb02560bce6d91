"""The module is built once against the stable ABI and must import under every CPython from 3.8 up."""
import glob
import os
import subprocess

import pytest

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__import__("zvpi").__file__)))
PYENV_ROOT = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))


def interpreters():
    found = {}
    for path in sorted(glob.glob(os.path.join(PYENV_ROOT, "versions", "3.*", "bin", "python3"))):
        version = os.path.basename(os.path.dirname(os.path.dirname(path)))
        minor = int(version.split(".")[1])
        if minor >= 8:
            found[f"3.{minor}"] = path
    return found


FLOOR_VERSIONS = [f"3.{minor}" for minor in range(8, 14)]
SMOKE = r"""
import zvpi._sys as s
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo
assert s.factorial(20) == 2432902008176640000
records = []
from zvpi.api.ext.zvlog import LogCreateInfoEXT
instance = s._zv_create_instance(InstanceCreateInfo(enabled_extensions=["__EXT_zavora_logger"],
                                                    ext=[LogCreateInfoEXT(0, records.append)]))
source = "define i32 f(%a: i32) {\nentry:\n  %b: i32 = iadd.wrap %a, i32 1\n  ret %b\n}\n"
data = s._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(0, "f", source)]))
module = s._zv_load_module(instance, data)
del instance
assert records[-1]["message"].startswith("Tearing down InstanceContext at 0x")
import sys
del sys.modules["zvpi._sys"]
try:
    import zvpi._sys
except ImportError as error:
    assert "only be initialized once" in str(error), error
else:
    raise AssertionError("a second initialisation was not refused")
print("ok")
"""


@pytest.mark.parametrize("version", FLOOR_VERSIONS)
def test_imports_under(version):
    interpreter = interpreters().get(version)
    if interpreter is None:
        pytest.skip(f"no CPython {version} on this machine")
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    result = subprocess.run([interpreter, "-c", SMOKE], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
