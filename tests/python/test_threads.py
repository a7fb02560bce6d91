"""Eight Python threads create, compile and load at once, into shared and private instances, with a
log callable that itself gives up the interpreter lock: nothing deadlocks and nothing is lost."""
import pathlib
import sys
import threading
import time

import pytest

from zvpi import _sys
from zvpi.api import InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo
from zvpi.api.ext.zvlog import LogCreateInfoEXT, LogLevelEXT

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
SOURCES = ModuleCompileInfo([ModuleSourceInfo(0, p.name, p.read_text()) for p in sorted(EXAMPLES.glob("*.zv"))])


def logged_instance(records):
    def callback(record):
        time.sleep(0)  # let other threads run while a record is delivered under the engine's locks
        records.append(record["message"])

    return _sys._zv_create_instance(
        InstanceCreateInfo(enabled_extensions=["__EXT_zavora_logger"], ext=[LogCreateInfoEXT(LogLevelEXT.Trace, callback)])
    )


@pytest.fixture
def eager_switching():
    # Switch threads as often as the interpreter allows, so deliveries and lock waits interleave.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.timeout(120)
def test_concurrent_create_compile_load(eager_switching):
    shared_records = []
    shared = logged_instance(shared_records)
    errors = []
    teardowns = []
    loads_per_thread = 5

    def work():
        try:
            private_records = []
            private = logged_instance(private_records)
            for _ in range(loads_per_thread):
                data = _sys._zv_compile_module(shared, SOURCES)
                _sys._zv_load_module(shared, data)
                _sys._zv_load_module(private, _sys._zv_compile_module(private, SOURCES))
            del private
            teardowns.append(private_records[-1])
        except BaseException as error:  # noqa: B902 - any failure must reach the assertion below
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert len(teardowns) == 8 and all(m.startswith("Tearing down InstanceContext at 0x") for m in teardowns)
    inserted = [m for m in shared_records if m.startswith("ModuleContext inserted into InstanceContext with key")]
    assert sorted(inserted) == sorted(f"ModuleContext inserted into InstanceContext with key ModuleKey({i}v1)"
                                      for i in range(1, 8 * loads_per_thread + 1))
    del shared
    assert shared_records[-1].startswith("Tearing down InstanceContext at 0x")
