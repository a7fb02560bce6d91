"""Configuration of the logger extension ``"__EXT_zavora_logger"``."""
from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Any, Callable, Dict

__all__ = ["LogLevelEXT", "LogCreateInfoEXT", "LOGGER_EXTENSION_NAME"]

LOGGER_EXTENSION_NAME = "__EXT_zavora_logger"


class LogLevelEXT(enum.IntEnum):
    """Log levels; a logger passes on records at or above its level."""

    Trace = 0
    Debug = 1
    Info = 2
    Warn = 3
    Error = 4


@dataclass
class LogCreateInfoEXT:
    """Logger configuration: the lowest level passed on, and the callable that receives each record
    as a dict with the keys level, timepoint, message, module, file, line and thread_name."""

    level: LogLevelEXT
    callback: Callable[[Dict[str, Any]], Any]
