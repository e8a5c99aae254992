#!/usr/bin/env python3
"""The about box on the real program under Wine, run inside the X session of xsession.sh.

The test host (about_host.exe) opens the box with settings from its command line and logs what
it sees (about_host_odd.exe is the same over an odd version block); Tarnwick.exe, where built,
opens it from its main dialog. about_driver.exe reads the windows from a second Win32 process,
xdotool gives real mouse and keys, screenshots of the root window give the pixels, and a
stand-in for the desktop's opener (xdg-open, xdg-email) on PATH records what Wine hands on for
the links. The ids come from resources/resource_ids.h, the template from the preprocessed
resource script (--script), the pictures from their text sources (--sources). Every failing
case keeps a screenshot and prints its path. Usage:
about_ui_test.py --host EXE [--odd-host EXE] --driver EXE --sources DIR --script RC_I --work DIR
    --depth 24|8 [--tarnwick EXE] [--only CASE...] [--screenshot PNG]
With --screenshot it runs no case but saves the box, opened from Tarnwick.exe (or from the host
when there is none), as PNG, transparent outside the ellipse.
"""
import sys

sys.dont_write_bytecode = True  # no caches in the source tree

import argparse  # noqa: E402
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from uiharness import (WINE_RUN, Failure, check, expect, parse_dialog, pixelart, rc_dialogs, read_picture,  # noqa: E402
                       resource_ids, same_class, template_differences, wait_for)

IDCANCEL = 2
IDS = resource_ids()
IDD_ABOUT = IDS["IDD_ABOUT"]
# The box's controls by short name: IDC_ABOUT_TITLE_SHADOW is "title_shadow".
IDC = {name[len("IDC_ABOUT_"):].lower(): value for name, value in IDS.items() if name.startswith("IDC_ABOUT_")}
ABOUT_LANGUAGE = 1049  # the Russian slot where the box has always looked its resources up
VERSION_KEYS = ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "LegalTrademarks",
                "OriginalFilename", "ProductName", "ProductVersion", "Comments", "Web", "Partly"]
WM_CLOSE, WM_LBUTTONDBLCLK, WM_RBUTTONUP, STN_DBLCLK = 0x0010, 0x0203, 0x0205, 1
WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_BORDER, WS_SYSMENU, WS_THICKFRAME = 0x80000000, 0x10000000, 0x00C00000, 0x00800000, 0x00080000, 0x00040000

BUILTIN_MAIL = "developers@tarnwick.example.org"
LONGEST_TEXT = 259  # the box's text buffers: MAX_PATH bytes, the terminating zero included

# The gradient's worked rows: v, red, green, blue.
WORKED_ROWS = [(0, 20, 113, 220), (1, 21, 114, 219), (4, 24, 118, 217), (63, 83, 191, 172), (64, 84, 192, 172),
               (100, 120, 178, 145), (150, 170, 159, 107), (200, 220, 141, 70)]
ORANGE, DARK_BLUE, MAGENTA, CYAN = (255, 102, 0), (0, 0, 128), (255, 0, 255), (0, 255, 255)

TEAL, SILVER = (0, 128, 128), (192, 192, 192)


def gradient_colour(y, h):
    """The colour of gradient row y in a background h pixels high; rounding halves to even."""
    v = round(y / h * 200) % 256
    red = (v + 20) % 256
    green = (v + 113 + v // 4) % 256 if v < 64 else (216 - v // 2 + v // 8) % 256
    blue = (220 - v + v // 4) % 256
    return red, green, blue


def close_to(actual, expected, tolerance=1):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


class Screenshot:
    """The root window as an RGB image, kept as a PNG beside the raw pixels."""

    def __init__(self, path):
        subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        header = ppm.split(maxsplit=4)
        check(header[0] == b"P6", f"{path}: not an RGB image")
        self.width, self.height = int(header[1]), int(header[2])
        self.data = header[4] if len(header[4]) == self.width * self.height * 3 else ppm[-self.width * self.height * 3:]
        self.path = path

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


def masked(rows, transparent):
    return [[None if colour == transparent else colour for colour in row] for row in rows]


class Box:
    """One dump of an about box from the driver."""

    def __init__(self, dump):
        self.dump = dump
        self.window = dump["window"]
        self.rect = dump["rect"]
        self.children = dump["children"]
        self.by_id = {child["id"]: child for child in self.children}

    def text(self, name):
        return self.by_id[IDC[name]]["text"]

    def client_rect(self, name):
        return self.by_id[IDC[name]]["rect"]

    def screen_rect(self, name):
        left, top, right, bottom = self.client_rect(name)
        return [left + self.rect[0], top + self.rect[1], right + self.rect[0], bottom + self.rect[1]]

    def centre(self, name):
        left, top, right, bottom = self.screen_rect(name)
        return (left + right) // 2, (top + bottom) // 2

    def size(self):
        return self.rect[2] - self.rect[0], self.rect[3] - self.rect[1]

    def inside_ellipse(self, x, y, margin=2.5):
        """Whether client point x, y lies well inside the box's ellipse."""
        w, h = self.size()
        a, b = w / 2 - margin, h / 2 - margin
        dx, dy = (x + 0.5 - w / 2) / a, (y + 0.5 - h / 2) / b
        return dx * dx + dy * dy < 1

    def free_pixels(self, y):
        """Client x positions in row y that lie inside the ellipse and on no control but the background."""
        blocked = [child["rect"] for child in self.children if child["id"] != IDC["background"] and child["visible"]]
        w, _ = self.size()
        free = []
        for x in range(w):
            if not self.inside_ellipse(x, y):
                continue
            if any(l - 1 <= x <= r and t - 1 <= y <= b for l, t, r, b in blocked):
                continue
            free.append(x)
        return free


class Host:
    """A running about_host.exe and its log."""

    def __init__(self, suite, name, args, exe=None):
        self.suite = suite
        self.log = os.path.join(suite.work, f"{name}.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.process = subprocess.Popen([WINE_RUN, exe or suite.host, "--log", self.log] + args, env=suite.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        suite.started.append(self.process)

    def lines(self):
        try:
            with open(self.log, encoding="latin-1") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

    def line(self, prefix, timeout=10.0):
        def found():
            return next((line for line in self.lines() if line.startswith(prefix)), None)
        return wait_for(found, f"host log line {prefix!r}", timeout)

    def fields(self, prefix, timeout=10.0):
        """The key=value fields of the first log line that starts with prefix; <...> holds texts."""
        line = self.line(prefix, timeout)
        fields, rest = {}, line[len(prefix):].strip()
        while rest:
            key, _, rest = rest.partition("=")
            if rest.startswith("<"):
                value, _, rest = rest[1:].partition("> ")
                value = value[:-1] if value.endswith(">") and not rest else value
            else:
                value, _, rest = rest.partition(" ")
            fields[key.strip()] = value
            rest = rest.strip()
        return fields

    def open_box(self, opening):
        """Waits until the given opening has painted its box and returns the box."""
        fields = self.fields(f"open {opening} ")
        box = self.suite.box(self.suite.find_box())
        expect(box.window, fields["window"], f"window that opening {opening} wrote through AboutWindowSlot")
        return box, fields

    def finish(self):
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the host did not end after its last opening")


class Suite:
    def __init__(self, options):
        self.host = options.host
        self.odd_host = options.odd_host
        self.driver = options.driver
        self.tarnwick = options.tarnwick
        self.sources = options.sources
        self.templates = rc_dialogs(options.script)
        self.depth = options.depth
        self.work = os.path.join(options.work, f"depth{options.depth}")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.shots = os.path.join(self.work, "screenshots")
        os.makedirs(self.shots)
        self.started = []
        self.record = os.path.join(self.work, "links.txt")
        self.env = dict(os.environ)
        self.env["PATH"] = self.make_opener() + os.pathsep + self.env["PATH"]
        self.shot_count = 0
        self.art = {name: read_picture(os.path.join(self.sources, f"{name}.txt"))
                    for name in ("about_logo.bmp", "about_photo.bmp", "main.ico")}
        self.pictures = {"logo": masked(self.art["about_logo.bmp"], SILVER),
                         "photo": masked(self.art["about_photo.bmp"], TEAL),
                         "icon": self.art["main.ico"]}

    def make_opener(self):
        """xdg-open and xdg-email that only record their arguments, one call a line."""
        folder = os.path.join(self.work, "opener")
        os.makedirs(folder)
        for name in ("xdg-open", "xdg-email"):
            path = os.path.join(folder, name)
            with open(path, "w") as script:
                script.write(f"#!/bin/sh\nprintf '%s\\t%s\\n' {name} \"$*\" >> '{self.record}'\n")
            os.chmod(path, 0o755)
        return folder

    def links(self):
        try:
            with open(self.record) as record:
                return [tuple(line.rstrip("\n").split("\t", 1)) for line in record]
        except FileNotFoundError:
            return []

    def driver_run(self, *args, timeout=20):
        # Output goes through files, not pipes: Wine's helper processes, started by whichever
        # program comes first, inherit the descriptors and would hold a pipe open for good.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            result = subprocess.run([WINE_RUN, self.driver] + [str(a) for a in args], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if result.returncode != 0:
            raise Failure(f"driver {' '.join(map(str, args))}: {stderr.strip() or result.returncode}")
        return json.loads(stdout) if stdout.strip() else None

    def version(self, program):
        """The program file's version block as the about box reads it."""
        return self.driver_run("version", program, *VERSION_KEYS)

    def resource(self, program, kind, name):
        """A resource of the program file: its languages and the bytes of the first."""
        found = self.driver_run("resource", program, kind, name)
        return found["languages"], bytes.fromhex(found["hex"])

    def find_box(self, timeout_ms=8000):
        return self.driver_run("find", timeout_ms)["window"]

    def box(self, window):
        return Box(self.driver_run("dump", window))

    def count_boxes(self):
        return self.driver_run("count")["count"]

    def wait_gone(self, window):
        self.driver_run("wait-gone", window, 8000)

    def command(self, window, wparam):
        self.driver_run("command", window, wparam)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, env=self.env)

    def click(self, point, button=1, repeat=1):
        self.xdotool("mousemove", point[0], point[1])
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    def key(self, name):
        self.xdotool("key", name)

    def screenshot(self, name):
        self.shot_count += 1
        return Screenshot(os.path.join(self.shots, f"{self.shot_count:02d}-{name}.png"))

    def free_point(self, box):
        """A screen point on the box's own surface, where a click reaches no control."""
        w, h = box.size()
        for y in range(h // 4, h // 2):
            xs = box.free_pixels(y)
            if len(xs) > 10:
                return box.rect[0] + xs[5], box.rect[1] + y
        raise Failure("no free point on the box")

    def focus_box(self, box):
        """Activates the box with a click on its bare surface, so that keys reach it."""
        self.click(self.free_point(box))
        self.driver_run("sync", box.window)

    def picture_score(self, shot, box, name, picture):
        """The share of the picture's opaque pixels that the screen shows in place."""
        left, top = box.screen_rect(name)[:2]
        rows = self.pictures[picture]
        opaque = matched = 0
        for y, row in enumerate(rows):
            for x, colour in enumerate(row):
                if colour is None:
                    continue
                opaque += 1
                matched += close_to(shot.pixel(left + x, top + y), colour, 2)
        return matched / opaque

    def shown_picture(self, shot, box):
        scores = {picture: self.picture_score(shot, box, "picture", picture) for picture in ("logo", "photo")}
        best = max(scores, key=scores.get)
        return best if scores[best] > 0.9 else f"neither (scores {scores})"

    def wait_picture(self, box, expected, what):
        shots = []

        def shows():
            shot = self.screenshot(what)
            shots.append(shot)
            return self.shown_picture(shot, box) == expected
        try:
            wait_for(shows, f"the {expected} in the right picture ({what})", limit=10)
        except Failure:
            raise Failure(f"{what}: the right picture shows {self.shown_picture(shots[-1], box)}, not the {expected}")

    def stop_started(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.started.clear()


# ---- checks shared by the host and Tarnwick.exe -------------------------------------------------

def check_window(suite, box):
    style = box.dump["style"] & 0xFFFFFFFF
    check(style & WS_POPUP and style & WS_VISIBLE, f"style {style:#x}: a visible popup")
    check(not style & (WS_CAPTION | WS_BORDER | WS_SYSMENU | WS_THICKFRAME), f"style {style:#x}: no caption, border, menu or frame")
    expect(box.dump["caption"], "", "caption")
    region = box.dump["region"]
    check(region["equals_ellipse"], f"window region {region} is the ellipse inscribed in the window rectangle")
    template = [item["id"] for item in suite.templates[IDD_ABOUT]["items"]]
    expect([child["id"] for child in box.children], template, "controls in their order")
    check(all(child["class"] == "Static" for child in box.children), "every control is a static")
    w, h = box.size()
    expect(box.client_rect("background"), [0, 0, w, h], "background stretched over the client area")
    il, it, ir, ib = box.client_rect("icon")
    expect((ir - il, ib - it), (32, 32), "left picture's size")
    expect(box.client_rect("picture"), [w - il - 32, it, w - il, it + 32], "right picture mirrors the left one")
    tl, tt, tr, tb = box.client_rect("title")
    expect(box.client_rect("title_shadow"), [tl + 1, tt + 1, tr + 1, tb + 1], "shadow one pixel right of and below the title")


def check_texts(suite, box, version, mail=BUILTIN_MAIL):
    strings = version["strings"]
    expected = {
        "company": strings["CompanyName"], "title": "Tarnwick", "title_shadow": "Tarnwick",
        "description": strings["FileDescription"], "version": "Version: 0.1.2.7",
        "copyright": strings["LegalCopyright"], "partly": "", "comments": strings["Comments"],
        "web": strings["Web"], "mail": mail, "ok": "OK",
    }
    for name, text in expected.items():
        expect(box.text(name), text, f"text of {name}")


def check_colours(suite, box, shot):
    """The background row by row, the title's colour, and nothing outside the ellipse."""
    _, h = box.size()
    left, top = box.rect[:2]
    low = suite.depth < 15
    bad, checked = [], 0
    for y in range(h):
        xs = box.free_pixels(y)
        for x in sorted({xs[0], xs[len(xs) // 2], xs[-1]}) if xs else []:
            expected = CYAN if low else gradient_colour(y, h)
            actual = shot.pixel(left + x, top + y)
            checked += 1
            if not close_to(actual, expected):
                bad.append(f"row {y} x {x}: expected {expected}, got {actual}")
    check(checked > 2 * h, f"only {checked} background pixels could be checked")
    check(not bad, f"{len(bad)} of {checked} background pixels off, first: " + "; ".join(bad[:5]))
    if not low:
        # The first rows are only a few pixels wide; their middle lies inside the ellipse and
        # below no control.
        w = box.size()[0]
        for v, red, green, blue in WORKED_ROWS[:-1]:
            rows = [y for y in range(h) if round(y / h * 200) == v and (y < 3 or box.free_pixels(y))]
            check(rows, f"no visible row with v = {v}")
            y = rows[0]
            xs = box.free_pixels(y)
            x = xs[len(xs) // 2] if xs else w // 2
            actual = shot.pixel(left + x, top + y)
            check(close_to(actual, (red, green, blue)), f"worked row v = {v} (row {y}): expected {(red, green, blue)}, got {actual}")
    title = ORANGE if not low else MAGENTA
    l, t, r, b = box.screen_rect("title")
    in_title = [shot.pixel(x, y) for y in range(t, b) for x in range(l, r)]
    check(sum(close_to(p, title) for p in in_title) >= 40, f"title pixels in {title}: {sum(close_to(p, title) for p in in_title)}")
    if low:
        # Wine's 8-bit palette has no dark blue: the shadow comes out in the nearest colour it has.
        edge = sum(not close_to(p, CYAN) and not close_to(p, MAGENTA) for p in in_title)
    else:
        edge = sum(close_to(p, DARK_BLUE) for p in in_title)
    check(edge >= 10, f"the title's shadow edge: {edge} pixels")
    other = MAGENTA if not low else ORANGE
    check(not any(close_to(p, other, 0) for p in in_title), f"no title pixel in {other}")
    corner = shot.pixel(left + 1, top + 1)
    check(not close_to(corner, CYAN if low else gradient_colour(1, h), 8), f"window corner outside the ellipse shows {corner}")


# ---- cases ----------------------------------------------------------------------------------------

def bitmap(data):
    """A packed DIB's size, depth and palette as (red, green, blue)."""
    size, width, height, _, bits, _, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data)
    count = (used or 1 << bits) if bits <= 8 else 0
    palette = [tuple(data[size + 4 * i:size + 4 * i + 3][::-1]) for i in range(count)]
    return width, height, bits, palette


def case_resources(suite):
    """The template, the two bitmaps and the version block in the host (and Tarnwick.exe)."""
    source = suite.templates[IDD_ABOUT]
    expect((source["extended"], source["language"]), (False, ABOUT_LANGUAGE), "IDD_ABOUT in the source: DIALOG, 1049")
    for program in [suite.host] + ([suite.tarnwick] if suite.tarnwick else []):
        where = os.path.basename(program)
        languages, data = suite.resource(program, 5, IDD_ABOUT)
        expect(languages, [ABOUT_LANGUAGE], f"{where}: IDD_ABOUT's languages")
        template = parse_dialog(data)
        differences = template_differences(template, source, f"{where}: IDD_ABOUT")
        check(not differences, "; ".join(differences))
        check(all(same_class(i["cls"], "Static") and i["exstyle"] == 0 for i in template["items"]),
              f"{where}: static class, no extended style")
        pictures = {}
        for name, resource_name in (("photo", "YAPHOTO"), ("logo", "QM_LOGO")):
            languages, data = suite.resource(program, 2, resource_name)
            expect(languages, [ABOUT_LANGUAGE], f"{where}: bitmap {name}'s languages")
            pictures[name] = bitmap(data)
            expect(pictures[name][:3], (32, 32, 4), f"{where}: {name} size and depth")
        expect(pictures["logo"][3], pixelart.PALETTE, f"{where}: logo palette")
        check(TEAL in pictures["photo"][3], f"{where}: the photo's transparent teal in its palette")
        version = suite.version(program)
        expect(version["file"], [0, 1, 2, 7], f"{where}: file version")
        expect(version["translation"], [0, 0], f"{where}: translation")


def case_opening(suite):
    """Layout, region, texts, fonts and what the box leaves behind for its host."""
    host = Host(suite, "opening", [])
    box, opened = host.open_box(1)
    version = suite.version(suite.host)
    check_window(suite, box)
    check_texts(suite, box, version)
    expect((opened["mail"], opened["subject"]), (BUILTIN_MAIL, "Tarnwick"), "address and subject while open")
    fonts = host.fields("fonts 1 ")
    face, height, weight, underline = fonts["title"].split("/")
    expect((height, weight, underline), ("24", "900", "0"), f"title font {fonts['title']}")
    expect(fonts["shadow"], fonts["title"], "shadow font")
    check(fonts["web"].endswith("/1") and fonts["mail"] == fonts["web"], f"underlined link fonts {fonts}")
    expect(face, "Times", "title font face")
    w, h = box.size()
    centre = ((box.rect[0] + box.rect[2]) / 2, (box.rect[1] + box.rect[3]) / 2)
    check(abs(centre[0] - 512) <= 2 and abs(centre[1] - 384) <= 2, f"box centred on the screen: centre {centre}")
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)
    closed = host.fields("closed 1 ")
    expect({k: closed[k] for k in ("result", "slot", "build", "prefer", "mail", "subject")},
                {"result": "2", "slot": "00000000", "build": "0", "prefer": "0", "mail": "", "subject": ""},
                "host settings after the box closed")
    host.finish()


def case_closing(suite):
    """Enter ends the box with 1, Esc and a click on "OK" with 2."""
    host = Host(suite, "closing", ["--openings", "3"])
    for opening, close, result in ((1, "Return", "1"), (2, "Escape", "2"), (3, "ok", "2")):
        box, _ = host.open_box(opening)
        if close == "ok":
            suite.click(box.centre("ok"))
        else:
            suite.focus_box(box)
            expect(suite.count_boxes(), 1, f"box still open after a click on its surface before {close}")
            suite.key(close)
        suite.wait_gone(box.window)
        expect(host.fields(f"closed {opening} ")["result"], result, f"result after {close}")
    host.finish()


def case_version_line(suite):
    """The version line for each pair of flags, and the flags off again after every opening."""
    rows = [([], "Version: 0.1.2.7"), (["--prefer-product"], "Version: 0.12"),
            (["--build"], "Version 0.1 Release 2 Build 7"),
            (["--build", "--prefer-product"], "Version 0.1 Release 2 Build 7"), ([], "Version: 0.1.2.7")]
    args = []
    for flags, _ in rows:
        args += flags + ["--next"]
    host = Host(suite, "version", args[:-1])
    failures = []
    for opening, (flags, expected) in enumerate(rows, 1):
        box, _ = host.open_box(opening)
        name = " ".join(flags) or "no flags"
        if box.text("version") != expected:
            failures.append(f"opening {opening} ({name}): expected {expected!r}, got {box.text('version')!r}")
        if box.text("copyright") != suite.version(suite.host)["strings"]["LegalCopyright"]:
            failures.append(f"opening {opening} ({name}): copyright line {box.text('copyright')!r}")
        suite.command(box.window, IDCANCEL)
        suite.wait_gone(box.window)
        closed = host.fields(f"closed {opening} ")
        if (closed["build"], closed["prefer"]) != ("0", "0"):
            failures.append(f"opening {opening} ({name}): flags left on: {closed}")
    host.finish()
    check(not failures, "; ".join(failures))


def case_links(suite):
    """What the shell gets for the links, the host's address and subject, and the link cursor."""
    subject = "Re: (Tarnwick) a&b=c/d+e~f!g"
    host = Host(suite, "links", ["--mail", "someone@example.org", "--subject", subject, "--next"])
    box, opened = host.open_box(1)
    expect(box.text("mail"), "someone@example.org", "host's address shown")
    expect(opened["subject"], subject, "host's subject kept")

    def click_link(name, count, repeat=1):
        suite.click(box.centre(name), repeat=repeat)
        return wait_for(lambda: len(suite.links()) >= count and suite.links(), f"{count} link(s) handed on")

    # On its way to xdg-email Wine's winebrowser writes a blank as %20 and leaves every other
    # character alone, so the others show that the box passes the subject unchanged.
    links = click_link("mail", 1)
    expect(links[0], ("xdg-email", "mailto:someone@example.org?subject=" + subject.replace(" ", "%20")), "mail link with the host's subject")
    host.line("cursor 1 hand", timeout=5)
    suite.xdotool("mousemove", *box.centre("ok"))
    wait_for(lambda: host.lines()[-1] == "cursor 1 arrow", "arrow cursor over OK", limit=5)
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)
    closed = host.fields("closed 1 ")
    expect((closed["mail"], closed["subject"]), ("", ""), "address and subject emptied after closing")

    box, opened = host.open_box(2)
    expect(box.text("mail"), BUILTIN_MAIL, "built-in address at the next opening")
    web = box.text("web")
    expect(click_link("web", 2)[1], ("xdg-open", web), "web link unchanged")
    expect(click_link("mail", 3)[2], ("xdg-email", f"mailto:{BUILTIN_MAIL}?subject=Tarnwick"), "mail link with the title as subject")
    links = click_link("web", 5, repeat=2)
    expect(links[3:], [("xdg-open", web)] * 2, "a double-click opens the link twice")
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)
    host.finish()
    time.sleep(0.3)
    expect(len(suite.links()), 5, f"links handed on: {suite.links()}")


def case_odd_version(suite):
    """A version block without translation entry, LegalCopyright, ProductVersion and Web, with a
    Partly line and a product name longer than the box's text buffers hold."""
    strings = suite.version(suite.odd_host)["strings"]
    name = strings["ProductName"]
    check(len(name) > LONGEST_TEXT, f"the odd product name is {len(name)} characters long")
    host = Host(suite, "odd", ["--no-icon", "--next", "--build", "--next", "--prefer-product"], exe=suite.odd_host)
    box, opened = host.open_box(1)
    expected = {"company": strings["CompanyName"], "title": name, "title_shadow": name[:LONGEST_TEXT],
                "description": strings["FileDescription"], "version": "Version: 2.5.0.31", "copyright": "",
                "partly": strings["Partly"], "comments": strings["Comments"], "web": "", "mail": BUILTIN_MAIL}
    for field, text in expected.items():
        expect(box.text(field), text, f"text of {field}")
    expect(opened["subject"], name[:LONGEST_TEXT], "subject from a long title")
    suite.click(box.centre("web"))
    suite.click(box.centre("mail"))
    links = wait_for(suite.links, "the mail link handed on")
    expect(links[0], ("xdg-email", f"mailto:{BUILTIN_MAIL}?subject={name[:LONGEST_TEXT]}"), "mail link with the cut title")
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)

    for opening, version, copyright in ((2, "Version 2.5 Release 0 Build 31", "2.5.0.31"), (3, "Version: 2.5.0.31", "")):
        box, _ = host.open_box(opening)
        expect((box.text("version"), box.text("copyright")), (version, copyright), f"version and copyright lines at opening {opening}")
        suite.command(box.window, IDCANCEL)
        suite.wait_gone(box.window)
    host.finish()
    time.sleep(0.3)
    expect(len(suite.links()), 1, f"a click on the empty web link hands nothing on: {suite.links()}")


def case_pictures(suite):
    """The logo first with a negative choice, swapped by a double-click only; the photo first
    with a positive one; the host's icon on the left, and nothing there without one."""
    host = Host(suite, "pictures", ["--picture", "-1", "--next", "--picture", "1", "--next", "--no-icon"])
    box, _ = host.open_box(1)
    suite.wait_picture(box, "logo", "first opening")
    shot = suite.screenshot("icon")
    score = suite.picture_score(shot, box, "icon", "icon")
    check(score > 0.9, f"left picture shows the host's icon (score {score:.2f})")
    suite.click(box.centre("picture"))
    suite.driver_run("sync", box.window)
    time.sleep(0.7)  # past the double-click time, so that the next click starts afresh
    expect(suite.shown_picture(suite.screenshot("single-click"), box), "logo", "right picture after a single click")
    suite.click(box.centre("picture"), repeat=2)
    suite.wait_picture(box, "photo", "after a double-click")
    time.sleep(0.7)
    suite.click(box.centre("picture"), repeat=2)
    suite.wait_picture(box, "logo", "after a second double-click")
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)

    box, _ = host.open_box(2)
    suite.wait_picture(box, "photo", "positive choice")
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)

    box, _ = host.open_box(3)
    suite.wait_picture(box, "photo", "third opening")
    score = suite.picture_score(suite.screenshot("no-icon"), box, "icon", "icon")
    check(score < 0.3, f"no icon drawn without AboutIcon (score {score:.2f})")
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)
    host.finish()


def case_gdi(suite):
    """Ten openings, each painted and with a picture swap, leave the GDI object count alone."""
    host = Host(suite, "gdi", ["--openings", "10"])
    for opening in range(1, 11):
        box, _ = host.open_box(opening)
        if opening == 1:
            reported = suite.driver_run("gdi", box.dump["process"])
        suite.command(box.window, (STN_DBLCLK << 16) | IDC["picture"])
        suite.driver_run("sync", box.window)
        suite.command(box.window, IDCANCEL)
        suite.wait_gone(box.window)
        host.line(f"closed {opening} ")
    host.finish()
    counts = [int(host.fields(f"closed {n} ")["gdi"]) for n in range(1, 11)]
    # The first opening loads what the system keeps for later (fonts, the image list code), so
    # the count after it is the one every later opening has to return to.
    check(all(count == counts[0] for count in counts), f"GDI objects after each of ten openings: {counts} "
          f"(GetGuiResources from outside gave {reported})")


def case_pixels(suite):
    """The painted box: gradient rows or the plain low-colour background, and the title colour."""
    host = Host(suite, "pixels", [])
    box, _ = host.open_box(1)
    expect(box.dump["screen_depth"] < 15, suite.depth < 15, f"screen depth {box.dump['screen_depth']}")
    check_colours(suite, box, suite.screenshot("pixels"))
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)
    host.finish()


class Tarnwick:
    """A running Tarnwick.exe and its main dialog."""

    def __init__(self, suite):
        self.suite = suite
        self.process = subprocess.Popen([WINE_RUN, suite.tarnwick], env=suite.env, cwd=suite.work,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        suite.started.append(self.process)
        self.main = suite.driver_run("main", 15000)

    def state(self):
        return self.suite.driver_run("main", 5000)

    def open_with(self, how):
        point = self.main["free_screen"]
        if how == "right":
            self.suite.click(point, button=3)
        else:
            self.suite.click(point, repeat=2)
        box = self.suite.box(self.suite.find_box())
        expect(box.dump["owner"], self.main["window"], "box owned by the main dialog")
        return box

    def close(self):
        self.suite.driver_run("post", self.main["window"], WM_CLOSE, 0, 0)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("Tarnwick.exe did not end on WM_CLOSE")


def case_tarnwick(suite):
    """Tarnwick.exe: a right-button release and a double-click open the box, a second one is
    refused, and Enter, Esc and "OK" close it."""
    program = Tarnwick(suite)
    box = program.open_with("right")
    check_window(suite, box)
    check_texts(suite, box, suite.version(suite.tarnwick))
    expect(program.state()["enabled"], False, "main dialog disabled while the box is open")
    if suite.depth >= 15:
        suite.wait_picture(box, "logo", "Tarnwick's first picture")
    check_colours(suite, box, suite.screenshot("tarnwick-pixels"))
    free = program.main["free_client"]
    suite.driver_run("post", program.main["window"], WM_RBUTTONUP, *free)
    suite.driver_run("post", program.main["window"], WM_LBUTTONDBLCLK, *free)
    suite.click(program.main["free_screen"], button=3)
    suite.driver_run("sync", program.main["window"])
    suite.driver_run("sync", box.window)
    expect(suite.count_boxes(), 1, "about boxes while one is open and the main dialog is clicked again")
    suite.focus_box(box)
    suite.key("Escape")
    suite.wait_gone(box.window)
    expect(program.state()["enabled"], True, "main dialog enabled after the box closed")

    if suite.depth >= 15:
        box = program.open_with("double")
        suite.focus_box(box)
        suite.key("Return")
        suite.wait_gone(box.window)
        time.sleep(0.7)  # past the double-click time
        box = program.open_with("right")
        suite.click(box.centre("ok"))
        suite.wait_gone(box.window)
    program.close()


def save_screenshot(suite, path):
    """The box as the user sees it, cut to its ellipse, for the documentation."""
    program = Tarnwick(suite) if suite.tarnwick else None
    host = None if program else Host(suite, "screenshot", [])
    box = program.open_with("right") if program else host.open_box(1)[0]
    suite.wait_picture(box, "logo", "the box painted")
    shot = suite.screenshot("about-box")
    w, h = box.size()
    # The same ellipse as the window's region, whose right and bottom edges are exclusive.
    mask = f"ellipse {(w - 1) / 2},{(h - 1) / 2} {(w - 1) / 2},{(h - 1) / 2} 0,360"
    subprocess.run(["convert", shot.path, "-crop", f"{w}x{h}+{box.rect[0]}+{box.rect[1]}", "+repage",
                    "(", "-size", f"{w}x{h}", "xc:black", "-fill", "white", "-draw", mask, ")",
                    "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-strip", path], check=True)
    suite.command(box.window, IDCANCEL)
    suite.wait_gone(box.window)
    if program:
        program.close()
    else:
        host.finish()
    print(f"saved {path} ({w} x {h})")


CASES = [
    ("resources", case_resources, (24,)),
    ("opening", case_opening, (24,)),
    ("closing", case_closing, (24,)),
    ("version_line", case_version_line, (24,)),
    ("links", case_links, (24,)),
    ("odd_version", case_odd_version, (24,)),
    ("pictures", case_pictures, (24,)),
    ("gdi", case_gdi, (24,)),
    ("pixels", case_pixels, (24, 8)),
    ("tarnwick", case_tarnwick, (24, 8)),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--odd-host")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--script", required=True, help="the preprocessed resource script, tarnwick.rc.i")
    parser.add_argument("--work", required=True)
    parser.add_argument("--depth", type=int, choices=(24, 8), required=True)
    parser.add_argument("--tarnwick")
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--screenshot")
    options = parser.parse_args()
    suite = Suite(options)
    # One wine server for the whole session, so that each program starts quickly; the first
    # program may have to make the session's Wine prefix, which takes a while.
    subprocess.run(["wineserver", "-p"], env=suite.env, check=False, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    suite.driver_run("count", timeout=180)
    # Where /usr/bin/open exists (Debian's mailcap makes one) Wine's browser helper tries it
    # before xdg-email: naming the helpers makes the stand-ins what a link reaches.
    for key, program in (("Browsers", "xdg-open"), ("Mailers", "xdg-email")):
        subprocess.run([WINE_RUN, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", key, "/d", program, "/f"],
                       env=suite.env, check=True, timeout=60, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if options.screenshot:
        try:
            save_screenshot(suite, options.screenshot)
            return 0
        finally:
            suite.stop_started()
    failed = []
    for name, case, depths in CASES:
        if options.depth not in depths or (options.only and name not in options.only):
            continue
        if name == "tarnwick" and not suite.tarnwick:
            print(f"SKIP {name}: Tarnwick.exe is not built")
            continue
        if name == "odd_version" and not suite.odd_host:
            print(f"SKIP {name}: no --odd-host")
            continue
        started = time.monotonic()
        if os.path.exists(suite.record):
            os.remove(suite.record)
        try:
            case(suite)
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        except Exception as error:  # a failing case must not stop the others
            shot = suite.screenshot(f"FAILED-{name}")
            detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
            print(f"FAIL {name}: {detail}\n     screenshot: {shot.path}")
            failed.append(name)
        finally:
            suite.stop_started()
    print(f"{'FAILED: ' + ', '.join(failed) if failed else 'all passed'} (depth {options.depth})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
