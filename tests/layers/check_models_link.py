#!/usr/bin/env python3
"""Fails when the models library reaches Qt Widgets.

The models (with the generated binding of the core) are a static library
built without Qt Widgets, so that no model makes, holds or calls a widget:
whatever the user sees is drawn by desktop/ behind the window's interfaces.
Two things tell whether that still holds:

  - the library's link line (its LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES,
    written by CMake into a file, one line each) names no Widgets library;
  - no symbol the archive leaves undefined is one that the Qt Widgets
    library defines (a call, a vtable or a meta-object of a widget class,
    reached through a header that slipped in).

    check_models_link.py ARCHIVE QT_WIDGETS_LIBRARY LINK_LIBRARIES_FILE
"""
import pathlib
import subprocess
import sys


def nm(*arguments: str) -> list[str]:
    return subprocess.run(["nm", "-P", *arguments], capture_output=True, text=True, check=True).stdout.splitlines()


def widgets_in_link_line(link_file: pathlib.Path) -> list[str]:
    items = []
    for line in link_file.read_text(encoding="utf-8").splitlines():
        items += [item for item in line.split(";") if item]
    return [item for item in items if "Widgets" in item]


def widget_symbols(archive: pathlib.Path, widgets_library: pathlib.Path) -> list[tuple[str, str]]:
    """(archive member, symbol) for each undefined symbol that Qt Widgets defines."""
    defined = {line.split()[0].split("@")[0] for line in nm("-D", "--defined-only", str(widgets_library))}
    found = []
    for line in nm("-A", "--undefined-only", str(archive)):
        where, _, rest = line.rpartition(": ")
        symbol = rest.split()[0] if rest.split() else ""
        if symbol in defined:
            member = where[where.find("[") + 1:where.rfind("]")] if "[" in where else where
            found.append((member, symbol))
    return found


def demangle(symbols: list[str]) -> list[str]:
    result = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True)
    return result.stdout.splitlines() if result.returncode == 0 else symbols


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1].strip())
        return 2
    archive, widgets_library, link_file = map(pathlib.Path, sys.argv[1:])
    faults = [f"the models library links {item}" for item in widgets_in_link_line(link_file)]
    found = widget_symbols(archive, widgets_library)
    names = demangle([symbol for _, symbol in found])
    for (member, _), name in list(zip(found, names))[:20]:
        faults.append(f"{member} uses {name} of Qt Widgets")
    if len(found) > 20:
        faults.append(f"... and {len(found) - 20} more uses of Qt Widgets")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
