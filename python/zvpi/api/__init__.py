"""Request records read by :mod:`zvpi._sys`.

The engine reads these records by attribute name, in field order; any object with the same
attributes would do. They hold values only: checks happen when the engine reads them.
"""
from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

__all__ = [
    "VersionInfo",
    "ApplicationInfo",
    "InstanceCreateInfo",
    "ModuleSourceType",
    "ModuleSourceInfo",
    "ModuleCompileInfo",
]


@dataclass
class VersionInfo:
    """A version of three 16-bit parts."""

    major: int = 0
    minor: int = 0
    patch: int = 0


@dataclass
class ApplicationInfo:
    """Names and versions of the application and of the engine it was written against."""

    application_version: VersionInfo = field(default_factory=VersionInfo)
    application_name: str = ""
    engine_version: VersionInfo = field(default_factory=VersionInfo)
    engine_name: str = ""


@dataclass
class InstanceCreateInfo:
    """What an engine instance is created from.

    ``enabled_extensions`` names the extensions to enable (for instance ``"__EXT_zavora_logger"``);
    ``ext`` holds their configuration records (for instance :class:`zvpi.api.ext.zvlog.LogCreateInfoEXT`).
    """

    application_info: ApplicationInfo = field(default_factory=ApplicationInfo)
    enabled_extensions: Sequence[str] = field(default_factory=list)
    node_id: int = 0
    ext: Sequence[Any] = field(default_factory=list)


class ModuleSourceType(enum.IntEnum):
    """The kind of a source; assembly text is the only one."""

    ASSEMBLY = 0


@dataclass
class ModuleSourceInfo:
    """One source to compile: its kind, an optional file name for diagnostics, and its text."""

    source_type: ModuleSourceType = ModuleSourceType.ASSEMBLY
    filename: Optional[str] = None
    data: str = ""


@dataclass
class ModuleCompileInfo:
    """The sources that make up one compiled module."""

    sources: Sequence[ModuleSourceInfo] = field(default_factory=list)
