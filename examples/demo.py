"""Zavora demo: compiles the example sources and loads them into an instance whose logger prints
every step on standard output."""
import pathlib

import zvpi._sys as zv
from zvpi.api import (ApplicationInfo, InstanceCreateInfo, ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType,
                      VersionInfo)
from zvpi.api.ext.zvlog import LOGGER_EXTENSION_NAME

EXAMPLES = pathlib.Path(__file__).resolve().parent

instance = zv._zv_create_instance(
    InstanceCreateInfo(
        application_info=ApplicationInfo(VersionInfo(0, 1, 0), "zavora-demo", VersionInfo(0, 1, 2), "zavora"),
        enabled_extensions=[LOGGER_EXTENSION_NAME],
        node_id=1,
    )
)
sources = [ModuleSourceInfo(ModuleSourceType.ASSEMBLY, path.name, path.read_text())
           for path in sorted(EXAMPLES.glob("*.zv"))]
storage = zv._zv_compile_module(instance, ModuleCompileInfo(sources))
module = zv._zv_load_module(instance, storage)
print(f"compiled {len(sources)} source(s) into {len(storage)} bytes of storage; loaded as {module!r}", flush=True)
del instance  # tears the instance down; its last record is printed too
