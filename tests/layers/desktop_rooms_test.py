#!/usr/bin/env python3
"""The layer check fails on an include that runs up a layer or up or
sideways inside desktop/, and only then: a table of planted includes in a
small tree, and ones planted into a copy of the real app."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_layers.py"
APP = HERE.parents[1] / "app"


def check(app: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-B", str(CHECK), str(app)], capture_output=True, text=True)


class PlantedIncludes(unittest.TestCase):
    # (the including file, the included file, what the check says or None when it passes)
    CASES = [
        ("desktop/widgets/a.cpp", "desktop/home/b.h", "a desktop room above its own"),
        ("desktop/session/a.cpp", "desktop/remote/b.h", "a desktop room above its own"),
        ("desktop/tabs/a.h", "desktop/toolbar/b.h", "a desktop room above its own"),
        ("desktop/window_helpers.cpp", "desktop/widgets/b.h", "a desktop room above its own"),
        ("desktop/settings/a.cpp", "desktop/home/b.h", "a desktop room above its own"),
        ("desktop/terminal/a.cpp", "desktop/file_transfer/b.h", "a sibling desktop room"),
        ("desktop/toolbar/a.cpp", "desktop/peers/b.h", "a sibling desktop room"),
        ("desktop/tabs/a.cpp", "desktop/accounts/b.h", "a sibling desktop room"),
        ("desktop/newroom/a.cpp", "desktop/widgets/b.h", "in no layer"),
        ("desktop/screen/a.cpp", "desktop/home/b.h", None),
        ("desktop/orvo/a.cpp", "desktop/remote/b.h", None),
        ("desktop/toolbar/a.cpp", "desktop/session/b.h", None),
        ("desktop/widgets/a.cpp", "desktop/window_helpers.h", None),
        ("desktop/remote/a.cpp", "desktop/remote/b.h", None),
        ("desktop/home/a.cpp", "models/b.h", None),
        # the layers: shell, desktop, UI kit, models, orvo, utils, shared services, binding, native, platform
        ("models/a.cpp", "common/widgets/b.h", "a layer above its own"),
        ("common/a.h", "common/widgets/b.h", "a layer above its own"),
        ("common/widgets/a.cpp", "desktop/widgets/b.h", "a layer above its own"),
        ("utils/a.cpp", "models/b.h", "a layer above its own"),
        ("common/a.cpp", "utils/b.h", "a layer above its own"),
        ("common/formatter/a.cpp", "orvo/b.h", "a layer above its own"),
        ("generated_bridge/a.cpp", "common/b.h", "a layer above its own"),
        ("platform/a.cpp", "native/b.h", "a layer above its own"),
        ("shell/a.cpp", "main.h", "a layer above its own"),
        ("common/widgets/a.cpp", "models/b.h", None),
        ("common/widgets/a.cpp", "common/b.h", None),
        ("models/a.cpp", "orvo/b.h", None),
        ("orvo/a.cpp", "utils/b.h", None),
        ("utils/a.cpp", "common/formatter/b.h", None),
        ("common/a.cpp", "generated_bridge/b.h", None),
        ("generated_bridge/a.cpp", "platform/b.h", None),
    ]

    def test_each_planted_include(self):
        for source, target, fault in self.CASES:
            with self.subTest(source=source, target=target), tempfile.TemporaryDirectory() as tmp:
                app = pathlib.Path(tmp)
                for name, text in ((target, "#pragma once\n"), (source, f'#include "{target}"\n')):
                    (app / name).parent.mkdir(parents=True, exist_ok=True)
                    (app / name).write_text(text, encoding="utf-8")
                result = check(app)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(fault, result.stdout)

    def test_the_app_passes_until_a_widget_includes_a_page(self):
        with tempfile.TemporaryDirectory() as tmp:
            app = pathlib.Path(tmp) / "app"
            shutil.copytree(APP, app)
            self.assertEqual(check(app).returncode, 0, check(app).stdout)
            widget = app / "desktop/widgets/flow_layout.h"
            widget.write_text(widget.read_text(encoding="utf-8") + '#include "desktop/remote/remote_page.h"\n',
                              encoding="utf-8")
            result = check(app)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.strip(), "desktop/widgets/flow_layout.h includes "
                             "desktop/remote/remote_page.h, a desktop room above its own")

    def test_the_app_passes_until_a_model_includes_the_ui_kit(self):
        # (the real file a header is planted into, the planted header)
        cases = [
            ("models/model.cpp", "common/widgets/message_box.h"),
            ("common/small_functions.cpp", "common/widgets/toast.h"),
        ]
        for source, target in cases:
            with self.subTest(source=source), tempfile.TemporaryDirectory() as tmp:
                app = pathlib.Path(tmp) / "app"
                shutil.copytree(APP, app)
                planted = app / source
                planted.write_text(planted.read_text(encoding="utf-8") + f'#include "{target}"\n', encoding="utf-8")
                result = check(app)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.strip(), f"{source} includes {target}, a layer above its own")


if __name__ == "__main__":
    unittest.main()
