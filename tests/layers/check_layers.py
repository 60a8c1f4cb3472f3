#!/usr/bin/env python3
"""Fails when a file of the app includes a header of a layer above its own.

The app's folders form layers; each may include only its own layer and the
ones below it, so that a change high up never forces a rebuild (or a
rethink) of what lies under it:

    main, root_views             the program's entry and root views
    shell/                       composes each window instance
    desktop/                     screens, pages and desktop widgets
    models/                      session and window models
    orvo/                        the member service's client and the member state
    utils/                       window registry, services, HTTP through the core
    common/                      shared services: words, dialogs, themes, options
    generated_bridge/            the typed binding of the core
    native/                      system facilities Qt does not offer
    platform/                    window facility, instance, registry, observables
    consts.h, window_type.h,     plain constants
    app_entry.h
"""
import pathlib
import re
import sys

LAYERS = {
    "main.cpp": 10, "main.h": 10, "root_views.cpp": 10, "root_views.h": 10,
    "shell": 9,
    "desktop": 8,
    "models": 7,
    "orvo": 6,
    "utils": 5,
    "common": 4,
    "generated_bridge": 3,
    "native": 2,
    "platform": 1,
    "consts.h": 0, "window_type.h": 0, "app_entry.h": 0,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(relative: pathlib.PurePath):
    return LAYERS.get(relative.parts[0])


def main() -> int:
    app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "app")
    faults = []
    unknown = []
    for path in sorted(app.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(app)
        own = layer_of(relative)
        if own is None:
            unknown.append(str(relative))
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (app / target).exists():
                continue  # generated or outside the app (core ABI, binding output)
            theirs = layer_of(pathlib.PurePath(target))
            if theirs is None:
                unknown.append(target)
            elif theirs > own:
                faults.append(f"{relative} includes {target}, a layer above its own")
    for name in sorted(set(unknown)):
        print(f"{name}: in no layer; add its folder to the list in {__file__}")
    for fault in faults:
        print(fault)
    return 1 if faults or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
