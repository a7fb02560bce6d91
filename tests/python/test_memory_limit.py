"""Short of memory, compile and load raise MemoryError or succeed with the whole module: whatever the
limit, and on whichever thread memory runs out, the process goes on. Each run is a child process under
its own address-space limit, so a crash fails the test instead of ending the suite."""
import os
import subprocess
import sys

import pytest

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


class Body:
    """Reads the stored body of the module CHILD compiles, resolving every identifier: the functions
    are stored in the order of their random identifiers and the types in the order of theirs, which
    carry the clock, so only what they stand for can be compared."""

    def __init__(self, data):
        header_end = data.index(b"\x00", 8) + 1
        zstd = subprocess.run(["zstd", "-d", "-c"], input=data[header_end:], capture_output=True, check=True)
        self.bytes, self.at = zstd.stdout, 0

    def take(self, size):
        self.at += size
        return self.bytes[self.at - size : self.at]

    def number(self, size):
        return int.from_bytes(self.take(size), "little")

    def optional(self, read):
        return read() if self.number(1) else None

    def listed(self, read, count_size=4):
        return [read() for _ in range(self.number(count_size))]

    def function(self):
        self.take(16)  # the function's identifier, as its key also
        name = self.optional(lambda: self.take(self.number(4)).decode())
        params = self.listed(lambda: (self.number(4), self.take(16)))
        returns = self.optional(lambda: self.take(16))
        # One block, `entry: ret void`: its key, its label, no instructions, the terminator's tag and
        # no value.
        blocks = self.listed(lambda: (self.number(4), self.number(4), self.number(4), self.number(1), self.number(1)))
        rest = (self.optional(lambda: self.number(1)), self.optional(lambda: self.number(1)),
                self.listed(lambda: self.number(2)), self.number(1), self.optional(lambda: self.take(16)))
        return name, params, returns, blocks, rest

    def type(self):
        kind = self.number(1)
        if kind == 0:
            assert self.number(1) == 0  # an integer type
            return ("i", self.number(4))
        assert kind == 1  # an array
        return ("array", self.take(16), self.number(2))

    def module(self):
        """The sources, the functions by name with their types resolved, and the types."""
        sources = self.listed(lambda: self.take(self.number(4)).decode())
        functions = self.listed(lambda: (self.take(16), self.function()))
        assert self.number(4) == 0  # no external functions
        types = dict(self.listed(lambda: (self.take(16), self.type()), count_size=8))
        assert self.at == len(self.bytes)

        def resolved(ref):
            kind = types[ref]
            return ("array", resolved(kind[1]), kind[2]) if kind[0] == "array" else kind

        named = {}
        for _, (name, params, returns, blocks, rest) in functions:
            named[name] = ([(p, resolved(t)) for p, t in params], returns and resolved(returns), blocks, rest)
        return sources, named, sorted(map(resolved, types))


@sanitized
@pytest.mark.timeout(1800)
def test_any_memory_limit_gives_the_module_or_a_memory_error():
    unlimited = run_child(0)
    assert unlimited.returncode == 0, unlimited.stderr.decode()
    expected = Body(unlimited.stdout).module()
    assert len(expected[1]) == 40000 and len(expected[2]) == 40001
    outcomes = set()
    for limit_mib in range(128, 1025, 32):
        result = run_child(limit_mib)
        assert result.returncode in (0, 3), (limit_mib, result.returncode, result.stderr.decode()[-2000:])
        outcomes.add(result.returncode)
        if result.returncode == 0:
            assert Body(result.stdout).module() == expected, limit_mib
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
