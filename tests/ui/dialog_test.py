"""Tarnwick.exe as a user meets it: the real program under Wine in a private X session, driven
from outside by the Win32 test driver (controls, message boxes, file dialogs, the probe inside
the program for fonts, icons and base units) and by real keys, mouse clicks and XDND drops.

Usage, inside tests/support/xsession.sh:
    dialog_test.py --group NAME --exe Tarnwick.exe --script tarnwick.rc.i --driver driver.exe --shots DIR
The ids come from resources/resource_ids.h, the template from the preprocessed resource script.
Each group is one ctest test with its own X session; every case starts the program afresh in
a folder of its own. A failing case leaves a screenshot in DIR and names it.
"""
import sys

sys.dont_write_bytecode = True  # no caches in the source tree

import argparse  # noqa: E402
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import re
import struct
import time
import xml.etree.ElementTree as ElementTree

from Xlib import Xatom, display as xdisplay

from uiharness import (ROOT, Failure, expect, parse_dialog, parse_version_node, pixelart, rc_dialogs, same_class,
                       template_differences, wait_for)
from uisession import IDS, Suite, X, ansi, run_tool, windows_path
import xdnd

# --- what the program is made of ----------------------------------------------------------

# The platform's values the checks of the running dialog need.
WS_CHILD, WS_VISIBLE, WS_BORDER, WS_TABSTOP = 0x40000000, 0x10000000, 0x00800000, 0x00010000
WS_EX_TOPMOST, WS_EX_CLIENTEDGE, WS_EX_ACCEPTFILES, WS_EX_NOPARENTNOTIFY = 0x8, 0x200, 0x10, 0x4
BS_GROUPBOX, RADIO, PBS_SMOOTH = 7, 9, 1  # RADIO: BS_AUTORADIOBUTTON

IDOK, WM_CLOSE, WM_LBUTTONDBLCLK = 1, 0x10, 0x203
IDD_MAIN, IDI_MAIN, IDC_ABOUT_OK, UM_PROGRESS, UM_FOCUSCONTROL = (
    IDS[n] for n in ("IDD_MAIN", "IDI_MAIN", "IDC_ABOUT_OK", "UM_PROGRESS", "UM_FOCUSCONTROL"))
(IDC_EXIT, IDC_INPUT_GROUP, IDC_INPUT_FILE, IDC_INPUT_BROWSE, IDC_MODE_TEXT, IDC_MODE_BRACKETS, IDC_FIND_LABEL,
 IDC_FIND_TEXT, IDC_INCLUDE, IDC_BEGIN_LABEL, IDC_BEGIN_TEXT, IDC_END_LABEL, IDC_END_TEXT, IDC_REPLACE_GROUP,
 IDC_REPLACE_VALUE, IDC_REPLACE_BROWSE, IDC_SOURCE_STRING, IDC_SOURCE_FILE, IDC_RING, IDC_OUTPUT_GROUP, IDC_OUTPUT_FILE,
 IDC_OUTPUT_BROWSE, IDC_OUT_REWRITE, IDC_OUT_APPEND, IDC_UNCHANGED, IDC_PROGRESS, IDC_STAY_ON_TOP) = (
    IDS["IDC_" + n] for n in (
        "EXIT INPUT_GROUP INPUT_FILE INPUT_BROWSE MODE_TEXT MODE_BRACKETS FIND_LABEL FIND_TEXT INCLUDE BEGIN_LABEL "
        "BEGIN_TEXT END_LABEL END_TEXT REPLACE_GROUP REPLACE_VALUE REPLACE_BROWSE SOURCE_STRING SOURCE_FILE RING "
        "OUTPUT_GROUP OUTPUT_FILE OUTPUT_BROWSE OUT_REWRITE OUT_APPEND UNCHANGED PROGRESS STAY_ON_TOP").split())
FIELDS = {IDC_FIND_TEXT, IDC_BEGIN_TEXT, IDC_END_TEXT, IDC_INPUT_FILE, IDC_REPLACE_VALUE, IDC_OUTPUT_FILE}

# The dialog templates of the resource script (--script), by id; filled before the first case.
SOURCE = {}


def main_template():
    """IDD_MAIN's controls in order as rows: id, class, text, x, y, width, height, style
    beyond WS_CHILD | WS_VISIBLE."""
    return [(i["id"], i["cls"], i["text"], *i["rect"], i["style"] & ~(WS_CHILD | WS_VISIBLE))
            for i in SOURCE[IDD_MAIN]["items"]]


TEXT_ROW = {IDC_FIND_LABEL, IDC_FIND_TEXT}
BRACKETS_ROW = {IDC_INCLUDE, IDC_BEGIN_LABEL, IDC_BEGIN_TEXT, IDC_END_LABEL, IDC_END_TEXT}
FILE_ONLY = {IDC_RING, IDC_REPLACE_BROWSE}
FIRST_HIDDEN = BRACKETS_ROW | {IDC_PROGRESS}
FIRST_CHECKS = {IDC_MODE_TEXT: 1, IDC_MODE_BRACKETS: 0, IDC_INCLUDE: 1, IDC_SOURCE_STRING: 0, IDC_SOURCE_FILE: 1,
                IDC_RING: 0, IDC_OUT_REWRITE: 1, IDC_OUT_APPEND: 0, IDC_UNCHANGED: 1, IDC_STAY_ON_TOP: 0}

# "Текстовые файлы(*.txt)", as the program hands it to the ANSI file dialogs.
TEXT_FILTER = "Текстовые файлы(*.txt)".encode("cp1251")
SYSTEM_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "COMCTL32.DLL", "COMDLG32.DLL", "SHELL32.DLL",
               "VERSION.DLL", "ADVAPI32.DLL", "MSVCRT.DLL"}

# File dialog controls (the platform's standard ids) and message box parts.
FILE_NAME, FILE_TYPE, LOOK_IN = 0x47C, 0x470, 0x471
MESSAGE_TEXT, MESSAGE_ICON = 0xFFFF, 0x440

SAMPLE_INPUT = b"Dear [name], your order [number] has shipped.\r\nThis line has no markers.\r\n\r\nDear [name], thank you for your visit.\r\n"
SAMPLE_REPLACE = b"Ada Lovelace\r\nAlan Turing\r\n"


def mul_div(value, numerator, denominator):
    """MulDiv as Windows rounds it: to the nearest, halves away from zero."""
    product = value * numerator
    sign = -1 if product < 0 else 1
    return sign * ((abs(product) + denominator // 2) // denominator)


# --- reading resources ---------------------------------------------------------------------

def resource(case, kind, name):
    answer = case.driver("resource", windows_path(case.suite.exe), kind, name)
    return answer["languages"], bytes.fromhex(answer["hex"])


# --- working the dialog ------------------------------------------------------------------------

def screen_point(state, control_id, dx=None, dy=None):
    """A screen point inside a control: its centre, or (dx, dy) pixels from its top left."""
    left, top, right, bottom = state["by_id"][control_id]["rect"]
    ox, oy = state["client_origin"]
    return (ox + left + (dx if dx is not None else (right - left) // 2),
            oy + top + (dy if dy is not None else (bottom - top) // 2))


def real_click(case, control_id, repeat=1, button=1, dx=None, dy=None):
    state = case.state()
    X.activate(X.window("Tarnwick"))
    X.click(*screen_point(state, control_id, dx, dy), button=button, repeat=repeat)


def visible_ids(state):
    return {c["id"] for c in state["controls"] if c["visible"]}


def apply_settings(case, settings):
    """Fills the dialog: edit ids take texts, radio ids are clicked, check boxes are set."""
    for control_id, value in settings.items():
        if control_id in FIELDS:
            case.set_text(control_id, value)
        elif value is True:
            case.click(control_id)
        else:
            case.driver("setcheck", control_id, int(value))


def dismiss(case, window):
    case.driver("click", window["hwnd"], IDOK)
    wait_for(lambda: all(p["hwnd"] != window["hwnd"] for p in case.popups()), "the box to close")


def check_idle_look(state):
    expect(state["by_id"][IDOK]["enabled"], True, '"Go!" enabled after the run')
    expect(state["by_id"][IDC_PROGRESS]["visible"], False, "progress bar hidden after the run")
    expect(state["by_id"][IDC_STAY_ON_TOP]["visible"], True, '"Stay On Top" shown after the run')


def go_and_expect_message(case, message, press=None):
    """Presses "Go!" (or does `press`), expects an error box with `message`, closes it; gives
    the idle state."""
    (press or (lambda: case.click(IDOK)))()
    window, text = case.message_box()
    expect(text, message, "message")
    expect(window["title"], "Error", "box title (the system's default)")
    expect(window["owner"], case.state()["hwnd"], "owner of the box")
    buttons = [c["text"] for c in window["children"] if c["class"] == "Button" and c["visible"]]
    expect(buttons, ["OK"], "buttons of the box")
    expect(any(c["id"] == MESSAGE_ICON and c["visible"] for c in window["children"]), True, "error icon shown")
    expect(case.state()["enabled"], False, "main dialog disabled while the box is open")
    dismiss(case, window)
    state = case.wait_idle()
    check_idle_look(state)
    return state


def lines_output(lines):
    return b"".join(line + b"\r\n" for line in lines)


# --- group: display ----------------------------------------------------------------------------

def test_program_file(case):
    exe = case.suite.exe
    header = run_tool("i686-w64-mingw32-objdump", "-p", exe)
    expect("Magic\t\t\t010b\t(PE32)" in header, True, "PE32 optional header")
    expect(re.search(r"Subsystem\s+00000002\s+\(Windows GUI\)", header) is not None, True, "GUI subsystem")
    expect("file format pei-i386" in run_tool("i686-w64-mingw32-objdump", "-f", exe), True, "i386 machine")
    imports = {name.upper() for name in re.findall(r"DLL Name: (\S+)", header)}
    expect(sorted(imports - SYSTEM_DLLS), [], "imports beyond the system's DLLs")
    print(f"  Tarnwick.exe: {os.path.getsize(exe)} bytes, imports {', '.join(sorted(imports))}")


def test_template(case):
    languages, data = resource(case, 5, IDD_MAIN)
    source = SOURCE[IDD_MAIN]
    expect(languages, [source["language"]], "IDD_MAIN language (neutral)")
    expect(source["extended"], True, "an extended template in the source")
    differences = template_differences(parse_dialog(data), source, "IDD_MAIN")
    if differences:
        raise Failure("; ".join(differences))


def test_icon_and_manifest(case):
    languages, group = resource(case, 14, IDI_MAIN)
    expect(languages, [0], "IDI_MAIN language")
    reserved, kind, count = struct.unpack_from("<HHH", group)
    expect((reserved, kind, count), (0, 1, 1), "group icon with one image")
    width, height, colours, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
    expect((width, height, colours, planes, bits, image_id), (32, 32, 16, 1, 4, 1), "the image's entry")
    _, image = resource(case, 3, 1)
    header = struct.unpack_from("<IiiHH", image)
    expect(header, (40, 32, 64, 1, 4), "icon 1: 32 x 32 at 4 bits, colour and mask rows")
    expect(len(image), 40 + 16 * 4 + 32 * 16 + 32 * 4, "icon 1: palette, colours and mask")

    languages, manifest = resource(case, 24, 1)
    expect(languages, [0], "manifest language")
    expect(manifest.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'), True, "UTF-8, standalone")
    ns = {"a": "urn:schemas-microsoft-com:asm.v1"}
    root = ElementTree.fromstring(manifest)
    identity = root.find("a:assemblyIdentity", ns).attrib
    expect(identity, {"type": "win32", "name": "QrmApplication", "version": "1.0.0.0", "processorArchitecture": "*"},
           "assembly identity")
    dependencies = root.findall("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)
    expect([d.attrib for d in dependencies],
           [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
             "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}], "dependency")


VERSION_KEYS = ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments", "Web"]


def test_version_block(case):
    languages, data = resource(case, 16, 1)
    expect(languages, [0], "version block language")
    (key, fixed, _, children), _ = parse_version_node(data)
    expect(key, "VS_VERSION_INFO", "root key")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    expect(hex(signature), hex(0xFEEF04BD), "fixed information")
    expect((hex(file_ms), hex(file_ls), hex(product_ms), hex(product_ls)), (hex(0x00000001), hex(0x00020007),) * 2,
           "file and product version 0.1.2.7")
    blocks = {child[0]: child for child in children}
    expect(sorted(blocks), ["StringFileInfo", "VarFileInfo"], "blocks")
    tables = blocks["StringFileInfo"][3]
    expect([t[0] for t in tables], ["00000000"], "string tables")
    strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in tables[0][3]}
    expect(sorted(strings), sorted(VERSION_KEYS), "keys (no Partly)")
    fixed_values = {"FileVersion": "0.1.2.7", "InternalName": "Tarnwick", "OriginalFilename": "Tarnwick.exe",
                    "ProductName": "Tarnwick", "ProductVersion": "0.12", "Web": "https://tarnwick.example.org/"}
    for name, value in fixed_values.items():
        expect(strings[name], value, name)
    for name in ("CompanyName", "LegalCopyright", "LegalTrademarks"):
        expect("Tarnwick developers" in strings[name], True, f"{name} names the maker")
    translation = blocks["VarFileInfo"][3][0]
    expect((translation[0], translation[1]), ("Translation", b"\0\0\0\0"), "translation 0/0")
    # The same texts through the version API, as the about box reads them.
    answer = case.driver("version", windows_path(case.suite.exe), *VERSION_KEYS, "Partly")
    expect(answer["strings"], strings, "texts through VerQueryValue")
    expect((answer["file"], answer["product"]), ([0, 1, 2, 7], [0, 1, 2, 7]), "fixed versions through the API")


def expected_runtime(cid, cls, style, visible, check):
    """The style and extended style the dialog manager and the program leave on a control."""
    runtime = WS_CHILD | style | (WS_VISIBLE if visible else 0)
    if style == RADIO and check:  # a radio button takes a tab stop while it is the checked one
        runtime |= WS_TABSTOP
    extended = WS_EX_NOPARENTNOTIFY
    if cls == "Edit":  # the dialog manager draws a border of an edit field as a client edge
        runtime &= ~WS_BORDER
        extended |= WS_EX_CLIENTEDGE
    if cid == IDC_PROGRESS:
        runtime |= PBS_SMOOTH
    if style & 0xF == BS_GROUPBOX and cls == "Button":
        extended |= WS_EX_ACCEPTFILES
    return hex(runtime), hex(extended)


def test_first_display(case):
    state = case.start()
    expect((state["class"], state["title"]), ("#32770", "Tarnwick"), "dialog class and caption")
    # The dialog manager adds WS_CLIPSIBLINGS and DS_3DLOOK; everything else is the template's.
    source = SOURCE[IDD_MAIN]
    expect(hex(state["style"] & ~(0x04000000 | 0x4)), hex(WS_VISIBLE | source["style"]), "window style")
    template = main_template()
    expect(state["exstyle"] & WS_EX_TOPMOST, 0, "not topmost")
    probe = case.driver("probe")
    base_x, base_y = probe["base_units"]
    expect([c["id"] for c in state["controls"]], [row[0] for row in template], "controls in template (tab) order")
    for cid, cls, text, x, y, w, h, style in template:
        control = state["by_id"][cid]
        visible = cid not in FIRST_HIDDEN
        row = f"control {cid}"
        if not same_class(control["class"], cls):
            raise Failure(f"{row}: class {control['class']!r}, template {cls!r}")
        expect(control["text"], text, f"{row}: text")
        expect((hex(control["style"]), hex(control["exstyle"])), expected_runtime(cid, cls, style, visible, FIRST_CHECKS.get(cid)), f"{row}: styles")
        expect(control["visible"], visible, f"{row}: shown")
        left, top = mul_div(x, base_x, 4), mul_div(y, base_y, 8)
        expect(control["rect"], [left, top, left + mul_div(w, base_x, 4), top + mul_div(h, base_y, 8)],
               f"{row}: pixels (MapDialogRect of {x},{y},{w},{h})")
        if cid in FIRST_CHECKS:
            expect(control["check"], FIRST_CHECKS[cid], f"{row}: check state")
    width, height = source["rect"][2:]
    expect(state["client"][2:], [mul_div(width, base_x, 4), mul_div(height, base_y, 8)], "client size")

    fonts = {c["id"]: c["font"] for c in probe["controls"]}
    expect((probe["dialog_font"]["face"], probe["dialog_font"]["charset"]), ("MS Sans Serif", 1), "dialog font")
    for cid, font in fonts.items():
        arrow = cid in (IDC_INPUT_BROWSE, IDC_REPLACE_BROWSE, IDC_OUTPUT_BROWSE)
        expect(font["system"], arrow, f"control {cid}: system font exactly on the arrow buttons")
        if not arrow:
            expect(font["handle"], probe["dialog_font"]["handle"], f"control {cid}: dialog font")
    expect(probe["progress_range"], [0, 100], "progress range")
    expect(state["progress"], 0, "progress position")
    expect((probe["big_icon_is_program_icon"], probe["small_icon"]), (True, False), "IDI_MAIN as big icon, no small one")
    expect(state["focus_id"], IDC_INPUT_GROUP, "keyboard focus on the Input group box")

    left, top, right, bottom = state["rect"]
    screen = xdisplay.Display().screen()
    centre = ((left + right) / 2, (top + bottom) / 2)
    expected_centre = (screen.width_in_pixels / 2, screen.height_in_pixels / 2)
    if any(abs(a - b) > 1 for a, b in zip(centre, expected_centre)):
        raise Failure(f"window centre {centre}, screen centre {expected_centre}")


def test_window_icon_pixels(case):
    """What the window manager shows: the icon Wine hands to X is the drawing in main.ico.txt."""
    case.start()
    d = xdisplay.Display()
    window = d.create_resource_object("window", int(X.window("Tarnwick")))
    prop = window.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    values = list(prop.value) if prop else []
    images = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        images[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    expect((32, 32) in images, True, f"a 32 x 32 image among {sorted(images)}")
    rows = pixelart.read_art(os.path.join(ROOT, "resources", "main.ico.txt"))
    for y, row in enumerate(rows):
        for x, colour in enumerate(row):
            argb = images[(32, 32)][y * 32 + x] & 0xFFFFFFFF
            if colour == pixelart.TRANSPARENT:
                expected = 0
                argb &= 0xFF000000
            else:
                r, g, b = pixelart.PALETTE[colour]
                expected = 0xFF000000 | r << 16 | g << 8 | b
            if argb != expected:
                raise Failure(f"icon pixel ({x}, {y}): expected {expected:08x}, got {argb:08x}")


# --- group: modes ----------------------------------------------------------------------------

def test_text_and_brackets(case):
    case.start()
    steps = [  # (what the user does, the row that must show, the one that must not)
        ("Brackets clicked", lambda: real_click(case, IDC_MODE_BRACKETS), BRACKETS_ROW, TEXT_ROW),
        ("Text clicked", lambda: real_click(case, IDC_MODE_TEXT), TEXT_ROW, BRACKETS_ROW),
        ("Text clicked again", lambda: real_click(case, IDC_MODE_TEXT), TEXT_ROW, BRACKETS_ROW),
        ("Brackets by the button's click", lambda: case.click(IDC_MODE_BRACKETS), BRACKETS_ROW, TEXT_ROW),
        ("Brackets again", lambda: case.click(IDC_MODE_BRACKETS), BRACKETS_ROW, TEXT_ROW),
    ]
    for what, act, shown, hidden in steps:
        act()
        state = wait_for(lambda: (lambda s: s if shown <= visible_ids(s) and not hidden & visible_ids(s) else None)(case.state()),
                         f"{sorted(shown)} shown and {sorted(hidden)} hidden after {what}")
        expect(state["by_id"][IDC_MODE_BRACKETS if BRACKETS_ROW == shown else IDC_MODE_TEXT]["check"], 1,
               f"{what}: the radio button is checked")
        expect(visible_ids(state) & (FILE_ONLY | {IDC_REPLACE_VALUE}), FILE_ONLY | {IDC_REPLACE_VALUE},
               f"{what}: the Replace group is untouched")


def test_string_and_file(case):
    case.start()
    for what, button, shown in [("String", IDC_SOURCE_STRING, False), ("File", IDC_SOURCE_FILE, True),
                                ("String", IDC_SOURCE_STRING, False), ("String again", IDC_SOURCE_STRING, False)]:
        real_click(case, button)
        wanted = FILE_ONLY if shown else set()
        state = wait_for(lambda: (lambda s: s if visible_ids(s) & FILE_ONLY == wanted else None)(case.state()),
                         f'"Ring" and the browse button {"shown" if shown else "hidden"} after {what}')
        expect(state["by_id"][IDC_REPLACE_VALUE]["visible"], True, f"{what}: replacement field stays")
        expect(TEXT_ROW <= visible_ids(state), True, f"{what}: the Input group is untouched")


def test_stay_on_top(case):
    state = case.start()
    rect = state["rect"]
    for checked in (True, False, True):
        real_click(case, IDC_STAY_ON_TOP)
        state = wait_for(lambda: (lambda s: s if bool(s["exstyle"] & WS_EX_TOPMOST) == checked else None)(case.state()),
                         f"topmost {checked}")
        expect(state["by_id"][IDC_STAY_ON_TOP]["check"], int(checked), "check box state")
        expect(state["rect"], rect, "window position and size unchanged")


def test_escape_does_nothing(case):
    state = case.start()
    case.set_text(IDC_FIND_TEXT, "Dear")
    X.activate(X.window("Tarnwick"))
    for target in (IDC_INPUT_GROUP, IDC_FIND_TEXT):
        if target != IDC_INPUT_GROUP:
            real_click(case, target)
        X.key("Escape")
        time.sleep(0.3)  # a short look for a reaction that must not come; nothing is awaited
        expect(case.program.running(), True, "program still running after Esc")
        case.no_popup()
        now = case.state()
        expect(now["rect"], state["rect"], "window unchanged")
        expect(now["by_id"][IDOK]["enabled"], True, "no run started")
        expect(case.exists("output.txt"), False, "no output written")


def test_private_messages(case):
    """What the job sends: UM_PROGRESS moves the bar, UM_FOCUSCONTROL moves the keyboard focus."""
    state = case.start()
    for position in (0, 50, 100, 7):
        case.driver("post", "main", UM_PROGRESS, position, 0)
        wait_for(lambda: case.state()["progress"] == position, f"the bar at {position}")
    for field in (IDC_OUTPUT_FILE, IDC_FIND_TEXT, IDC_REPLACE_VALUE):
        case.driver("post", "main", UM_FOCUSCONTROL, state["by_id"][field]["hwnd"], 0)
        wait_for(lambda: case.state()["focus_id"] == field, f"the focus on control {field}")


def test_about_box_opens_from_the_dialog(case):
    case.start()
    about = lambda: [p for p in case.popups() if any(c["id"] == IDC_ABOUT_OK and c["text"] == "OK" for c in p["children"])]
    real_click(case, IDC_OUTPUT_GROUP, repeat=2, dx=12, dy=28)  # empty dialog surface inside the group box
    box = wait_for(about, "the about box after a double-click")[0]
    expect(box["owner"], case.state()["hwnd"], "about box owned by the main dialog")
    expect(case.state()["enabled"], False, "main dialog disabled while the about box is open")
    case.driver("post", "main", WM_LBUTTONDBLCLK, 0, 0x00100010)  # a double-click that slips through
    case.driver("state")  # answered after the double-click: any second box would be on its way
    expect(len(about()), 1, "no second about box while one is open")
    X.key("Escape")
    wait_for(lambda: not about(), "the about box to close on Esc")
    real_click(case, IDC_OUTPUT_GROUP, button=3, dx=12, dy=28)
    wait_for(about, "the about box after a right-click")
    expect(len(about()), 1, "one about box")
    X.key("Escape")
    wait_for(lambda: not about(), "the about box to close again")


# --- group: runs --------------------------------------------------------------------------------

RUNS = [  # name, files, settings, expected output
    ("defaults with a find text", {"input.txt": SAMPLE_INPUT, "replace.txt": SAMPLE_REPLACE},
     {IDC_FIND_TEXT: "[name]"},
     lines_output([b"Dear Ada Lovelace, your order [number] has shipped.", b"This line has no markers.",
                   b"Dear Alan Turing, thank you for your visit."])),
    ("brackets without the markers, string, only matches", {"in.txt": SAMPLE_INPUT},
     {IDC_MODE_BRACKETS: True, IDC_BEGIN_TEXT: "[", IDC_END_TEXT: "]", IDC_INCLUDE: False, IDC_SOURCE_STRING: True,
      IDC_REPLACE_VALUE: "X", IDC_UNCHANGED: False, IDC_INPUT_FILE: "in.txt", IDC_OUTPUT_FILE: "out.txt"},
     lines_output([b"Dear [X], your order [number] has shipped.", b"Dear [X], thank you for your visit."])),
    ("brackets with the markers, replacement file in a ring",
     {"input.txt": SAMPLE_INPUT * 2, "replace.txt": SAMPLE_REPLACE},
     {IDC_MODE_BRACKETS: True, IDC_BEGIN_TEXT: "[", IDC_END_TEXT: "]", IDC_RING: True},
     lines_output([b"Dear Ada Lovelace, your order [number] has shipped.", b"This line has no markers.",
                   b"Dear Alan Turing, thank you for your visit."] * 2)),
    ("append to an existing output", {"input.txt": b"one\r\ntwo\r\n", "output.txt": b"old\r\n"},
     {IDC_FIND_TEXT: "o", IDC_SOURCE_STRING: True, IDC_REPLACE_VALUE: "0", IDC_OUT_APPEND: True},
     b"old\r\n0ne\r\ntw0\r\n"),
    ("a name with blanks and an empty input", {"an input.txt": b""},
     {IDC_FIND_TEXT: "x", IDC_INPUT_FILE: "an input.txt", IDC_SOURCE_STRING: True, IDC_REPLACE_VALUE: "y"}, b""),
]


def test_runs_that_end_normally(case):
    for name, files, settings, expected in RUNS:
        for file_name, data in files.items():
            case.write(file_name, data)
        case.start()
        apply_settings(case, settings)
        case.click(IDOK)
        check_idle_look(case.wait_idle())
        case.no_popup()
        output = settings.get(IDC_OUTPUT_FILE, "output.txt")
        expect(case.read(output), expected, f"{name}: output")
        case.program.kill()
        for file_name in list(files) + [output]:
            if case.exists(file_name):
                os.remove(os.path.join(case.folder, file_name))


VALIDATION = [  # name, settings, message, field that gets the focus
    ("Text with an empty find field", {}, b"Text is empty", IDC_FIND_TEXT),
    ("Brackets with both markers empty", {IDC_MODE_BRACKETS: True}, b"Begin & End texts is empty", IDC_END_TEXT),
    ("empty input name", {IDC_FIND_TEXT: "a", IDC_INPUT_FILE: ""}, b"File name is empty", IDC_INPUT_FILE),
    ("String with an empty replacement", {IDC_FIND_TEXT: "a", IDC_SOURCE_STRING: True, IDC_REPLACE_VALUE: ""},
     b"Text is empty", IDC_REPLACE_VALUE),
    ("File with an empty replacement name", {IDC_FIND_TEXT: "a", IDC_REPLACE_VALUE: ""}, b"File name is empty",
     IDC_REPLACE_VALUE),
    ("empty output name", {IDC_FIND_TEXT: "a", IDC_OUTPUT_FILE: ""}, b"File name is empty", IDC_OUTPUT_FILE),
]


def test_validation_messages(case):
    case.write("input.txt", SAMPLE_INPUT)
    case.write("replace.txt", SAMPLE_REPLACE)
    case.start()
    for name, settings, message, focus in VALIDATION:
        defaults = {IDC_FIND_TEXT: "", IDC_BEGIN_TEXT: "", IDC_END_TEXT: "", IDC_INPUT_FILE: "input.txt",
                    IDC_REPLACE_VALUE: "replace.txt", IDC_OUTPUT_FILE: "output.txt",
                    IDC_MODE_TEXT: True, IDC_SOURCE_FILE: True}
        apply_settings(case, {**defaults, **settings})
        try:
            state = go_and_expect_message(case, message)
            wait_for(lambda: case.state()["focus_id"] == focus, f"the focus on control {focus}")
        except Failure as failure:
            raise Failure(f"{name}: {failure}") from None
        expect(case.exists("output.txt"), False, f"{name}: no output file")


BAD_FILES = [  # name, files and folders, settings
    ("missing input", {"replace.txt": SAMPLE_REPLACE}, {IDC_INPUT_FILE: "missing.txt"}),
    ("missing replacement file", {"input.txt": SAMPLE_INPUT}, {IDC_REPLACE_VALUE: "missing.txt"}),
    ("output in a missing folder", {"input.txt": SAMPLE_INPUT, "replace.txt": SAMPLE_REPLACE},
     {IDC_OUTPUT_FILE: "no folder\\output.txt"}),
    ("output is a folder", {"input.txt": SAMPLE_INPUT, "replace.txt": SAMPLE_REPLACE, "folder/x": b""},
     {IDC_OUTPUT_FILE: "folder", IDC_OUT_APPEND: True}),
]


def test_bad_file(case):
    for name, files, settings in BAD_FILES:
        for file_name, data in files.items():
            case.write(file_name, data)
        case.start()
        apply_settings(case, {IDC_FIND_TEXT: "[name]", **settings})
        real_click(case, IDC_FIND_TEXT)
        wait_for(lambda: case.state()["focus_id"] == IDC_FIND_TEXT, "the focus in the find field")
        try:
            state = go_and_expect_message(case, b"Bad file", press=lambda: X.key("Return"))
        except Failure as failure:
            raise Failure(f"{name}: {failure}") from None
        # No field is named: the focus comes back to where Enter was pressed.
        wait_for(lambda: case.state()["focus_id"] == IDC_FIND_TEXT, f"{name}: the focus back in the find field")
        expect(case.exists("output.txt") and case.read("output.txt") != b"", False, f"{name}: nothing written")
        case.program.kill()


def test_end_of_replace_file(case):
    case.write("input.txt", b"m\r\nm\r\nx\r\nm\r\n")
    case.write("replace.txt", b"1\r\n2\r\n")
    case.start()
    apply_settings(case, {IDC_FIND_TEXT: "m"})
    go_and_expect_message(case, b"End of Replace file")
    expect(case.read("output.txt"), b"1\r\n2\r\n", "the lines written before the replacements ran out")


def test_enter_in_an_edit_field_is_go(case):
    case.write("input.txt", b"abc\r\n")
    case.write("replace.txt", b"B\r\n")
    case.start()
    apply_settings(case, {IDC_FIND_TEXT: "b", IDC_RING: True})
    X.activate(X.window("Tarnwick"))
    for field in (IDC_INPUT_FILE, IDC_FIND_TEXT, IDC_REPLACE_VALUE, IDC_OUTPUT_FILE, IDC_BEGIN_TEXT, IDC_END_TEXT):
        if field == IDC_BEGIN_TEXT:
            apply_settings(case, {IDC_MODE_BRACKETS: True, IDC_BEGIN_TEXT: "a", IDC_END_TEXT: "c", IDC_INCLUDE: False})
        output = os.path.join(case.folder, "output.txt")
        if os.path.exists(output):
            os.remove(output)
        real_click(case, field)
        wait_for(lambda: case.state()["focus_id"] == field, f"the focus in field {field}")
        X.key("Return")
        wait_for(lambda: os.path.exists(output), f"a run after Enter in field {field}")
        check_idle_look(case.wait_idle())
        expect(case.read("output.txt"), b"aBc\r\n", f"output after Enter in field {field}")


# --- group: long runs and the ways to end -----------------------------------------------------

LONG_LINE = b"line %07d with [a marker] and some text to make it longer\r\n"


def long_input(case, lines):
    data = b"".join(LONG_LINE % i for i in range(lines))
    case.write("input.txt", data)
    return [b"line %07d with [a marker] and some text to make it longer" % i for i in range(lines)]


def expected_long_output(lines):
    return [line.replace(b"[a marker]", b"R") for line in lines]


def start_long_run(case, lines):
    lines_in = long_input(case, lines)
    case.start()
    apply_settings(case, {IDC_FIND_TEXT: "[a marker]", IDC_SOURCE_STRING: True, IDC_REPLACE_VALUE: "R"})
    case.click(IDOK)
    return expected_long_output(lines_in)


def test_long_run_shows_progress(case):
    lines = 60000
    for _ in range(3):  # a fast machine may finish before it was seen at work: then a longer input
        expected = start_long_run(case, lines)
        # "Go!" pressed again during the run (by Enter and by its command) starts nothing.
        X.activate(X.window("Tarnwick"))
        X.key("Return")
        case.driver("post-command", "main", IDOK)
        watch = case.driver("watch", 120000, limit=150)
        expect(watch["ended"], True, "the run ended")
        running = [s for s in watch["samples"] if not s[2]]
        positions = sorted({s[0] for s in running if 0 < s[0] < 100})
        if len(positions) >= 3:
            break
        case.program.kill()
        lines *= 4
    else:
        raise Failure(f"the progress bar was never seen moving: samples {watch['samples']}")
    for position, bar_shown, go_enabled, stay_shown in running:
        if 0 < position < 100:
            expect((bar_shown, stay_shown), (True, False), f"at position {position}: bar shown, \"Stay On Top\" hidden")
    seen = [s[0] for s in running]
    expect(seen, sorted(seen), "positions only grow")
    # The bar keeps its last position once hidden; the sampler may miss the short moment at 100
    # before "Go!" comes back on a busy machine, so the position is read after the run.
    expect(watch["samples"][-1][0], 100, "position once the run has ended")
    check_idle_look(case.wait_idle())
    case.no_popup()
    expect(case.read("output.txt"), lines_output(expected), "output of the long run")


def end_by_exit(case):
    real_click(case, IDC_EXIT)


def end_by_close_box(case):
    """A click on the close button of the window manager's frame, top right of the title bar."""
    window = X.window("Tarnwick")
    left, right, top, _ = [int(v) for v in re.findall(r"\d+", run_tool("xprop", "-id", window, "_NET_FRAME_EXTENTS"))]
    state = case.state()
    x, y = state["client_origin"]
    X.activate(window)
    X.click(x + state["client"][2] + right - 11, y - top // 2)


def end_by_alt_f4(case):
    X.activate(X.window("Tarnwick"))
    X.key("alt+F4")


def test_close_while_an_error_box_is_open(case):
    """The job waits in its error box while the dialog goes away: the program still ends, with 0."""
    case.start()
    case.click(IDOK)
    window, text = case.message_box()
    expect(text, b"Text is empty", "message")
    case.driver("close", "main")  # WM_CLOSE reaches the disabled dialog only from outside
    expect(case.program.exit_code(), 0, "exit code")


ENDINGS = [("Exit", end_by_exit), ("close box", end_by_close_box), ("Alt+F4", end_by_alt_f4)]


def test_ways_to_end(case):
    for name, end in ENDINGS:
        case.start()
        end(case)
        try:
            expect(case.program.exit_code(), 0, f"{name}: exit code")
        except Failure as failure:
            raise Failure(f"{name}: {failure}") from None
        wait_for(lambda: case.driver("main")["hwnd"] == 0, f"{name}: the window to go")


def test_ways_to_end_during_a_run(case):
    for name, end in ENDINGS:
        expected = start_long_run(case, 1000000)
        wait_for(lambda: (lambda s: s["progress"] > 0 and not s["by_id"][IDOK]["enabled"])(case.state()),
                 f"{name}: the run at work")
        end(case)
        expect(case.program.exit_code(), 0, f"{name}: exit code")
        output = case.read("output.txt")
        written = output.split(b"\r\n")
        expect(written[-1], b"", f"{name}: the output ends with a whole line")
        expect(written[:-1], expected[:len(written) - 1], f"{name}: every written line complete and in order")
        if not 1 < len(written) < len(expected):
            raise Failure(f"{name}: {len(written) - 1} lines written, expected a part of {len(expected)}: "
                          "the close should stop the run after the line at hand")
        print(f"  {name}: {len(written) - 1} of {len(expected)} lines written before the close")


# --- group: pickers ------------------------------------------------------------------------------

def open_picker(case, browse, title):
    case.driver("post-click", "main", browse)
    return wait_for(lambda: next((p for p in case.popups() if p["title"] == title), None), f"the {title} dialog")


def picker_child(window, control_id):
    return next(c for c in window["children"] if c["id"] == control_id)


def wait_closed(case, window):
    wait_for(lambda: all(p["hwnd"] != window["hwnd"] for p in case.popups()), "the file dialog to close")


def test_open_dialog(case):
    case.write("input.txt", b"a\r\n")
    chosen = case.write("other file.txt", b"b\r\n")
    case.start()
    for browse, field, start_text in [(IDC_INPUT_BROWSE, IDC_INPUT_FILE, "input.txt"),
                                      (IDC_REPLACE_BROWSE, IDC_REPLACE_VALUE, "replace.txt")]:
        row = f"browse {browse}"
        window = open_picker(case, browse, "Open")
        expect(window["owner"], case.state()["hwnd"], f"{row}: owned by the main dialog")
        expect(case.state()["enabled"], False, f"{row}: main dialog disabled meanwhile")
        expect(picker_child(window, FILE_NAME)["text"], start_text, f"{row}: the field's name filled in")
        combo = case.driver("combo", window["hwnd"], FILE_TYPE)
        expect((combo["count"], combo["selected"], ansi(combo["text"])), (2, 0, TEXT_FILTER), f"{row}: text filter")
        expect(picker_child(window, LOOK_IN)["text"], os.path.basename(os.path.dirname(case.suite.exe)),
               f"{row}: starts in the program's folder")
        X.activate(X.window("Open"))
        X.key("Escape")
        wait_closed(case, window)
        expect(case.control(field)["text"], start_text, f"{row}: Cancel changes nothing")

        window = open_picker(case, browse, "Open")
        case.driver("settext", window["hwnd"], FILE_NAME, windows_path(chosen))
        case.driver("click", window["hwnd"], IDOK)
        wait_closed(case, window)
        expect(case.control(field)["text"], windows_path(chosen), f"{row}: the chosen full path")


def test_open_dialog_refuses_missing_files(case):
    case.start()
    window = open_picker(case, IDC_INPUT_BROWSE, "Open")
    case.driver("settext", window["hwnd"], FILE_NAME, windows_path(os.path.join(case.folder, "missing.txt")))
    case.driver("post-click", window["hwnd"], IDOK)
    warning = wait_for(lambda: next((p for p in case.popups() if p["owner"] == window["hwnd"]), None),
                       "the dialog's own warning")
    case.driver("click", warning["hwnd"], IDOK)
    X.activate(X.window("Open"))
    X.key("Escape")
    wait_closed(case, window)
    expect(case.control(IDC_INPUT_FILE)["text"], "input.txt", "field unchanged")


def test_save_as_dialog(case):
    existing = case.write("existing.txt", b"keep\r\n")
    case.start()
    window = open_picker(case, IDC_OUTPUT_BROWSE, "Save As")
    expect(picker_child(window, FILE_NAME)["text"], "output.txt", "the field's name filled in")
    combo = case.driver("combo", window["hwnd"], FILE_TYPE)
    expect((combo["selected"], ansi(combo["text"])), (0, TEXT_FILTER), "text filter")
    # An existing file: the dialog asks first; No keeps it open, Yes takes the name.
    X.activate(X.window("Save As"))
    for answer in ("No", "Yes"):
        case.driver("settext", window["hwnd"], FILE_NAME, windows_path(existing))
        case.driver("post-click", window["hwnd"], IDOK)
        question = wait_for(lambda: next((p for p in case.popups() if p["owner"] == window["hwnd"]), None),
                            "the question before overwriting")
        texts = " ".join(c["text"] for c in question["children"])
        expect("already exists" in texts, True, f"the question before overwriting: {texts!r}")
        button = next(c["id"] for c in question["children"] if c["text"].replace("&", "") == answer)
        case.driver("click", question["hwnd"], button)
        wait_for(lambda: all(p["hwnd"] != question["hwnd"] for p in case.popups()), "the question to close")
    wait_closed(case, window)
    expect(case.control(IDC_OUTPUT_FILE)["text"], windows_path(existing), "the chosen existing file")
    expect(case.read("existing.txt"), b"keep\r\n", "the file itself untouched")

    # A name typed without an extension, with real keys, gets "txt".
    window = open_picker(case, IDC_OUTPUT_BROWSE, "Save As")
    X.activate(X.window("Save As"))
    case.driver("settext", window["hwnd"], FILE_NAME, "")
    X.type(windows_path(os.path.join(case.folder, "result")))
    X.key("Return")
    wait_closed(case, window)
    expect(case.control(IDC_OUTPUT_FILE)["text"], windows_path(os.path.join(case.folder, "result.txt")),
           "default extension added")


# --- group: drops --------------------------------------------------------------------------------

def drop_on(case, group, paths):
    """Drops paths on a group box, in its lower left corner where no other control lies."""
    state = case.state()
    left, top, right, bottom = state["by_id"][group]["rect"]
    x, y = screen_point(state, group, dx=5, dy=bottom - top - 5)
    xdnd.drop(X.window("Tarnwick"), x, y, paths)


DROPS = [  # name, group, what to drop (names in the case folder), settings, field, dropped item expected
    ("two files on Input", IDC_INPUT_GROUP, ["first.txt", "second.txt"], {}, IDC_INPUT_FILE, "first.txt"),
    ("a file on Output", IDC_OUTPUT_GROUP, ["result.txt"], {}, IDC_OUTPUT_FILE, "result.txt"),
    ("a folder on Replace", IDC_REPLACE_GROUP, ["a folder"], {}, IDC_REPLACE_VALUE, "a folder"),
    ("a file on Replace in String mode", IDC_REPLACE_GROUP, ["lines.txt"], {IDC_SOURCE_STRING: True},
     IDC_REPLACE_VALUE, "lines.txt"),
]


def test_drops_on_the_group_boxes(case):
    for name in ("first.txt", "second.txt", "result.txt", "lines.txt", "a folder/inside.txt"):
        case.write(name, b"x\r\n")
    case.start()
    for name, group, items, settings, field, expected in DROPS:
        apply_settings(case, settings)
        before = {cid: case.control(cid)["text"] for cid in FIELDS}
        drop_on(case, group, [os.path.join(case.folder, item) for item in items])
        wanted = windows_path(os.path.join(case.folder, expected))
        try:
            wait_for(lambda: case.control(field)["text"] == wanted, f"{wanted} in field {field}")
        except Failure:
            raise Failure(f"{name}: field {field} holds {case.control(field)['text']!r}, expected {wanted!r}") from None
        after = {cid: case.control(cid)["text"] for cid in FIELDS}
        expect({k: v for k, v in after.items() if k != field}, {k: v for k, v in before.items() if k != field},
               f"{name}: the other fields untouched")
    expect(FILE_ONLY & visible_ids(case.state()), set(), "String mode kept")


def test_drop_sets_the_pickers_folder(case):
    """The drop leaves its path where the pickers start: the next Open dialog opens beside it."""
    dropped = case.write("drops/dropped.txt", b"x\r\n")
    case.start()
    drop_on(case, IDC_OUTPUT_GROUP, [dropped])
    wait_for(lambda: case.control(IDC_OUTPUT_FILE)["text"] == windows_path(dropped), "the dropped name")
    window = open_picker(case, IDC_INPUT_BROWSE, "Open")
    expect(picker_child(window, LOOK_IN)["text"], "drops", "the Open dialog starts in the dropped file's folder")
    X.activate(X.window("Open"))
    X.key("Escape")
    wait_closed(case, window)


GROUPS = {
    "display": [test_program_file, test_template, test_icon_and_manifest, test_version_block,
                test_first_display, test_window_icon_pixels],
    "modes": [test_text_and_brackets, test_string_and_file, test_stay_on_top, test_escape_does_nothing,
              test_private_messages, test_about_box_opens_from_the_dialog],
    "runs": [test_runs_that_end_normally, test_validation_messages, test_bad_file, test_end_of_replace_file,
             test_enter_in_an_edit_field_is_go],
    "long": [test_long_run_shows_progress, test_ways_to_end, test_ways_to_end_during_a_run,
             test_close_while_an_error_box_is_open],
    "pickers": [test_open_dialog, test_open_dialog_refuses_missing_files, test_save_as_dialog],
    "drops": [test_drops_on_the_group_boxes, test_drop_sets_the_pickers_folder],
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--group", required=True, choices=sorted(GROUPS))
    parser.add_argument("--exe", required=True)
    parser.add_argument("--script", required=True, help="the preprocessed resource script, tarnwick.rc.i")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    SOURCE.update(rc_dialogs(args.script))
    cases = [(f.__name__[5:], f) for f in GROUPS[args.group] if not args.only or args.only in f.__name__]
    suite = Suite(os.path.abspath(args.exe), os.path.abspath(args.driver), args.shots)
    try:
        suite.run(args.group, cases)
    finally:
        code = suite.close()
    sys.exit(code)


if __name__ == "__main__":
    main()
