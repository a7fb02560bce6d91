"""Compile and load through zvpi._sys: storage bytes, records in order, and exact failure texts."""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from zvpi import _sys
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType
from zvpi.api.ext.zvlog import LogCreateInfoEXT, LogLevelEXT

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
SOURCE = """define i32 clamp(%n: i32, %p: ptr) {
entry:
  %c: i1 = icmp.eq %n, i32 0
  branch %c, done, loop
loop:
  jump done
done: ret %n
}
"""


@pytest.fixture
def logged():
    records = []
    instance = _sys._zv_create_instance(
        InstanceCreateInfo(enabled_extensions=["__EXT_zavora_logger"], ext=[LogCreateInfoEXT(LogLevelEXT.Trace, records.append)])
    )
    records.clear()
    return instance, records


def compile_sources(instance, *sources):
    return _sys._zv_compile_module(
        instance, ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, name, text) for name, text in sources])
    )


def test_compile_then_load_logs_every_step_in_order(logged):
    instance, records = logged
    data = compile_sources(instance, ("a.asm", SOURCE), (None, ""))
    assert data.startswith(b"\x7fZVMODIR=0.1.2\x00")
    module = _sys._zv_load_module(instance, data)
    second = _sys._zv_load_module(instance=instance, module_data=data)
    assert type(module) is _sys.Module and module is not second
    messages = [r["message"] for r in records]
    assert messages[:9] == [
        'Compiling source "a.asm"',
        'Compiling source "<unnamed>"',
        "Verifying compiled module",
        "Type checking compiled module",
        "Type checking function 'clamp'",
        "Serializing compiled module storage (module has 1 functions)",
        'Compiled successful, module has 1 functions: ["clamp"]',
        f"Produced {len(data)} bytes of compiled module storage",
        f"Deserializing compiled module storage ({len(data)} bytes)",
    ]
    assert messages[9:12] == [
        f"Loaded compiled module with 1 functions from {len(data)} bytes",
        "Module originally compiled from: a.asm",
        "Merging type registry (3 types) into instance's registry (0 types)",
    ]
    assert messages.count("ModuleContext inserted into InstanceContext with key ModuleKey(1v1)") == 1
    assert messages[-1] == "ModuleContext inserted into InstanceContext with key ModuleKey(2v1)"
    assert "Merging type registry (3 types) into instance's registry (3 types)" in messages
    assert {r["file"] for r in records[:12]} == {"vozivo/src/compiler.cpp"}


def test_every_example_compiles_and_loads():
    instance = _sys._zv_create_instance(InstanceCreateInfo())
    sources = [(path.name, path.read_text()) for path in sorted(EXAMPLES.glob("*.zv"))]
    assert sources
    _sys._zv_load_module(instance, compile_sources(instance, *sources))


def test_a_module_outlives_its_instance():
    instance = _sys._zv_create_instance(InstanceCreateInfo())
    module = _sys._zv_load_module(instance, compile_sources(instance, ("a", SOURCE)))
    del instance
    del module


# Numerals long enough to take the wide conversions, in every shape that has crashed one. They run in
# a child process, so a crash fails this test instead of ending the suite.
LONG_NUMERALS = """
import zvpi._sys as zv
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType

def line(operand):
    return "define i32 f() {\\nentry:\\n  %a: i32 = iadd.wrap i32 1, i32 " + operand + "\\n  ret %a\\n}\\n"

cases = [line("0" * 1300), line("-" + "0" * 1300), line("0." + "0" * 1300), line("0" * 1300 + ".0"),
         line("0" * 5000 + "1"), line("9" * 1300), line("0x" + "0" * 1300), line("0o" + "0" * 1300),
         line("0b" + "0" * 5000), "0" * 1199, "0" * 1200, "0" * 5000, "-" + "0" * 5000, "0." + "0" * 5000]
instance = zv._zv_create_instance(InstanceCreateInfo())
for text in cases:
    try:
        zv._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, "z.zv", text)]))
        print("compiled")
    except RuntimeError as error:
        print(str(error).split(":")[1].strip())
"""


def test_long_numerals_of_any_value_never_crash():
    result = subprocess.run([sys.executable, "-c", LONG_NUMERALS], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    outcomes = result.stdout.split("\n")[:-1]
    assert outcomes[:2] == ["compiled", "compiled"]
    assert len(outcomes) == 14 and set(outcomes) == {"compiled", "Parser errors occurred"}


# An ASCII text is read in place and any other copied; both compile alike, and a log callable that
# drops the caller's last reference to the text mid-compile takes nothing from under the parser. In a
# child process, so that a fault fails this test instead of ending the suite.
LENT_TEXT = """
import re
import zvpi._sys as zv
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType
from zvpi.api.ext.zvlog import LogCreateInfoEXT, LogLevelEXT

body = "".join(f"  %{i + 1}: i32 = iadd.wrap %{i}, i32 1\\n" for i in range(40000))
for tail in ("", "; \u00e9\\n"):
    sources = [ModuleSourceInfo(ModuleSourceType.ASSEMBLY, "a.zv", "define i32 f(%0: i32) {\\nentry:\\n" + body +
                                "  ret %40000\\n}\\n" + tail)]
    messages = []
    def drop(record):
        if record["message"].startswith("Compiling source"):
            sources[0].data = ""
        # The storage's length and the module's identifier vary with its random identifiers.
        if "bytes" not in record["message"]:
            messages.append(re.sub("[0-9a-f-]{36}", "<uuid>", record["message"]))
    instance = zv._zv_create_instance(InstanceCreateInfo(
        enabled_extensions=["__EXT_zavora_logger"], ext=[LogCreateInfoEXT(LogLevelEXT.Trace, drop)]))
    messages.clear()
    zv._zv_load_module(instance, zv._zv_compile_module(instance, ModuleCompileInfo(sources)))
    print(repr(messages))
"""


def test_the_text_is_kept_while_it_compiles():
    result = subprocess.run([sys.executable, "-c", LENT_TEXT], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lent, copied = result.stdout.splitlines()
    assert "Compiled successful, module has 1 functions: [\"f\"]" in lent
    assert lent == copied


def test_parse_error_text(logged):
    instance, records = logged
    with pytest.raises(RuntimeError) as raised:
        compile_sources(instance, ("a", SOURCE), ("b", "define i32 f( {"), ("c", SOURCE))
    assert str(raised.value) == (
        "Failed to compile module: Parser errors occurred: "
        "[ParserError { file: None, start: 14, end: 15, message: \"found '{' expected register, or ')'\" }]"
    )
    assert [r["message"] for r in records][:2] == ['Compiling source "a"', 'Compiling source "b"']
    assert records[2]["message"].startswith('Failed to compile assembly source "b": Parser errors occurred: ')
    assert records[2]["level"] == 4 and len(records) == 3


def test_type_error_text():
    instance = _sys._zv_create_instance(InstanceCreateInfo())
    bad = "define i32 f(%a: i64) {\nentry:\n  ret %a\n}\n"
    with pytest.raises(RuntimeError, match=r"^Failed to compile module: Type mismatch in instruction `"):
        compile_sources(instance, ("bad", bad))


def test_verification_error_text(logged):
    # The parser verifies the module it extends, so a verification failure ends the compile at the
    # source that caused it.
    instance, records = logged
    bad = "define i32 f(%a: i32) {\nentry:\n  %b: i32 = iadd.wrap %a, %a\n  %c: i32 = phi [%a, entry]\n  ret %c\n}\n"
    message = (
        "Phi instructions must be the first instructions in a basic block or follow other phi instructions. "
        "The basic block `block_0` contains a phi instruction that is not the first instruction."
    )
    with pytest.raises(RuntimeError) as raised:
        compile_sources(instance, ("bad", bad))
    assert str(raised.value) == "Failed to compile module: " + message
    assert [(r["level"], r["message"]) for r in records] == [
        (0, 'Compiling source "bad"'),
        (4, 'Failed to compile assembly source "bad": ' + message),
    ]


def test_type_check_failure_while_loading(logged):
    # Storage from another writer whose function does not type-check: the integer constant of the
    # compiled `iadd` is rewritten from i32 to i64 inside the zstd frame.
    zstd = shutil.which("zstd")
    if zstd is None:
        pytest.skip("needs the zstd command to rewrite the compressed body")
    instance, records = logged
    good = "define i32 f(%a: i32) {\nentry:\n  %b: i32 = iadd.wrap %a, i32 1193046\n  ret %b\n}\n"
    data = compile_sources(instance, ("f", good))
    header_end = data.index(b"\x00", 8) + 1
    body = subprocess.run([zstd, "-d", "-c"], input=data[header_end:], capture_output=True, check=True).stdout
    # The constant 0x123456: width 32, then its three bytes behind their length.
    constant = b"\x20\x00\x00\x00\x03\x00\x00\x00\x56\x34\x12"
    assert body.count(constant) == 1
    body = body.replace(constant, b"\x40" + constant[1:])
    packed = subprocess.run([zstd, "-c", "-q"], input=body, capture_output=True, check=True).stdout
    records.clear()
    with pytest.raises(RuntimeError) as raised:
        _sys._zv_load_module(instance, data[:header_end] + packed)
    assert str(raised.value).startswith("Failed to load compiled module: Type mismatch in instruction `")
    errors = [r["message"] for r in records if r["level"] == 4]
    assert errors == ["Type check failed for function 'f': " + str(raised.value).split(": ", 1)[1]]
    assert "Verifying module before adding to instance" in [r["message"] for r in records]


def header_error(message):
    text = "Failed to load compiled module: An unknown error occurred: Failed to read compiled module storage header: "
    return pytest.raises(RuntimeError, match="^" + re.escape(text + message) + "$")


@pytest.fixture
def storage():
    instance = _sys._zv_create_instance(InstanceCreateInfo())
    return instance, compile_sources(instance, ("a", SOURCE))


@pytest.mark.parametrize(
    "damage, message",
    [
        (lambda b: b[:7], "failed to fill whole buffer"),
        (lambda b: b[:8], "failed to fill whole buffer"),
        (lambda b: b"\x7fZVMODIS" + b[8:], "Invalid magic bytes in compiled module storage"),
        (lambda b: b[:8] + b"\x00" + b[15:], "Invalid version requirement format: "),
        (lambda b: b.replace(b"=0.1.2", b"=0.1.3", 1), "Incompatible compiled module storage version: required =0.1.3, found 0.1.2"),
        (lambda b: b.replace(b"=0.1.2", b"=\xff.1.2", 1), "Invalid UTF-8 in version requirement: "),
        (lambda b: b[:-4], "Unexpected length of input"),
    ],
)
def test_damaged_storage(storage, damage, message):
    instance, data = storage
    with pytest.raises(RuntimeError) as raised:
        _sys._zv_load_module(instance, damage(data))
    prefix = "Failed to load compiled module: An unknown error occurred: Failed to read compiled module storage header: "
    assert str(raised.value).startswith(prefix + message)


@pytest.mark.parametrize("requirement", [b">=0.1.0", b"^0.1", b"0.1.2", b"=0.1.2, <1"])
def test_other_requirements_and_trailing_bytes_are_accepted(storage, requirement):
    instance, data = storage
    _sys._zv_load_module(instance, data.replace(b"=0.1.2", requirement, 1) + b"trailing")


def test_arguments_are_checked_in_order():
    instance = _sys._zv_create_instance(InstanceCreateInfo())
    with pytest.raises(TypeError, match=r"^argument 'instance': 'NoneType' object cannot be cast as 'Instance'$"):
        _sys._zv_compile_module(None, object())
    with pytest.raises(TypeError, match=r"^argument 'module_data': 'bytearray' object cannot be cast as 'bytes'$"):
        _sys._zv_load_module(instance, bytearray(b"x"))
    with pytest.raises(TypeError, match=r"^Invalid ModuleCompileInfo: TypeError: failed to extract field ModuleCompileInfo.sources$"):
        _sys._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(0, None, "a"), ModuleSourceInfo(0, None, 5)]))
    with pytest.raises(TypeError, match=r"^Invalid ModuleCompileInfo: TypeError: failed to extract field ModuleCompileInfo.sources$"):
        _sys._zv_compile_module(instance, ModuleCompileInfo([ModuleSourceInfo(1, None, "")]))


def test_module_exports_in_order():
    assert _sys.__all__ == ["Instance", "Module", "_zv_create_instance", "_zv_compile_module", "_zv_load_module",
                            "factorial", "fibonacci"]
