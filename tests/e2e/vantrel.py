# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end cases know of Vantrel as its operator meets it: the two builds and
their captions, where each control of the main window stands, the driver-missing dialog,
the dump file and the simulated port's log.

    window = MainWindow(session, program, "vantrel")   # once it is shown and drawn
    window.set_field("SpinEdit2", "12")
    window.run("Button4")                              # clicks, waits until it is over
    window.dump(folder)                                # buf_data.txt, once complete
"""

import os

from harness import centre, dark_row_bands, wait_until

APPLICATION_TITLE = "Vantrel <Kelmora>"
CAPTIONS = {"vantrel": "Vantrel v3.15   by <Kelmora>", "vantrel31": "Vantrel v3.1   by <Kelmora>"}
BUILDS = tuple(CAPTIONS)
CLIENT_SIZE = (620, 372)
DRIVER_MISSING_CAPTION = "Error"
DRIVER_MISSING_LINES = 3

DUMP_FILE = "buf_data.txt"
DUMP_HEADER = "bajt bit7_BUSY bit6_ACK bit5_PAPEROUT bit4_ONLINE bit3_/ERROR"
BUFFER_ENTRIES = 65535
STATUS_OFFSET = 1  # the status register's address is the port's base + 1
PORT_BASES = {"RadioButton1": 0x378, "RadioButton2": 0x278, "RadioButton3": 0x3BC}
DEFAULT_PORT_BASE = 0x278

# Where the controls stand as designed, (left, top, width, height): in the window's client
# area, or in their parent's for those inside Panel1 and GroupBox1.
WINDOW_CONTROLS = {
    "Chartfx1": (8, 1, 609, 160),
    "SpinEdit1": (120, 224, 121, 22),
    "SpinEdit2": (256, 224, 113, 22),
    "SpinEdit3": (264, 320, 41, 22),
    "Button1": (120, 256, 121, 41),
    "Button2": (120, 312, 121, 33),
    "Button3": (384, 216, 129, 33),
}
PANEL1 = (104, 192)
PANEL1_CONTROLS = {
    "Button4": (152, 64, 113, 41),
    "CheckBox1": (224, 136, 81, 17),
    "CheckBox2": (280, 64, 129, 17),  # full build only
}
GROUPBOX1 = {"vantrel": (416, 272), "vantrel31": (416, 264)}
GROUPBOX1_CONTROLS = {
    "RadioButton1": (8, 16, 49, 17),
    "RadioButton2": (8, 32, 49, 17),
    "RadioButton3": (8, 48, 49, 17),
}


def control_place(build, name):
    """(left, top, width, height) of the control in the window's client area."""
    for parent, controls in ((0, 0), WINDOW_CONTROLS), (PANEL1, PANEL1_CONTROLS), (GROUPBOX1[build], GROUPBOX1_CONTROLS):
        if name in controls:
            left, top, width, height = controls[name]
            return parent[0] + left, parent[1] + top, width, height
    raise KeyError(name)


def program_path(layout, build):
    """A build's program in one of the laid-out folders: VANTREL_DEMO_DIR, the simulated port;
    VANTREL_BIN_DIR, the real one."""
    return os.path.join(os.environ[layout], build)


# --- the main window ---

class MainWindow:
    """The main window on the screen, worked by clicks at its controls' places."""

    # A control's text is drawn near black while it is enabled and grey while it is not.
    ENABLED_TEXT_DARKNESS = 80

    def __init__(self, session, program, build):
        self.session = session
        self.build = build
        self.window = session.wait_for_window(program, CAPTIONS[build])
        wait_until(lambda: session.shown_on_desktop(self.window), "the main window on the desktop")
        self.wait_until_enabled("Button3")  # drawn

    def origin(self):
        return self.session.geometry(self.window)[:2]

    def centre(self, name):
        """The control's centre on the screen."""
        x, y = self.origin()
        left, top, width, height = control_place(self.build, name)
        return centre((x + left, y + top, width, height))

    def click(self, name):
        self.session.click(*self.centre(name))

    def set_field(self, name, text):
        """Replaces what the spin field holds by text, typed key by key. The field brings it
        into range once it loses the focus (a click on a button does that)."""
        self.click(name)
        self.session.key("ctrl+a")
        self.session.type_text(text)

    def looks(self, name, image=None):
        """The control's part of the window's picture (taken now unless given), less its border."""
        image = image or self.session.capture(self.window)
        left, top, width, height = control_place(self.build, name)
        border = 3
        return [image.pixel(x, y) for y in range(top + border, top + height - border)
                for x in range(left + border, left + width - border)]

    def looks_enabled(self, name, image=None):
        return min(max(pixel) for pixel in self.looks(name, image)) < self.ENABLED_TEXT_DARKNESS

    def wait_until_enabled(self, name):
        wait_until(lambda: self.looks_enabled(name), f"{name} enabled")

    def start_run(self, button):
        """Clicks a start button; returns the chart as it looked just before."""
        chart = self.looks("Chartfx1")
        self.click(button)
        return chart

    def wait_for_run_end(self, chart_before):
        """Waits until the window shows a run's end: the chart redrawn and the dump button
        given back. The chart is drawn before the buttons are given back, and any picture of
        the window that holds the new chart also shows the buttons' state at that moment,
        so the two together cannot come from an older picture."""
        def over():
            image = self.session.capture(self.window)
            return self.looks("Chartfx1", image) != chart_before and self.looks_enabled("Button3", image)
        wait_until(over, "the run's end on the screen")

    def run(self, button):
        """Starts a run with button and waits until the window shows its end. The run's data
        must differ from what the chart shows before it."""
        self.wait_for_run_end(self.start_run(button))

    def dump(self, folder):
        """Clicks "Zrzuć bufor do pliku" and returns buf_data.txt from folder, the program's
        current directory, once it holds every line."""
        path = os.path.join(folder, DUMP_FILE)
        if os.path.exists(path):
            os.remove(path)
        self.click("Button3")

        def complete():
            try:
                with open(path, "rb") as file:
                    content = file.read()
            except FileNotFoundError:
                return None
            return content if content.count(b"\r\n") == 1 + BUFFER_ENTRIES else None
        return wait_until(complete, f"{DUMP_FILE} complete")


def expect_driver_missing(test, session, program, key, case):
    """Expects program to show the driver-missing dialog and nothing else: its three lines,
    centred within half the screen's width; closed by key (an xdotool key name), the program
    ends with exit code 1, its main window never shown. Keeps a screenshot as case."""
    dialog = session.wait_for_window(program, DRIVER_MISSING_CAPTION)
    test.assertEqual(dialog.wm_class[1], APPLICATION_TITLE)
    x, y, width, height = session.geometry(dialog)
    area_x, area_y, area_width, area_height = session.work_area()
    test.assertLessEqual(width, area_width // 2)
    test.assertLessEqual(abs(x + width / 2 - (area_x + area_width / 2)), 2)
    test.assertLessEqual(abs(y + height / 2 - (area_y + area_height / 2)), 2)
    test.assertEqual(box_text_lines(session, dialog), DRIVER_MISSING_LINES)
    session.screenshot(case)

    session.press_key(dialog, key)
    test.assertEqual(program.wait_exit(), 1, program.output())
    windows = [w for w in session.mapped_windows(program) if not w.tray_icon]
    test.assertEqual([w.title for w in windows], [DRIVER_MISSING_CAPTION], "only the dialog was ever mapped")


def box_text_lines(session, box):
    """Lines of text in a message box above its one button, counted on the screen."""
    bands = wait_until(lambda: dark_row_bands(session.capture(box)), "the box drawn")
    return len(bands) - 1  # the last band is the button's "OK"


# --- the tray icon ---

TRAY_MENU = ("Close", "Restore")


def tray_icon(test, session, program):
    """The program's icon standing in the tray, once it stands there alone."""
    icons = wait_until(lambda: session.tray_icons(program), "the icon in the tray")
    test.assertEqual(len(icons), 1, icons)
    return icons[0]


def choose_from_tray_menu(test, session, program, icon, command):
    """Opens the icon's menu with the right button as a hand does (held until the menu
    stands, then let go), points at command and clicks it."""
    session.press_button(*centre(session.geometry(icon)), button=3)
    menu = wait_until(lambda: session.menus(program), "the icon's menu")[0]
    session.release_button(3)
    lines = wait_until(lambda: dark_row_bands(session.capture(menu)), "the menu drawn")
    test.assertEqual(len(lines), len(TRAY_MENU), "one line for each command")
    top, bottom = lines[TRAY_MENU.index(command)]
    x, y, width, _ = session.geometry(menu)
    point = x + width // 2, y + (top + bottom) // 2
    unlit = session.capture(menu).pixels
    session.move_mouse(*point)
    wait_until(lambda: session.capture(menu).pixels != unlit, f"{command} lit under the mouse")
    session.screenshot("tray_menu")
    session.click(*point)


# --- the dump file ---

def dump_line(value):
    return " ".join([str(value)] + [str((value >> bit) & 1) for bit in range(7, 2, -1)])


def expected_dump(samples):
    """buf_data.txt for a buffer that holds samples at its start and zeros after them."""
    values = list(samples) + [0] * (BUFFER_ENTRIES - len(samples))
    return "".join(line + "\r\n" for line in [DUMP_HEADER] + [dump_line(v) for v in values]).encode("ascii")


def dump_difference(actual, expected):
    """None when the dump is as expected; else where the two first differ, line by line."""
    if actual == expected:
        return None
    actual_lines, expected_lines = actual.split(b"\r\n"), expected.split(b"\r\n")
    for number, (got, wanted) in enumerate(zip(actual_lines, expected_lines), start=1):
        if got != wanted:
            return f"line {number} is {got!r}, expected {wanted!r}"
    return f"{len(actual_lines)} pieces between line ends, expected {len(expected_lines)}"


# --- the simulated port ---

def write_status_script(path, runs):
    """Writes a VANTREL_SIM_STATUS script of (value, count) runs; returns the reads it gives,
    the last value repeating after the end, as a function of how many are made."""
    with open(path, "w") as file:
        file.write(" ".join(f"0x{value:02X}*{count}" if count > 1 else str(value) for value, count in runs) + "\n")

    def reads(count):
        values = [value for value, repeat in runs for _ in range(repeat)]
        return (values + [values[-1]] * count)[:count]
    return reads


class PortLog:
    """The simulated port's event log (VANTREL_SIM_LOG): events, each (kind, address, value,
    time in ns), in their order; address and value are None for OPEN and CLOSE."""

    def __init__(self, path):
        self.path = path

    def events(self):
        """The events logged so far, read lazily: a port polled without pause logs fast."""
        try:
            file = open(self.path)
        except FileNotFoundError:
            return
        with file:
            for line in file:
                if not line.endswith("\n"):
                    break  # still being written
                fields = line.split()
                if len(fields) == 4:
                    yield fields[0], int(fields[1], 16), int(fields[2], 16), int(fields[3])
                elif len(fields) == 2:
                    yield fields[0], None, None, int(fields[1])

    def reads(self, address=None):
        """The byte reads, at address or anywhere, as (address, value, time)."""
        return [(a, v, t) for kind, a, v, t in self.events() if kind == "R" and address in (None, a)]

    def wait_for_reads(self, address, count):
        """Waits until count reads at address are logged."""
        def enough():
            reads = (1 for kind, a, _, _ in self.events() if kind == "R" and a == address)
            return sum(1 for _ in zip(range(count), reads)) == count
        wait_until(enough, f"{count} reads at 0x{address:x}")
