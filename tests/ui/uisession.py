"""Support for the dialog tests: the Win32 driver, the program under test, real X input, the
XDND drag source, screenshots and the small runner that reports each case.

Everything runs inside one private X session (tests/support/xsession.sh), whose DISPLAY and
WINEPREFIX are taken from the environment. Nothing here sleeps blindly: every wait polls a
condition and gives up after a stated bound (uiharness.wait_for).
"""
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import traceback

from uiharness import WAIT_LIMIT, WINE_RUN, Failure, resource_ids, wait_for

# Wine takes its language and code page from the Unix locale: the tests read Wine's own
# English texts ("Open", "Save As", "Error") and hand it Windows-1252 round trips.
os.environ["LC_ALL"] = "C.UTF-8"
os.environ.pop("LANGUAGE", None)

IDS = resource_ids()
IDOK = 1  # the platform's, for "Go!"

# Bounds, generous for a busy two-core machine; a healthy run needs a fraction of each (the
# wait for a window or a change of state is the harness's WAIT_LIMIT).
START_LIMIT = 60.0    # the program's window appears (the first Wine start of a session is slow)
ANSWER_LIMIT = 30.0   # the driver answers one command
EXIT_LIMIT = 20.0     # the program has ended after it was told to close


def windows_path(path):
    """The Windows name of a Unix path through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def ansi(text):
    """The driver's texts carry ANSI bytes as Latin-1 code points; this gives the bytes back."""
    return text.encode("latin-1")


class Driver:
    """The Win32 test driver: one command line in, one JSON line out."""

    def __init__(self, exe):
        self.process = subprocess.Popen([WINE_RUN, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.pending = b""

    @staticmethod
    def _word(word):
        if isinstance(word, int):
            return str(word)
        if isinstance(word, bytes):
            word = word.decode("latin-1")
        return json.dumps(word)

    def __call__(self, verb, *words, limit=ANSWER_LIMIT):
        line = " ".join([verb] + [self._word(w) for w in words]) + "\n"
        self.process.stdin.write(line.encode("latin-1"))
        self.process.stdin.flush()
        deadline = time.monotonic() + limit
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise Failure(f"driver did not answer {verb} within {limit:.0f} s")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise Failure(f"driver ended while answering {verb}")
            self.pending += chunk
        answer, self.pending = self.pending.split(b"\n", 1)
        result = json.loads(answer.decode("ascii"))
        if "error" in result:
            raise Failure(f"driver: {verb}: {result['error']}")
        return result

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


class Program:
    """Tarnwick.exe running under Wine in a folder of its own."""

    def __init__(self, exe, folder):
        self.process = subprocess.Popen([WINE_RUN, exe], cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def exit_code(self, limit=EXIT_LIMIT):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {limit:.0f} s") from None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.running():
            self.process.kill()
        self.process.wait()


def run_tool(*args, limit=30, check=True):
    done = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
    if check and done.returncode != 0:
        raise Failure(f"{args[0]} failed: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode(errors="replace")


class X:
    """Real input through the X server, as a user gives it: keys and the mouse by xdotool."""

    @staticmethod
    def window(title):
        """The X window that Wine made for the top-level window with this exact title."""
        found = run_tool("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check=False).split()
        return found[-1] if found else None

    @staticmethod
    def activate(window):
        run_tool("xdotool", "windowactivate", "--sync", window)

    @staticmethod
    def key(*keys):
        run_tool("xdotool", "key", "--clearmodifiers", *keys)

    @staticmethod
    def type(text):
        run_tool("xdotool", "type", "--delay", "20", text)

    @staticmethod
    def click(x, y, button=1, repeat=1):
        # No --sync: this xdotool waits for a motion that never comes when the pointer is there
        # already. The server handles the motion before the click in any case.
        run_tool("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), str(button))

    @staticmethod
    def screenshot(path):
        run_tool("import", "-window", "root", path, check=False)


class Case:
    """The context of one test case: its own folder, the program, the driver, and clean-up."""

    def __init__(self, suite, name):
        self.suite = suite
        self.name = name
        self.folder = tempfile.mkdtemp(prefix="tarnwick-ui-")
        self.program = None

    @property
    def driver(self):
        return self.suite.driver

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as target:
            target.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return path

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as source:
            return source.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.folder, name))

    def start(self):
        """Starts the program in this case's folder and waits for its dialog."""
        wait_for(lambda: self.driver("main")["hwnd"] == 0, "the previous program's window to go")
        self.program = Program(self.suite.exe, self.folder)
        wait_for(lambda: self.driver("main")["visible"], "the main dialog", limit=START_LIMIT)
        wait_for(lambda: X.window("Tarnwick"), "the dialog's X window")
        return self.state()

    def state(self):
        """The dialog's state; controls can be looked up by id: state['by_id'][103]."""
        state = self.driver("state")
        state["by_id"] = {c["id"]: c for c in state["controls"]}
        return state

    def control(self, control_id):
        return self.state()["by_id"][control_id]

    def click(self, control_id):
        self.driver("click", "main", control_id)

    def set_text(self, control_id, text):
        self.driver("settext", "main", control_id, text)

    def popups(self):
        """Visible top-level windows of the program other than the main dialog."""
        return [w for w in self.driver("windows")["windows"] if not w["main"]]

    def message_box(self, limit=WAIT_LIMIT):
        """Waits for the one error box of the program and gives (window, its text)."""
        def box():
            for window in self.popups():
                texts = [c for c in window["children"] if c["id"] == 0xFFFF]
                if window["class"] == "#32770" and texts:
                    return window, ansi(texts[0]["text"])
            return None
        return wait_for(box, "a message box", limit)

    def no_popup(self):
        popups = self.popups()
        if popups:
            raise Failure(f"unexpected window {popups[0]['title']!r} with {[c['text'] for c in popups[0]['children']]}")

    def wait_idle(self, limit=WAIT_LIMIT):
        """Waits for the end of a run: "Go!" enabled, progress bar hidden, no box open."""
        def idle():
            state = self.state()
            ready = (state["by_id"][IDOK]["enabled"] and not state["by_id"][IDS["IDC_PROGRESS"]]["visible"]
                     and not self.popups())
            return state if ready else None
        return wait_for(idle, "the end of the run", limit)

    def finish(self):
        if self.program:
            self.program.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


class Suite:
    """Runs named cases in order, each in its own folder with its own program; keeps a
    screenshot of every failure and ends with the count of passes and failures."""

    def __init__(self, exe, driver_exe, shots):
        self.exe = exe
        self.shots = shots
        self.driver = Driver(driver_exe)
        self.passed = 0
        self.failed = 0

    def run(self, group, cases):
        os.makedirs(self.shots, exist_ok=True)
        for name, function in cases:
            case = Case(self, name)
            started = time.monotonic()
            try:
                function(case)
                self.passed += 1
                print(f"PASS {group}/{name} ({time.monotonic() - started:.1f} s)", flush=True)
            except Exception as error:  # every failure is reported with its picture, then the next case runs
                self.failed += 1
                shot = os.path.join(self.shots, f"{group}-{name}.png")
                X.screenshot(shot)
                detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
                print(f"FAIL {group}/{name}: {detail}\n  screenshot: {shot}", flush=True)
            finally:
                case.finish()

    def close(self):
        self.driver.close()
        print(f"{self.passed} passed, {self.failed} failed", flush=True)
        return 0 if self.failed == 0 and self.passed > 0 else 1
