"""Native core of Zavora."""
from typing import Any, final

__all__ = ["Instance", "Module", "_zv_create_instance", "_zv_compile_module", "_zv_load_module", "factorial",
           "fibonacci"]

@final
class Instance:
    """Opaque handle to a running Zavora instance exposed to Python callers."""

@final
class Module:
    """Opaque handle to a zavora module"""

def _zv_create_instance(instance_create_info: Any) -> Instance: ...
def _zv_compile_module(instance: Instance, compile_info: Any) -> bytes: ...
def _zv_load_module(instance: Instance, module_data: bytes) -> Module: ...
def factorial(n: int) -> int: ...
def fibonacci(n: int) -> int: ...
