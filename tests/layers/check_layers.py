#!/usr/bin/env python3
"""Fails when a file of the app includes a header of a layer above its own.

The app's folders form layers; each may include only its own layer and the
ones below it, so that a change high up never forces a rebuild (or a
rethink) of what lies under it:

    main, root_views             the program's entry and root views
    shell/                       composes each window instance
    desktop/                     screens, pages and desktop widgets, in rooms
                                 of their own order (below)
    common/widgets/              the UI kit: message boxes, the dialog
                                 manager, fields, validation rules, overlays
    models/                      session and window models; they hold no
                                 widget and reach the screen only through
                                 the window's interfaces (the build checks
                                 that too: the models library has no Qt Widgets)
    orvo/                        the member service's client and the member state
    utils/                       window registry, services, HTTP through the core
    common/                      shared services: words, text keys, options,
                                 themes; no widget
    generated_bridge/            the typed binding of the core
    native/                      system facilities Qt does not offer
    platform/                    window facility, instance, registry, observables
    consts.h, window_type.h,     plain constants
    app_entry.h

The UI kit stands above the models so that a model can never draw: what it
has to say goes through the window's interfaces, which desktop/ implements
with the kit; the shared services stand below everything but the binding
and the platform, so that every layer can word and configure itself.

Inside desktop/ the rooms form an order of their own, top to bottom. A room
includes itself and the rooms on the steps below it; rooms on one step are
siblings and do not include each other, so two features meet only through
what lies under both:

    screen/                      the root screen of each window role
    home/                        the main window: tab host, Home tab, connection entry
    orvo/                        the member portal: its home, pages and member workspace
    remote/ settings/            the remote-desktop window's pages, the Settings tab,
    terminal/ file_transfer/     the terminal and file-transfer windows' pages
    toolbar/ peers/              the session toolbar and its menus; the peer browser
    session/                     a session's view, input regions and dialogs
    tabs/ accounts/              the windows' tab bar and tabs; account sign-in
    widgets/                     reusable widgets
    desktop/*.h, *.cpp           helpers and start-up steps every room shares

The portal stands above the session windows' pages because its member
workspace opens remote pages as tabs of the main window; the toolbar stands
above the session because its entries open the session's dialogs.
"""
import pathlib
import re
import sys

LAYERS = {
    "main.cpp": 11, "main.h": 11, "root_views.cpp": 11, "root_views.h": 11,
    "shell": 10,
    "desktop": 9,
    "common/widgets": 8,
    "models": 7,
    "orvo": 6,
    "utils": 5,
    "common": 4,
    "generated_bridge": 3,
    "native": 2,
    "platform": 1,
    "consts.h": 0, "window_type.h": 0, "app_entry.h": 0,
}
DESKTOP_ROOMS = {
    "screen": 8,
    "home": 7,
    "orvo": 6,
    "remote": 5, "settings": 5, "terminal": 5, "file_transfer": 5, "port_forward": 5,
    "toolbar": 4, "peers": 4,
    "session": 3,
    "tabs": 2, "accounts": 2,
    "widgets": 1,
    "": 0,  # the files directly in desktop/
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(relative: pathlib.PurePath):
    if relative.parts[:2] == ("common", "widgets") and len(relative.parts) > 2:
        return LAYERS["common/widgets"]
    return LAYERS.get(relative.parts[0])


def desktop_room(relative: pathlib.PurePath) -> str:
    return relative.parts[1] if len(relative.parts) > 2 else ""


def desktop_fault(relative: pathlib.PurePath, target: pathlib.PurePath):
    """What is wrong with a desktop file including another desktop file, if anything."""
    own, theirs = DESKTOP_ROOMS[desktop_room(relative)], DESKTOP_ROOMS.get(desktop_room(target))
    if desktop_room(relative) == desktop_room(target) or theirs is None:
        return None  # an unknown room is named when its own files are read
    if theirs > own:
        return f"{relative} includes {target}, a desktop room above its own"
    if theirs == own:
        return f"{relative} includes {target}, a sibling desktop room"
    return None


def main() -> int:
    app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "app")
    faults = []
    unknown = []
    for path in sorted(app.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(app)
        own = layer_of(relative)
        if own is None or (relative.parts[0] == "desktop" and desktop_room(relative) not in DESKTOP_ROOMS):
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
            elif relative.parts[0] == "desktop" == pathlib.PurePath(target).parts[0]:
                fault = desktop_fault(relative, pathlib.PurePath(target))
                if fault:
                    faults.append(fault)
    for name in sorted(set(unknown)):
        print(f"{name}: in no layer; add its folder to the list in {__file__}")
    for fault in faults:
        print(fault)
    return 1 if faults or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
