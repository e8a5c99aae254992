"""What the dialog tests (tests/ui) and the about box tests (tests/about) share: failures and
checks, the bounded wait, the resource ids and dialog templates from their sources, the
parsers of compiled dialog templates and version blocks, and the pictures' text sources.

The ids come from resources/resource_ids.h and the templates from the resource script as the
resource compiler sees it (tarnwick.rc.i, made by the build with every macro replaced by its
value), so a test always checks the program against the sources it was built from.
"""
import os
import re
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(ROOT, "tools", "wine-run.sh")
RESOURCE_IDS = os.path.join(ROOT, "resources", "resource_ids.h")

sys.path.insert(0, os.path.join(ROOT, "tools"))
import pixelart  # noqa: E402  (the pictures' own reader decides what the screen must show)

WAIT_LIMIT = 20.0  # a window, a message box or a state change appears; a fraction is enough

# The predefined control classes by the atoms the dialog manager stores them as.
ATOM_CLASSES = {0x80: "Button", 0x81: "Edit", 0x82: "Static", 0x83: "ListBox", 0x84: "ScrollBar", 0x85: "ComboBox"}


class Failure(Exception):
    """A check that did not hold; the message names what was expected and what came."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def expect(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_for(condition, what, limit=WAIT_LIMIT, interval=0.05):
    """Polls condition() until it gives a true value, which is returned; fails after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {limit:.0f} s waiting for {what}")
        time.sleep(interval)


def same_class(a, b):
    """Window classes are looked up without regard to case (and the resource compiler writes
    the names of CONTROL classes in capitals)."""
    return isinstance(a, str) and isinstance(b, str) and a.lower() == b.lower()


# --- ids and templates from the sources ------------------------------------------------------

# The one platform value resource_ids.h builds on.
_HEADER_BASES = {"WM_USER": 0x0400}


def _number(expression, names=None):
    """The value of a C constant expression of numbers, names given, | + - ~ and parentheses."""
    names = names or {}

    def value(name):
        if name.group(0) not in names:
            raise ValueError(f"{name.group(0)} unknown in {expression!r}")
        return str(names[name.group(0)])
    text = re.sub(r"\b(0[xX][0-9A-Fa-f]+|\d+)[uUlL]*\b", r"\1", expression.strip())
    text = re.sub(r"\b[A-Za-z_]\w*\b", value, text)
    if not re.fullmatch(r"[\s0-9A-Fa-fxX|+\-~()]*", text):
        raise ValueError(f"not a constant expression: {expression!r}")
    return eval(text, {"__builtins__": {}}) & 0xFFFFFFFF  # noqa: S307 (checked just above)


def resource_ids(path=RESOURCE_IDS):
    """Every #define of the resource header, by name: IDD_, IDI_, IDC_ and UM_ values."""
    ids = {}
    with open(path, encoding="ascii") as header:
        for line in header:
            found = re.match(r"\s*#define\s+((?:IDD|IDI|IDC|UM)_\w+)\s+(.+?)\s*$", line)
            if found:
                ids[found.group(1)] = _number(found.group(2), _HEADER_BASES)
    return ids


def _rc_fields(text):
    """The comma-separated fields of a statement, strings unquoted."""
    fields = []
    for quoted, plain in re.findall(r'\s*(?:"((?:[^"]|"")*)"|([^,]+))\s*(?:,|$)', text):
        fields.append(quoted.replace('""', '"') if plain == "" else plain.strip())
    return fields


def _rc_class(field):
    return field if not re.fullmatch(r"0[xX][0-9A-Fa-f]+|\d+", field) else ATOM_CLASSES[_number(field)]


def rc_dialogs(script):
    """The DIALOG and DIALOGEX templates of a preprocessed resource script, by id, each as
    parse_dialog gives a compiled one, plus the language it was declared in."""
    dialogs, language, dialog = {}, 0, None
    with open(script, encoding="latin-1") as source:
        for line in source:
            line = line.strip()
            words = line.split(None, 1)
            if not words:
                continue
            if words[0] == "LANGUAGE":
                primary, sub = (_number(f) for f in _rc_fields(words[1]))
                language = primary | sub << 10
            elif len(words) == 2 and re.match(r"(DIALOG|DIALOGEX)\s", words[1]) and words[0].isdigit():
                kind, rect = words[1].split(None, 1)
                dialog = dict(extended=kind == "DIALOGEX", style=0, exstyle=0, help_id=0, menu="", cls="",
                              title="", rect=tuple(_number(f) for f in _rc_fields(rect)), items=[],
                              language=language)
                dialogs[int(words[0])] = dialog
            elif dialog is None:
                continue
            elif words[0] == "STYLE":
                dialog["style"] = _number(words[1])
            elif words[0] == "EXSTYLE":
                dialog["exstyle"] = _number(words[1])
            elif words[0] == "CAPTION":
                dialog["title"] = _rc_fields(words[1])[0]
            elif words[0] == "FONT":
                fields = _rc_fields(words[1])
                dialog["face"] = fields[1]
                dialog["font"] = tuple(_number(f) for f in [fields[0]] + fields[2:])
            elif words[0] == "CONTROL":
                text, cid, cls, style, x, y, cx, cy, *rest = _rc_fields(words[1])
                dialog["items"].append(dict(id=_number(cid), cls=_rc_class(cls), text=text, style=_number(style),
                                            exstyle=_number(rest[0]) if rest else 0, help_id=0,
                                            rect=tuple(_number(v) for v in (x, y, cx, cy))))
            elif words[0] == "END":
                dialog = None
    return dialogs


# --- compiled templates ------------------------------------------------------------------------

def _sz_or_ord(data, offset):
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, offset + 2)[0], offset + 4
    end = offset
    while struct.unpack_from("<H", data, end)[0]:
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def _class_name(value):
    return ATOM_CLASSES.get(value, value) if isinstance(value, int) else value


def parse_dialog(data):
    """A compiled dialog template, DIALOG or DIALOGEX: header, font and controls."""
    extended = struct.unpack_from("<HH", data) == (1, 0xFFFF)
    if extended:
        _, _, help_id, exstyle, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data)
        offset = 26
    else:
        style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", data)
        help_id, offset = 0, 18
    dialog = dict(extended=extended, style=style, exstyle=exstyle, help_id=help_id, rect=(x, y, cx, cy))
    dialog["menu"], offset = _sz_or_ord(data, offset)
    dialog["cls"], offset = _sz_or_ord(data, offset)
    dialog["title"], offset = _sz_or_ord(data, offset)
    if style & 0x40:  # DS_SETFONT
        if extended:
            dialog["font"] = struct.unpack_from("<HHBB", data, offset)
            offset += 6
        else:
            dialog["font"] = struct.unpack_from("<H", data, offset)
            offset += 2
        dialog["face"], offset = _sz_or_ord(data, offset)
    items = []
    for _ in range(count):
        offset = (offset + 3) & ~3
        if extended:
            item_help, item_exstyle, item_style, ix, iy, icx, icy, item_id = struct.unpack_from("<IIIhhhhI", data, offset)
            offset += 24
        else:
            item_style, item_exstyle, ix, iy, icx, icy, item_id = struct.unpack_from("<IIhhhhH", data, offset)
            item_help, offset = 0, offset + 18
        item_class, offset = _sz_or_ord(data, offset)
        item_text, offset = _sz_or_ord(data, offset)
        (extra,) = struct.unpack_from("<H", data, offset)
        offset += 2 + extra
        items.append(dict(id=item_id, help_id=item_help, exstyle=item_exstyle, style=item_style,
                          rect=(ix, iy, icx, icy), cls=_class_name(item_class), text=item_text))
    dialog["items"] = items
    return dialog


def template_differences(compiled, source, where):
    """Every way a compiled template differs from its source, as one message a difference."""
    found = []
    for key in ("extended", "style", "exstyle", "help_id", "rect", "menu", "cls", "title", "font", "face"):
        if compiled.get(key) != source.get(key):
            found.append(f"{where}: {key}: source {source.get(key)!r}, program {compiled.get(key)!r}")
    if len(compiled["items"]) != len(source["items"]):
        found.append(f"{where}: {len(source['items'])} controls in the source, {len(compiled['items'])} in the program")
    for got, wanted in zip(compiled["items"], source["items"]):
        for key, value in wanted.items():
            same = same_class(got[key], value) if key == "cls" else got[key] == value
            if not same:
                found.append(f"{where}: control {wanted['id']}: {key}: source {value!r}, program {got[key]!r}")
    return found


# --- version blocks ------------------------------------------------------------------------------

def parse_version_node(data, offset=0):
    """One node of a version block: (key, value bytes, type, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key, position = _sz_or_ord(data, offset + 6)
    position = (position + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_size]
    position = (position + value_size + 3) & ~3
    children = []
    while position < end:
        child, position = parse_version_node(data, position)
        children.append(child)
        position = (position + 3) & ~3
    return (key, value, kind, children), end


# --- pictures ----------------------------------------------------------------------------------

def read_picture(path):
    """A picture's text source as rows of (red, green, blue), None where it is transparent."""
    return [[None if index == pixelart.TRANSPARENT else pixelart.PALETTE[index] for index in row]
            for row in pixelart.read_art(path)]
