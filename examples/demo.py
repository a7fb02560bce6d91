"""Zavora demo: creates an engine instance with the logger printing to standard output."""
import zvpi._sys as zv
from zvpi.api import ApplicationInfo, InstanceCreateInfo, VersionInfo
from zvpi.api.ext.zvlog import LOGGER_EXTENSION_NAME

print("zvpi._sys exports:", ", ".join(zv.__all__), flush=True)
instance = zv._zv_create_instance(
    InstanceCreateInfo(
        application_info=ApplicationInfo(VersionInfo(0, 1, 0), "zavora-demo", VersionInfo(0, 1, 2), "zavora"),
        enabled_extensions=[LOGGER_EXTENSION_NAME],
        node_id=1,
    )
)
del instance  # tears the instance down; its last record is printed too
print("factorial(20) =", zv.factorial(20))
print("fibonacci(92) =", zv.fibonacci(92))
