# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real programs in the test X session the way an operator would.

    session = XSession()                       # DISPLAY from the environment
    program = session.start(path, cwd=..., env={...})  # launcher=["chroot", root] too
    dialog = session.wait_for_window(program, "Error")
    session.press_key(dialog, "Return")
    program.wait_exit()                        # the exit code
    session.mapped_windows(program)            # every window of it that was ever mapped
    session.screenshot("case")                 # $VANTREL_E2E_SCREENS/case.png
    session.click(x, y); session.type_text("42")  # the mouse and the keyboard, on the screen
    session.tray_icons(program)                # its icons standing in the tray now

    server = OwnXServer(tray=False)            # a desktop of the case's own, without a tray
    session = XSession(server.display_name)    # closed before server.stop()

    class MyCase(SessionTestCase): ...         # self.session and a fresh self.folder per test

The session watches the root window from before the program starts, so a window that is
mapped and gone again between two looks is still on record: a window the window manager
frames, or a tray embeds, is reparented away from the root, and an override-redirect window
(menu, tooltip) is mapped on the root itself. Every wait is bounded.
"""

import dataclasses
import os
import queue
import select
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass

from Xlib import X, Xatom, display, error
from Xlib.protocol import event as xevent

DEFAULT_TIMEOUT = 20.0  # seconds; generous for sanitizer builds on small machines
POLL_INTERVAL = 0.05
X_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11", "x-session")


def wait_until(predicate, what, timeout=DEFAULT_TIMEOUT):
    """Polls predicate until it returns something true, which it returns; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL_INTERVAL)


@dataclass
class Window:
    id: int
    pid: int
    title: str
    wm_class: tuple  # (instance, class)
    kind: str = "created"  # how it was mapped: "framed" by the window manager,
                           # "embedded" (a tray icon) or "override" (a menu, a tooltip)

    @property
    def tray_icon(self):
        return self.kind == "embedded"


@dataclass
class Image:
    width: int
    height: int
    pixels: bytes  # RGB, 8 bits a channel, row by row

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


def centre(geometry):
    """The middle point of (x, y, width, height)."""
    x, y, width, height = geometry
    return x + width // 2, y + height // 2


def dark_row_bands(image, darkness=100, left=0, right=None):
    """The runs of rows holding a near-black pixel between columns left and right: for a
    window of plain text, one run per line of text."""
    right = image.width if right is None else right
    bands, top = [], None
    for y in range(image.height):
        dark = any(max(image.pixel(x, y)) < darkness for x in range(left, right))
        if dark and top is None:
            top = y
        elif not dark and top is not None:
            bands.append((top, y - 1))
            top = None
    if top is not None:
        bands.append((top, image.height - 1))
    return bands


class Program:
    """A program started by the session; ended by its own pid if a test leaves it running."""

    def __init__(self, path, cwd, env, launcher=()):
        self.path = path
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [*launcher, path], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit code, once the program has ended."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.path} still running after {timeout:.0f} s") from None
        return self.process.returncode

    def running(self):
        return self.process.poll() is None

    def output(self):
        """What the program has written to stdout and stderr."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def end(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.log.close()


class WindowWatcher:
    """Keeps, on a thread and X connection of its own, a record of every window mapped since
    it started, described the moment the X server reports it."""

    def __init__(self, display_name):
        self.display = display.Display(display_name)
        self.describer = WindowDescriber(self.display)
        root = self.display.screen().root
        self.root_id = root.id
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.lock = threading.Lock()
        self.created = {}  # window id -> Window as it was just after its creation
        # (window id, pid) -> Window, every window seen mapped. The server hands the ids of
        # a program that has ended to programs started later, so an id alone is not enough.
        self.mapped = {}
        self.catch_up_requests = queue.Queue()  # of threading.Event, set once caught up
        self.stopping = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.display.close()

    def mapped_windows(self):
        """The record, with everything the server had reported when called."""
        caught_up = threading.Event()
        self.catch_up_requests.put(caught_up)
        if not caught_up.wait(DEFAULT_TIMEOUT):
            raise AssertionError("the window watcher does not answer")
        with self.lock:
            return list(self.mapped.values())

    def _watch(self):
        while not self.stopping:
            select.select([self.display.fileno()], [], [], POLL_INTERVAL)
            try:
                caught_up = self.catch_up_requests.get_nowait()
                self.display.sync()  # a round trip: every earlier event is in by its end
            except queue.Empty:
                caught_up = None
            while self.display.pending_events():
                self._take(self.display.next_event())
            if caught_up:
                caught_up.set()

    def _take(self, event):
        if event.type == X.CreateNotify:
            described = self.describer.describe(event.window.id)
            if described:
                with self.lock:
                    self.created[event.window.id] = described
        elif event.type == X.ReparentNotify and event.parent.id != self.root_id:
            # A frame is a child of the root; a tray embeds its icons deeper down.
            framed = self._parent_of(event.parent) == self.root_id
            self._record(event.window.id, "framed" if framed else "embedded")
        elif event.type == X.MapNotify and event.override:
            self._record(event.window.id, "override")

    def _parent_of(self, x_window):
        try:
            return x_window.query_tree().parent.id
        except (error.BadWindow, error.BadDrawable):
            return None

    def _record(self, window_id, kind):
        described = self.describer.describe(window_id)
        with self.lock:
            described = described or self.created.get(window_id)
            if described and (window_id, described.pid) not in self.mapped:
                self.mapped[window_id, described.pid] = dataclasses.replace(described, kind=kind)


class WindowDescriber:
    def __init__(self, x_display):
        self.display = x_display
        self.atoms = {name: x_display.intern_atom(name) for name in (
            "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING")}

    def describe(self, window_id):
        """The window as it is now, or None when it is gone or names no process."""
        x_window = self.display.create_resource_object("window", window_id)
        try:
            pid = x_window.get_full_property(self.atoms["_NET_WM_PID"], Xatom.CARDINAL)
            if pid is None:
                return None
            name = x_window.get_full_property(self.atoms["_NET_WM_NAME"], self.atoms["UTF8_STRING"])
            title = name.value.decode() if name else (x_window.get_wm_name() or "")
            wm_class = x_window.get_wm_class() or ("", "")
        except (error.BadWindow, error.BadDrawable):
            return None
        if isinstance(title, bytes):
            title = title.decode("latin-1")
        return Window(window_id, int(pid.value[0]), title, tuple(wm_class))


class OwnXServer:
    """An X session for one case alone (Xvfb, openbox and, unless tray is false, trayer) on
    the display $VANTREL_E2E_OWN_DISPLAY, for a case that needs a desktop unlike the shared
    one; x-session waits until each piece works. stop() ends it and frees the display."""

    def __init__(self, tray=True):
        self.display_name = os.environ["VANTREL_E2E_OWN_DISPLAY"]
        self.state = tempfile.mkdtemp(prefix="vantrel-x-session-")
        command = [X_SESSION, "start", self.display_name, self.state] + ([] if tray else ["--no-tray"])
        try:
            subprocess.run(command, check=True, timeout=DEFAULT_TIMEOUT)
        except BaseException:
            self.stop()  # whatever pieces did come up
            raise

    def stop(self):
        subprocess.run([X_SESSION, "stop", self.state], check=True, timeout=DEFAULT_TIMEOUT)
        shutil.rmtree(self.state)


class XSession:
    def __init__(self, display_name=None):
        self.display_name = display_name or os.environ["DISPLAY"]
        self.environment = dict(os.environ, DISPLAY=self.display_name)
        self.environment.pop("QT_QPA_PLATFORM", None)
        # Qt wants a runtime folder and makes /tmp/runtime-USER without one: a private one instead.
        self.runtime_folder = None
        if not self.environment.get("XDG_RUNTIME_DIR"):
            self.runtime_folder = tempfile.mkdtemp(prefix="vantrel-runtime-")
            self.environment["XDG_RUNTIME_DIR"] = self.runtime_folder
        # Settings of the session's own: PulseView reopens the files of its last session, which
        # another case's may have been.
        self.config_folder = tempfile.mkdtemp(prefix="vantrel-config-")
        self.environment["XDG_CONFIG_HOME"] = self.config_folder
        self.watcher = WindowWatcher(self.display_name)
        self.display = display.Display(self.display_name)
        self.describer = WindowDescriber(self.display)
        self.root = self.display.screen().root
        self.atoms = {name: self.display.intern_atom(name) for name in (
            "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_CLIENT_LIST")}
        self.programs = []

    def close(self):
        for program in self.programs:
            program.end()
        self.watcher.stop()
        self.display.close()
        if self.runtime_folder:
            shutil.rmtree(self.runtime_folder, ignore_errors=True)
        shutil.rmtree(self.config_folder, ignore_errors=True)

    # --- programs ---

    def start(self, path, cwd, env=None, launcher=()):
        """Starts path in cwd with the environment plus env; DISPLAY is the session's. A
        launcher that execs its last argument (such as chroot ROOT) may run it; the
        process is then the program's."""
        program = Program(path, cwd, dict(self.environment, **(env or {})), launcher)
        self.programs.append(program)
        return program

    # --- windows ---

    def mapped_windows(self, program):
        """Every window of program that was mapped since the session began."""
        return [w for w in self.watcher.mapped_windows() if w.pid == program.pid]

    def wait_for_window(self, program, title, timeout=DEFAULT_TIMEOUT):
        """The first mapped window of program titled title (its title read afresh). Fails
        at once when the program ends without one."""
        def found():
            running = program.running()
            for window in self.mapped_windows(program):
                current = self.describer.describe(window.id)
                if current and current.title == title:
                    return current
            if not running:
                raise AssertionError(f"{program.path} ended with exit code {program.wait_exit()} "
                                     f"and no window titled {title!r}:\n{program.output()}")
            return None
        return wait_until(found, f"a window titled {title!r}", timeout)

    def geometry(self, window):
        """(x, y, width, height) of the window's client area on the root."""
        x_window = self.display.create_resource_object("window", window.id)
        geometry = x_window.get_geometry()
        origin = x_window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y, geometry.width, geometry.height

    def work_area(self):
        """(x, y, width, height) of the desktop's work area: the screen less any panels."""
        area = self.root.get_full_property(self.display.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL)
        if area:
            return tuple(area.value[:4])
        screen = self.display.screen()
        return 0, 0, screen.width_in_pixels, screen.height_in_pixels

    def capture(self, window):
        """The window's client area as it shows now."""
        ppm = self._tool("import", "-window", str(window.id), "-depth", "8", "ppm:-")
        magic, size, maxval, pixels = ppm.split(b"\n", 3)
        assert magic == b"P6" and maxval == b"255", "unexpected picture format from import"
        width, height = map(int, size.split())
        return Image(width, height, pixels[:width * height * 3])

    def screenshot(self, name, window=None):
        """Keeps the whole screen, or the window in its frame, as $VANTREL_E2E_SCREENS/<name>.png."""
        folder = os.environ.get("VANTREL_E2E_SCREENS", "e2e-screens")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{name}.png")
        self._tool("import", "-window", str(self._frame_of(window).id) if window else "root", path)
        return path

    def _frame_of(self, window):
        """The window manager's frame around window: its ancestor just below the root."""
        x_window = self.display.create_resource_object("window", window.id)
        while (parent := x_window.query_tree().parent).id != self.root.id:
            x_window = parent
        return x_window

    # --- input ---

    def press_key(self, window, key):
        """Activates the window and types key (an xdotool key name) as a real keyboard would."""
        self._tool("xdotool", "windowactivate", "--sync", str(window.id))
        self.key(key)

    def key(self, key):
        """Types key (an xdotool key name, such as "ctrl+a") into the window that has the focus."""
        self._tool("xdotool", "key", "--clearmodifiers", key)

    def type_text(self, text):
        """Types text into the window that has the focus, one key after another."""
        self._tool("xdotool", "type", "--clearmodifiers", "--delay", "20", text)

    # The mouse commands move and click in one xdotool run, so that the X server takes them
    # in that order. (Its --sync waits for a move and hangs when the mouse is already there.)

    def click(self, x, y, button=1):
        """Moves the mouse to (x, y) on the root and clicks button (1 left, 2 middle, 3 right)."""
        self._tool("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def double_click(self, x, y, button=1):
        """Two clicks at (x, y) well within the double-click interval."""
        self._tool("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "60", str(button))

    def move_mouse(self, x, y):
        self._tool("xdotool", "mousemove", str(x), str(y))

    def press_button(self, x, y, button=1):
        """Moves the mouse to (x, y) and holds button down; release_button lets go."""
        self._tool("xdotool", "mousemove", str(x), str(y), "mousedown", str(button))

    def release_button(self, button=1):
        self._tool("xdotool", "mouseup", str(button))

    def minimise(self, window):
        """Asks the window manager to minimise the window, as its title bar's button does."""
        self._tool("xdotool", "windowminimize", str(window.id))

    def activate(self, window):
        """Asks the window manager to bring the window back and give it the focus, as a
        taskbar's entry does."""
        self._tool("xdotool", "windowactivate", "--sync", str(window.id))

    def close_window(self, window):
        """Asks the window to close, as the title bar's close button does."""
        x_window = self.display.create_resource_object("window", window.id)
        message = xevent.ClientMessage(
            window=x_window, client_type=self.atoms["WM_PROTOCOLS"],
            data=(32, [self.atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
        x_window.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()

    # --- what the desktop shows ---

    def viewable(self, window):
        """The window is mapped and so are all its ancestors: it stands on the screen."""
        x_window = self.display.create_resource_object("window", window.id)
        try:
            return x_window.get_attributes().map_state == X.IsViewable
        except (error.BadWindow, error.BadDrawable):
            return False

    def on_client_list(self, window):
        """The window manager lists the window among those it manages, as taskbars read it."""
        clients = self.root.get_full_property(self.atoms["_NET_CLIENT_LIST"], Xatom.WINDOW)
        return clients is not None and window.id in clients.value

    def shown_on_desktop(self, window):
        return self.viewable(window) and self.on_client_list(window)

    def hidden_from_desktop(self, window):
        return not self.viewable(window) and not self.on_client_list(window)

    def tray_icons(self, program):
        """The windows of program that stand in the tray now: embedded and viewable."""
        return [w for w in self.mapped_windows(program) if w.tray_icon and self.viewable(w)]

    def menus(self, program):
        """The override-redirect windows of program (menus, tooltips) on the screen now."""
        return [w for w in self.mapped_windows(program) if w.kind == "override" and self.viewable(w)]

    def _tool(self, *command):
        """Runs an X tool on the session's display; its standard output."""
        return subprocess.run(command, env=self.environment, check=True, capture_output=True,
                              timeout=DEFAULT_TIMEOUT).stdout


class SessionTestCase(unittest.TestCase):
    """A case in the test X session, with a fresh folder of its own to start programs in
    (where they write buf_data.txt); both are cleaned up after the case."""

    def setUp(self):
        self.session = XSession()
        self.addCleanup(self.session.close)
        self.folder = tempfile.mkdtemp(prefix="vantrel-e2e-")
        self.addCleanup(shutil.rmtree, self.folder)
