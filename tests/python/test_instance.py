"""Instance creation through zvpi._sys: request-record reading, the logger, handles and teardown."""
import re
import subprocess
import sys
import types

import pytest

from zvpi import _sys
from zvpi.api import ApplicationInfo, InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType, VersionInfo
from zvpi.api.ext.zvlog import LogCreateInfoEXT, LogLevelEXT

LOGGER = "__EXT_zavora_logger"


def create(records=None, level=LogLevelEXT.Trace, **fields):
    ext = [LogCreateInfoEXT(level, records.append)] if records is not None else []
    info = InstanceCreateInfo(
        ApplicationInfo(VersionInfo(1, 2, 3), "app", VersionInfo(0, 1, 2), "zavora"),
        [LOGGER] if records is not None else [],
        7,
        ext,
    )
    for name, value in fields.items():
        setattr(info, name, value)
    return _sys._zv_create_instance(info)


def invalid(message):
    return pytest.raises(TypeError, match="^" + __import__("re").escape("Invalid InstanceCreateInfo: " + message) + "$")


def test_banner_records_reach_the_callable_as_dicts():
    records = []
    instance = create(records)
    assert [r["message"] for r in records[:3]] == [
        records[0]["message"],
        "Application 'app' v1.2.3 using engine 'zavora' v0.1.2 (node ID: 7)",
        'Loaded 1 extensions: ["__EXT_zavora_logger"]',
    ]
    assert records[0]["message"].startswith("Instance created successfully at 0x")
    assert [r["level"] for r in records] == [0, 2, 2, 2, 2]
    first = records[0]
    assert list(first) == ["level", "timepoint", "message", "module", "file", "line", "thread_name"]
    assert first["module"] == "vozivo::base" and first["file"] == "vozivo/src/base/mod.cpp"
    assert isinstance(first["line"], int) and first["thread_name"] is None
    assert first["timepoint"].tzinfo is None
    address = first["message"].rsplit(" ", 1)[1]
    del instance
    assert records[-1]["message"] == f"Tearing down InstanceContext at {address}"


def records_of_a_failing_compile(level):
    """Every record a logger at `level` receives over an instance's life in which a compile fails
    (Trace and Info records around one Error record), addresses blanked."""
    records = []
    instance = create(records, level=level)
    bad = ModuleSourceInfo(ModuleSourceType.ASSEMBLY, "bad", "define i32 f(%a: i64) {\nentry:\n  ret %a\n}\n")
    with pytest.raises(RuntimeError):
        _sys._zv_compile_module(instance, ModuleCompileInfo([bad]))
    del instance
    return [(r["level"], re.sub("0x[0-9a-f]+", "0x", r["message"])) for r in records]


def test_level_filter_passes_warn_and_above_only():
    everything = records_of_a_failing_compile(LogLevelEXT.Trace)
    assert {level for level, _ in everything} == {0, 2, 4}
    at_warn = records_of_a_failing_compile(LogLevelEXT.Warn)
    assert [level for level, _ in at_warn] == [4]
    assert at_warn[0][1].startswith("Type check failed for function 'f': Type mismatch")
    for threshold in LogLevelEXT:
        assert records_of_a_failing_compile(threshold) == [r for r in everything if r[0] >= threshold]


@pytest.mark.parametrize(
    "field, value, message",
    [
        ("node_id", -1, "TypeError: failed to extract field InstanceCreateInfo.node_id"),
        ("node_id", 2**32, "TypeError: failed to extract field InstanceCreateInfo.node_id"),
        ("node_id", 1.5, "TypeError: failed to extract field InstanceCreateInfo.node_id"),
        ("enabled_extensions", "abc", "TypeError: failed to extract field InstanceCreateInfo.enabled_extensions"),
        ("enabled_extensions", {"a"}, "TypeError: failed to extract field InstanceCreateInfo.enabled_extensions"),
        ("enabled_extensions", [b"x"], "TypeError: failed to extract field InstanceCreateInfo.enabled_extensions"),
        (
            "application_info",
            ApplicationInfo(VersionInfo(65536, 0, 0), "a", VersionInfo(), "e"),
            "TypeError: failed to extract field InstanceCreateInfo.application_info",
        ),
        ("ext", [LogCreateInfoEXT(5, print)], "TypeError: failed to extract field InstanceCreateInfo.ext"),
        ("ext", [LogCreateInfoEXT(0, None)], "TypeError: failed to extract field InstanceCreateInfo.ext"),
    ],
)
def test_unreadable_fields_name_the_top_level_field(field, value, message):
    with invalid(message):
        create(**{field: value})


def test_accepted_edge_values():
    for fields in [
        {"node_id": 2**32 - 1},
        {"node_id": True},
        {"enabled_extensions": ()},
        {"application_info": ApplicationInfo(VersionInfo(65535, 0, 0), "a", VersionInfo(), "e")},
    ]:
        create(**fields)


def test_missing_top_level_attribute_is_the_attribute_error_and_later_fields_are_not_read():
    touched = []

    class Info:
        application_info = ApplicationInfo()

        @property
        def enabled_extensions(self):
            touched.append("enabled_extensions")
            return []

        ext = []

    with pytest.raises(TypeError) as raised:
        _sys._zv_create_instance(Info())
    assert str(raised.value).startswith("Invalid InstanceCreateInfo: AttributeError: ")
    assert "node_id" in str(raised.value)
    assert raised.value.__cause__ is None and raised.value.__context__ is None

    class Broken:
        @property
        def application_info(self):
            return types.SimpleNamespace(application_version=VersionInfo(), application_name="a", engine_version=VersionInfo())

        @property
        def enabled_extensions(self):
            touched.append("never")

    with invalid("TypeError: failed to extract field InstanceCreateInfo.application_info"):
        _sys._zv_create_instance(Broken())
    assert touched == ["enabled_extensions"]


def test_unknown_extension_fails_after_known_one():
    with pytest.raises(RuntimeError, match="^Failed to create instance: Plugin with name 'nope' not found$"):
        create(enabled_extensions=[LOGGER, "nope"])


def test_missing_loader_prints_the_registry_and_fails_ext():
    code = (
        "import zvpi._sys as s\n"
        "from zvpi.api import InstanceCreateInfo\n"
        "try:\n"
        "    s._zv_create_instance(InstanceCreateInfo(ext=[object()]))\n"
        "except TypeError as e:\n"
        "    print(e, flush=True)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60).stdout
    assert out.splitlines() == [
        "No loader registered for type 'object'. Possible types are: [\"zvpi.api.ext.zvlog.LogCreateInfoEXT\"]",
        "Invalid InstanceCreateInfo: TypeError: failed to extract field InstanceCreateInfo.ext",
    ]


def test_logger_without_callable_prints_lines_on_file_descriptor_one():
    code = (
        "import io, sys, zvpi._sys as s\n"
        "from zvpi.api import InstanceCreateInfo\n"
        "sys.stdout = io.StringIO()\n"  # the engine writes to fd 1, not through sys.stdout
        "i = s._zv_create_instance(InstanceCreateInfo(enabled_extensions=['__EXT_zavora_logger']))\n"
        "del i\n"
    )
    lines = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60).stdout.splitlines()
    assert len(lines) == 6
    assert lines[0].startswith("[Trace] ") and " - Instance created successfully at 0x" in lines[0]
    assert lines[1].startswith("[Info] ") and lines[-1].startswith("[Trace] ")


def test_a_raising_callable_is_reported_as_unraisable_and_the_call_succeeds(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: seen.append(unraisable.exc_value))

    def callback(record):
        raise ValueError(record["message"])

    instance = _sys._zv_create_instance(
        InstanceCreateInfo(enabled_extensions=[LOGGER], ext=[LogCreateInfoEXT(LogLevelEXT.Trace, callback)])
    )
    del instance
    assert len(seen) == 6 and all(isinstance(error, ValueError) for error in seen)
    assert str(seen[-1]).startswith("Tearing down InstanceContext at 0x")


def test_handles_cannot_be_made_or_subclassed():
    for cls in (_sys.Instance, _sys.Module):
        with pytest.raises(TypeError, match=f"^cannot create 'zvpi._sys.{cls.__name__}' instances$"):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert _sys.Instance.__doc__ == "Opaque handle to a running Zavora instance exposed to Python callers."
    assert _sys.Module.__doc__ == "Opaque handle to a zavora module"
