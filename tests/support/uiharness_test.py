#!/usr/bin/env python3
"""The UI test harness's own readers on small inline fixtures: C constant expressions, the
resource header, a preprocessed resource script and compiled DIALOG and DIALOGEX templates."""
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uiharness  # noqa: E402

SCRIPT = """typedef struct tagCRGB { BYTE bRed; } CRGB;
LANGUAGE 0x19, 0x01
7 DIALOG 0, 0, 40, 20
STYLE 0x80000000L | 0x10000000L | 0x0040L
FONT 8, "MS Sans Serif"
BEGIN
  CONTROL "Say ""hi"", then go", 12, 0x0082, 0x40000000L | 0x10000000L | 0x00000001L, 1, 2, 30, 8
  CONTROL "", 13, "msctls_progress32", 0x40000000L, 1, 12, 30, 6, 0x00000200L
END
LANGUAGE 0x00, 0x00
8 DIALOGEX 0, 0, 50, 30
STYLE 0x00C00000L | 0x0040L
EXSTYLE 0x8L
CAPTION "Box"
FONT 8, "MS Sans Serif", 0, 0, 1
BEGIN
END
"""


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def compiled_dialog():
    """Script dialog 7 as a resource compiler lays it out, class names in capitals."""
    head = struct.pack("<IIHhhhh", 0x90000040, 0, 2, 0, 0, 40, 20) + b"\0\0" * 3 + struct.pack("<H", 8)
    data = pad(head + utf16("MS Sans Serif"))
    data += pad(struct.pack("<IIhhhhH", 0x50000001, 0, 1, 2, 30, 8, 12) + struct.pack("<HH", 0xFFFF, 0x82)
                + utf16('Say "hi", then go') + b"\0\0")
    data += struct.pack("<IIhhhhH", 0x40000000, 0x200, 1, 12, 30, 6, 13) + utf16("MSCTLS_PROGRESS32") + b"\0\0" + b"\0\0"
    return data


def compiled_dialogex():
    head = struct.pack("<HHIIIHhhhh", 1, 0xFFFF, 0, 0x8, 0x00C00040, 0, 0, 0, 50, 30)
    return head + b"\0\0" * 2 + utf16("Box") + struct.pack("<HHBB", 8, 0, 0, 1) + utf16("MS Sans Serif")


class Readers(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="tarnwick-harness-")
        self.addCleanup(shutil.rmtree, folder)
        self.script = os.path.join(folder, "script.rc.i")
        with open(self.script, "w", encoding="latin-1") as out:
            out.write(SCRIPT)

    def test_constant_expressions(self):
        rows = [("0x40000000L | 0x10000000L", 0x50000000), ("(WM_USER + 16)", 0x410), ("~0x4 | 1", 0xFFFFFFFB),
                ("7", 7)]
        for text, expected in rows:
            self.assertEqual(uiharness._number(text, {"WM_USER": 0x400}), expected, text)
        with self.assertRaises(ValueError):
            uiharness._number("__import__('os')")

    def test_resource_header_keeps_file_groups_consecutive(self):
        ids = uiharness.resource_ids()
        self.assertEqual(ids["UM_PROGRESS"], 0x400 + 16)
        for group in ("INPUT", "REPLACE", "OUTPUT"):
            field = {"INPUT": "INPUT_FILE", "REPLACE": "REPLACE_VALUE", "OUTPUT": "OUTPUT_FILE"}[group]
            self.assertEqual(ids[f"IDC_{field}"], ids[f"IDC_{group}_GROUP"] + 1, group)
            self.assertEqual(ids[f"IDC_{group}_BROWSE"], ids[f"IDC_{field}"] + 1, group)

    def test_script_dialogs_with_their_languages(self):
        dialogs = uiharness.rc_dialogs(self.script)
        self.assertEqual(sorted(dialogs), [7, 8])
        plain, extended = dialogs[7], dialogs[8]
        self.assertEqual((plain["extended"], plain["language"], plain["style"]), (False, 1049, 0x90000040))
        self.assertEqual((plain["font"], plain["face"]), ((8,), "MS Sans Serif"))
        self.assertEqual([(i["id"], i["cls"], i["text"], i["style"], i["exstyle"], i["rect"]) for i in plain["items"]],
                         [(12, "Static", 'Say "hi", then go', 0x50000001, 0, (1, 2, 30, 8)),
                          (13, "msctls_progress32", "", 0x40000000, 0x200, (1, 12, 30, 6))])
        self.assertEqual((extended["extended"], extended["language"], extended["exstyle"], extended["title"]),
                         (True, 0, 0x8, "Box"))
        self.assertEqual((extended["font"], extended["items"]), ((8, 0, 0, 1), []))

    def test_compiled_templates_match_their_source(self):
        source = uiharness.rc_dialogs(self.script)
        self.assertEqual(uiharness.template_differences(uiharness.parse_dialog(compiled_dialog()), source[7], "7"), [])
        self.assertEqual(uiharness.template_differences(uiharness.parse_dialog(compiled_dialogex()), source[8], "8"), [])

    def test_a_changed_control_is_named(self):
        source = uiharness.rc_dialogs(self.script)[7]
        compiled = uiharness.parse_dialog(compiled_dialog())
        compiled["items"][1]["rect"] = (1, 12, 31, 6)
        self.assertEqual(uiharness.template_differences(compiled, source, "7"),
                         ["7: control 13: rect: source (1, 12, 30, 6), program (1, 12, 31, 6)"])

    def test_class_names_without_regard_to_case(self):
        self.assertTrue(uiharness.same_class("MSCTLS_PROGRESS32", "msctls_progress32"))
        self.assertFalse(uiharness.same_class("Button", "Static"))
        self.assertFalse(uiharness.same_class(0x80, "Button"))


if __name__ == "__main__":
    unittest.main()
