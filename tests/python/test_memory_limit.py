"""Short of memory, compile and load raise MemoryError or succeed with the whole module: whatever the
limit, and on whichever thread memory runs out, the process goes on. Each run is a child process under
its own address-space limit, so a crash fails the test instead of ending the suite."""
import os
import re
import subprocess
import sys

import pytest

from zvpi import _sys
from zvpi.api import InstanceCreateInfo
from zvpi.api.ext.zvlog import LogCreateInfoEXT, LogLevelEXT

# Many functions, each with a type of its own, in a text long enough to be read in parts on helper
# threads. The child writes the storage bytes to stdout.
CHILD = """
import resource, sys
from zvpi import _sys
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType

text = "".join(f"define void d{i}(%a: [{i + 1} x i8]) {{ entry: ret void }}\\n" for i in range(40000))
limit = int(sys.argv[1]) << 20
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    instance = _sys._zv_create_instance(InstanceCreateInfo())
    data = _sys._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, "m", text)]))
    _sys._zv_load_module(instance, data)
except MemoryError:
    sys.exit(3)
sys.stdout.buffer.write(data)
"""

sanitized = pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer reserves more address space than any limit here")


def run_child(limit_mib):
    return subprocess.run([sys.executable, "-c", CHILD, str(limit_mib)], capture_output=True, timeout=300)


def loaded(data):
    """What loading `data` logs, in no order: the storage's length and random identifiers masked, and
    the functions, which come in the order of their identifiers, sorted within each message."""
    records = []
    instance = _sys._zv_create_instance(
        InstanceCreateInfo(enabled_extensions=["__EXT_zavora_logger"], ext=[LogCreateInfoEXT(LogLevelEXT.Trace, records.append)])
    )
    records.clear()
    _sys._zv_load_module(instance, data)
    masked = (re.sub(r"[0-9a-f-]{36}|\d+ bytes", "<varies>", r["message"]) for r in records)
    return sorted(re.sub(r"\[(.*)\]", lambda names: str(sorted(names[1].split(", "))), m) for m in masked)


@sanitized
@pytest.mark.timeout(1800)
def test_any_memory_limit_gives_the_module_or_a_memory_error():
    unlimited = run_child(0)
    assert unlimited.returncode == 0, unlimited.stderr.decode()
    expected = loaded(unlimited.stdout)
    assert "Loaded compiled module with 40000 functions from <varies>" in expected
    outcomes = set()
    for limit_mib in range(96, 513, 8):
        result = run_child(limit_mib)
        assert result.returncode in (0, 3), (limit_mib, result.returncode, result.stderr.decode()[-2000:])
        outcomes.add(result.returncode)
        if result.returncode == 0:
            assert loaded(result.stdout) == expected, limit_mib
    assert outcomes == {0, 3}


# The module's thread-local storage is static, taken from the room the C library keeps for modules
# loaded late: it stays small enough to import, compile on helper threads and load where that room is
# the least the C library can be told to keep.
NO_DYNAMIC_TLS = """
from zvpi import _sys
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType

text = "".join(f"define void d{i}() {{ entry: ret void }}\\n" for i in range(40000))
instance = _sys._zv_create_instance(InstanceCreateInfo())
data = _sys._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, None, text)]))
_sys._zv_load_module(instance, data)
try:
    _sys._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, None, "define")]))
except RuntimeError:
    print("done")
"""


@sanitized
def test_the_module_needs_no_dynamic_thread_local_storage():
    env = dict(os.environ, GLIBC_TUNABLES="glibc.rtld.nns=1:glibc.rtld.optional_static_tls=0")
    result = subprocess.run([sys.executable, "-c", NO_DYNAMIC_TLS], capture_output=True, text=True, timeout=300, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
