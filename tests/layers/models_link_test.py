#!/usr/bin/env python3
"""The models' link check passes on the real library and fails on a planted
Widgets link and on an archive that uses a widget.

    models_link_test.py MODELS_ARCHIVE PLANTED_ARCHIVE QT_WIDGETS_LIBRARY LINK_LIBRARIES_FILE
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / "check_models_link.py"
MODELS, PLANTED, WIDGETS, LINK_FILE = sys.argv[1:5] if len(sys.argv) >= 5 else ("",) * 4


def check(archive: str, link_file: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-B", str(CHECK), archive, WIDGETS, link_file],
                          capture_output=True, text=True)


class ModelsLink(unittest.TestCase):
    def test_the_real_library_passes(self):
        result = check(MODELS, LINK_FILE)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_planted_widgets_link_fails(self):
        # (what the link line says, what the check says)
        cases = [
            ("Qt6::Core;Qt6::Widgets", "the models library links Qt6::Widgets"),
            ("Qt6::Core\n$<LINK_ONLY:Qt6::Widgets>", "the models library links $<LINK_ONLY:Qt6::Widgets>"),
            ("Qt6::Core;/usr/lib/libQt6Widgets.so.6", "the models library links /usr/lib/libQt6Widgets.so.6"),
        ]
        for line, fault in cases:
            with self.subTest(line=line), tempfile.TemporaryDirectory() as tmp:
                planted = pathlib.Path(tmp) / "link.txt"
                planted.write_text(pathlib.Path(LINK_FILE).read_text(encoding="utf-8") + line + "\n",
                                   encoding="utf-8")
                result = check(MODELS, str(planted))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(fault, result.stdout.splitlines())

    def test_an_archive_that_makes_a_widget_fails(self):
        result = check(PLANTED, LINK_FILE)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertRegex(result.stdout, r"planted_widget_user\.cpp\.o uses QLabel::QLabel\(")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
