"""End-to-end harness: the real velmora on its own Xvfb display with openbox.

Every test case gets a display, a window manager, a temporary home and its own
copy of the app, so test files can run side by side under `ctest -j`.  All of
it is torn down after the case, also when the case fails or the app hangs:
the processes run in process groups of their own, die with the harness
(PR_SET_PDEATHSIG) and are killed by group in the clean-up.

Drive the app with real X events (xdotool), read what the stand-in core
received from VELMORA_SIM_LOG, compare screenshots (Pillow).
"""

import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SCREEN_WIDTH = 1600
SCREEN_HEIGHT = 1000

# Generous limits: the suite runs with several programs in parallel.
START_TIMEOUT = 30.0
WAIT_TIMEOUT = 20.0
EXIT_TIMEOUT = 10.0

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child before exec: a harness killed by ctest's timeout takes
    # its X server, window manager and app with it.
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    except OSError:
        pass


def velmora_binary():
    path = os.environ.get("VELMORA_BIN")
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "build", "bin", "velmora")


# What Qt says when objects outlive the application's event machinery:
# widgets or timers torn down after the application object.
TEARDOWN_WARNINGS = ("QBasicTimer::start", "QBasicTimer::stop", "QObject::startTimer", "QObject::killTimer",
                     "QWidget: Must construct a QApplication")


class WaitTimeout(AssertionError):
    pass


def json_lines(path):
    """The JSON values of a file written one a line, or [] while it is
    missing or a line is still being written."""
    try:
        with open(path) as f:
            return [json.loads(line) for line in f.read().splitlines() if line.strip()]
    except (OSError, ValueError):
        return []


def near(pixel, colour, tolerance=12):
    """Whether a pixel's red, green and blue are each within tolerance of colour's."""
    return all(abs(int(a) - int(b)) <= tolerance for a, b in zip(pixel[:3], colour))


def wait_until(predicate, timeout=WAIT_TIMEOUT, interval=0.1, what="condition"):
    """Polls predicate until it returns a truthy value, which is returned.
    Fails the test with `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # a window that vanished between two calls
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


def wait_steady(read, what, same=lambda a, b: a == b, looks=3, timeout=WAIT_TIMEOUT):
    """What read() gives once `looks` reads in a row agree (and it is
    truthy): something moving (an animation, a frame the window manager
    places, a slider's thumb) has come to rest."""
    seen = []

    def steady():
        seen.append(read())
        del seen[:-looks]
        return len(seen) == looks and seen[-1] and all(same(seen[0], v) for v in seen[1:]) and seen[-1]
    return wait_until(steady, timeout, what=what)


def retry_until(act, done, what, every=3.0, timeout=WAIT_TIMEOUT):
    """Does act(), then waits up to `every` seconds for done(), and again
    until done() answers: for input the app may miss while it is not yet
    ready to take it. Answers what done() answered."""
    def attempt():
        act()
        try:
            return wait_until(done, every, what=what)
        except WaitTimeout:
            return None
    return wait_until(attempt, timeout, what=what)


class Window:
    """An X window, as xdotool sees it."""

    def __init__(self, session, wid):
        self.session = session
        self.id = int(wid)

    def __repr__(self):
        return f"Window({self.id:#x}, {self.title()!r})"

    def title(self):
        return self.session.xdotool("getwindowname", str(self.id), check=False).strip()

    def geometry(self):
        """(x, y, width, height) of the client area in root coordinates."""
        out = self.session.xdotool("getwindowgeometry", "--shell", str(self.id))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def activate(self):
        self.session.xdotool("windowactivate", "--sync", str(self.id), check=False)
        self.session.xdotool("windowfocus", "--sync", str(self.id), check=False)

    def close(self):
        """The window manager's close, as its title bar button does it."""
        self.session.wm_close(self.id)

    def click(self, x, y, button=1):
        """Clicks at (x, y) relative to the window's top-left corner."""
        wx, wy, _, _ = self.geometry()
        self.session.click(wx + x, wy + y, button)

    def screenshot(self):
        x, y, w, h = self.geometry()
        return self.session.screenshot((x, y, x + w, y + h))

    def exists(self):
        return self.id in self.session.all_window_ids()


class Session:
    """One X display with openbox and (after start_app) one velmora process."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-e2e-")
        os.chmod(self.tmp, 0o700)
        self.home = os.path.join(self.tmp, "home")
        self.runtime_dir = os.path.join(self.tmp, "run")
        self.user_home = os.path.join(self.tmp, "user")
        self.sim_log = os.path.join(self.tmp, "sim.log")
        self.operation_log = os.path.join(self.tmp, "operations.log")
        for d in (self.home, self.runtime_dir, self.user_home):
            os.makedirs(d, mode=0o700)
        self.display = None
        self.xvfb = None
        self.wm = None
        self.apps = []
        self.app_logs = []
        self.helpers = []  # a private session bus and keyring, when a case asks for them

    # ---- environment -----------------------------------------------------

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "DBUS_", "WAYLAND_", "XDG_", "VELMORA_"))}
        env.pop("XAUTHORITY", None)
        env.update({
            "DISPLAY": self.display or "",
            "HOME": self.user_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_HOME": os.path.join(self.user_home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.user_home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.user_home, ".local", "share"),
        })
        return env

    def app_env(self, extra=None):
        env = self.base_env()
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "VELMORA_HOME": self.home,
            "VELMORA_KEYCHAIN": "memory",
            "VELMORA_SIM_LOG": self.sim_log,
            "VELMORA_SIM_OPERATION_LOG": self.operation_log,
            # No desktop session bus: the keychain and portals stay local.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        })
        if extra:
            env.update(extra)
        return env

    def _spawn(self, args, env, log_name):
        log = open(os.path.join(self.tmp, log_name), "ab")
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=_die_with_parent, cwd=self.tmp)
        log.close()
        return proc

    # ---- X server and window manager -------------------------------------

    def start_display(self):
        """Starts Xvfb and openbox. Returns an error text when no X server can
        be started (the caller skips), None on success."""
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            return "Xvfb is not installed"
        read_fd, write_fd = os.pipe()
        try:
            with open(os.path.join(self.tmp, "xvfb.log"), "ab") as log:
                self.xvfb = subprocess.Popen(
                    [xvfb, "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
                     "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    start_new_session=True, preexec_fn=_die_with_parent, env=self.base_env())
        except OSError as e:
            os.close(read_fd)
            return f"Xvfb could not be run: {e}"
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + START_TIMEOUT
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([r], [], [], 0.5)
                if ready:
                    chunk = os.read(r.fileno(), 16)
                    if not chunk:
                        break
                    number += chunk
                elif self.xvfb.poll() is not None:
                    break
        if not number.strip().isdigit():
            return f"Xvfb did not start: {self.read_file('xvfb.log')[-500:]}"
        self.display = ":" + number.decode().strip()

        if not shutil.which("openbox"):
            raise AssertionError("openbox is not installed (scripts/deps installs it)")
        self.wm = self._spawn(["openbox", "--sm-disable"], self.base_env(), "openbox.log")
        wait_until(self._wm_running, START_TIMEOUT, what="openbox to manage the display")
        return None

    def _wm_running(self):
        if self.wm.poll() is not None:
            raise AssertionError(f"openbox exited: {self.read_file('openbox.log')[-500:]}")
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.base_env(),
                             capture_output=True, text=True, timeout=10).stdout
        return "window id" in out

    # ---- the app ---------------------------------------------------------

    def set_local_option(self, key, value):
        """Stores a local option in the stand-in core's file before it starts."""
        path = os.path.join(self.home, "local-options.json")
        options = {}
        if os.path.exists(path):
            with open(path) as f:
                options = json.load(f)
        options[key] = value
        with open(path, "w") as f:
            json.dump(options, f)
        os.chmod(path, 0o600)

    def stored_option(self, file_name, key):
        """A value of one of the stand-in core's option files in the home
        (local-options.json, local-ui-options.json, ...); None when absent."""
        try:
            with open(os.path.join(self.home, file_name)) as f:
                return json.load(f).get(key)
        except (OSError, ValueError):
            return None

    def local_options(self):
        """The app's option file as it stands ({} while there is none or it is being written)."""
        try:
            with open(os.path.join(self.home, "local-options.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def start_app(self, *args, env=None, wait_main=True, entry="trial", guide="done", binary=None):
        """Starts velmora (or the given executable of it, an installed one)
        with its private home. Returns the process; with
        wait_main, waits for its main window and stores it in main_window.
        entry: the portal's remembered entry choice when none is stored yet
        ("trial" opens the connection entry at once, as for a user who chose
        it before); None leaves the portal to ask. guide: the member tour's
        state when none is stored yet ("done": a member who took it before
        meets no tour); None leaves it to open after the first sign-in."""
        path = os.path.join(self.home, "local-options.json")
        stored = {}
        if os.path.exists(path):
            with open(path) as f:
                stored = json.load(f)
        if entry is not None and "brisel-orvo-entry-v1" not in stored:
            self.set_local_option("brisel-orvo-entry-v1", entry)
        if guide is not None and "brisel-orvo-guide-member-v2" not in stored:
            self.set_local_option("brisel-orvo-guide-member-v2", guide)
        # The main window opens at the frame the roads' coordinates were
        # measured on, 1000 × 640 in the middle of the screen, unless the
        # case stores a placement (or an empty one) of its own.
        ui_path = os.path.join(self.home, "local-ui-options.json")
        ui = {}
        if os.path.exists(ui_path):
            with open(ui_path) as f:
                ui = json.load(f)
        if "orvo-window-layout-v1" not in ui and "wm_outgoing_Main" not in ui:
            ui["orvo-window-layout-v1"] = json.dumps({"home": {
                "bounds": [(SCREEN_WIDTH - 1000) // 2, (SCREEN_HEIGHT - 640) // 2, 1000, 640],
                "workArea": [0, 0, SCREEN_WIDTH, SCREEN_HEIGHT], "scale": 1, "maximized": False},
                "macFrameOrigin": "primary"})
            with open(ui_path, "w") as f:
                json.dump(ui, f)
            os.chmod(ui_path, 0o600)
        binary = binary or velmora_binary()
        if not os.access(binary, os.X_OK):
            raise AssertionError(f"no velmora binary at {binary} (build the velmora target)")
        log_name = f"velmora-{len(self.apps)}.log"
        proc = self._spawn([binary, *args], self.app_env(env), log_name)
        self.apps.append(proc)
        self.app_logs.append(log_name)
        if wait_main:
            self.main_window = self.wait_window(pid=proc.pid, what="the main window", timeout=START_TIMEOUT)
        return proc

    @property
    def app(self):
        return self.apps[-1]

    def app_log(self, index=-1):
        return self.read_file(self.app_logs[index])

    def wait_exit(self, proc=None, timeout=EXIT_TIMEOUT):
        """Waits for the process to end; returns its exit code. Fails on time out."""
        proc = proc or self.app
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"velmora still running {timeout:.0f} s later")

    # ---- windows ---------------------------------------------------------

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.base_env(), capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout

    def all_window_ids(self):
        out = self.xdotool("search", "--onlyvisible", "--name", "", check=False)
        return [int(x) for x in out.split()]

    def windows(self, title=None, cls=None, pid=None):
        """Visible windows matching every given filter (title and class are
        regular expressions, as xdotool takes them)."""
        # --all: xdotool otherwise matches a window that meets any one filter.
        query = ["search", "--all", "--onlyvisible"]
        if pid is not None:
            query += ["--pid", str(pid)]
        if cls is not None:
            query += ["--class", cls]
        query += ["--name", title if title is not None else ""]
        out = self.xdotool(*query, check=False)
        found = [Window(self, w) for w in out.split()]
        # Qt keeps a hidden leader window per process; only real toplevels count.
        return [w for w in found if self._is_toplevel(w.id)]

    def _is_toplevel(self, wid):
        r = subprocess.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_WINDOW_TYPE"], env=self.base_env(),
                           capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "WM_STATE" in r.stdout and "Normal" in r.stdout

    def wait_window(self, title=None, cls=None, pid=None, timeout=WAIT_TIMEOUT, what=None):
        what = what or f"a window titled {title!r}"
        return wait_until(lambda: (self.windows(title, cls, pid) or [None])[0], timeout, what=what)

    def wait_no_window(self, title=None, cls=None, pid=None, timeout=WAIT_TIMEOUT, what=None):
        what = what or f"no window titled {title!r}"
        wait_until(lambda: not self.windows(title, cls, pid), timeout, what=what)

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return Window(self, out) if out.isdigit() else None

    def wm_close(self, wid):
        """Asks openbox to close the window (_NET_CLOSE_WINDOW); it sends the
        client WM_DELETE_WINDOW, the same request as its close button."""
        r = subprocess.run(["wmctrl", "-i", "-c", hex(wid)], env=self.base_env(), capture_output=True, text=True,
                           timeout=20)
        if r.returncode != 0:
            raise AssertionError(f"wmctrl could not close {wid:#x}: {r.stderr.strip()}")

    # ---- input -----------------------------------------------------------

    def move_pointer(self, x, y):
        # --sync waits for the pointer to move, which never happens when it
        # is already there.
        if self.pointer() == (x, y):
            return
        self.xdotool("mousemove", "--sync", str(x), str(y))

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.xdotool("click", str(button))

    def type_text(self, text, delay_ms=40):
        self.xdotool("type", "--delay", str(delay_ms), "--", text)

    def key(self, *keys):
        """Presses key names as xdotool knows them ("Return", "KP_Enter", "Escape", "ctrl+a")."""
        self.xdotool("key", "--delay", "60", *keys)

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def cursor_image(self):
        """The pointer image the X server shows now, as XFixes reports it:
        (width, height, pixels as ARGB integers). Screenshots never contain
        the pointer, so this is how a test sees its shape."""
        return _read_cursor_image(self.display)

    # ---- the app's own roads -------------------------------------------

    # The remote-ID field of the main window's home page (the portal's manual
    # mode, its compact form), relative to the window: the page lays it out
    # at a fixed place from the top left.
    ID_FIELD = (180, 126)
    # The same field on the home page of the edition without the portal.
    HOME_ID_FIELD = (380, 104)
    # The connection-kind button ("⋯") right of Connect, relative to the
    # window, and half its height (the menu opens under it).
    KIND_BUTTON = (518, 126)
    KIND_BUTTON_HALF = 20
    # The entries of the menu it opens, top to bottom.
    CONNECTION_KINDS = ("file transfer", "camera", "terminal", "tunnel")

    def enter_peer_id(self, peer_id, window=None):
        """Types the peer id into the main window's ID field, in place of
        whatever it held."""
        window = window or self.main_window
        window.activate()
        window.click(*getattr(self, "id_field", self.ID_FIELD))
        self.key("ctrl+a")
        self.type_text(peer_id)
        return window

    def connect(self, peer_id, window=None):
        """Types the peer id into the main window's ID field and presses
        Return, as a user starting a direct connection does."""
        self.enter_peer_id(peer_id, window)
        self.key("Return")

    def connect_as(self, kind, peer_id, window=None):
        """Opens a connection of one of CONNECTION_KINDS to the peer as a user
        does: its id in the ID field, the "⋯" beside Connect, the kind's entry
        in the menu that opens."""
        entry = self.CONNECTION_KINDS.index(kind)
        window = self.enter_peer_id(peer_id, window)
        # The menu opens under the button (pressed in its middle), its
        # entries 20 high below an 8 pixel margin. It is a window of its own,
        # mapped before it is drawn: the click waits for its entries to show
        # where the page was, or it lands on the page.
        top = self.KIND_BUTTON[1] + self.KIND_BUTTON_HALF
        entries = (self.KIND_BUTTON[0] - 20, top, self.KIND_BUTTON[0] + 90, top + 8 + 20 * len(self.CONNECTION_KINDS))
        wx, wy, _, _ = window.geometry()
        area = (wx + entries[0], wy + entries[1], wx + entries[2], wy + entries[3])
        page = self.screenshot(area)
        windows = set(self.all_window_ids())
        window.click(*self.KIND_BUTTON)
        wait_until(lambda: set(self.all_window_ids()) - windows and images_differ(page, self.screenshot(area)) > 0.05,
                   what="the connection-kind menu")
        window.click(self.KIND_BUTTON[0] + 30, top + 8 + 20 * entry + 10)

    def remote_windows(self):
        return self.windows(title=" - Remote Desktop - ")

    def wait_remote_window(self, peer_id=None, timeout=WAIT_TIMEOUT):
        # "<id> - Remote Desktop - ...", "<id>@<host> - ..." once the peer told its name.
        title = f"^{peer_id}(@[^ ]*)? - Remote Desktop - " if peer_id else " - Remote Desktop - "
        return self.wait_window(title=title, timeout=timeout, what=f"the remote window of {peer_id or 'a peer'}")

    def password_prompts(self):
        """How many password prompts the app has shown (each reads the
        remember flag first)."""
        return len(self.sim_ops("session_get_remember"))

    # The frame of a field that holds the keyboard, in both looks.
    FOCUS_BLUE = (0x00, 0x71, 0xFF)

    def field_has_keyboard(self, window):
        """Whether a field of the window is framed in the focus colour: a row
        of the frame's edge runs wider than the blue OK button beside it."""
        shot = window.screenshot().convert("RGB")
        w, h = shot.size
        px = shot.load()
        return any(sum(1 for x in range(0, w, 2) if near(px[x, y], self.FOCUS_BLUE, 30)) > 75 for y in range(h))

    def wait_password_prompt(self, asked, what="the password prompt"):
        """Waits for a password prompt after the `asked` ones before, until
        its field has the focus: it takes it a moment after it is shown, and
        keys typed before go elsewhere."""
        wait_until(lambda: self.password_prompts() > asked, what=what)
        wait_until(lambda: (lambda active: active and self.field_has_keyboard(active))(self.active_window()),
                   what=f"the field of {what} to hold the keyboard")

    def open_password_prompt(self, peer_id):
        """Connects to the peer; answers its remote window once the password
        prompt is up."""
        asked = self.password_prompts()
        self.connect(peer_id)
        window = self.wait_remote_window(peer_id)
        self.wait_password_prompt(asked)
        return window

    def log_in_remote(self, peer_id, password=None):
        """Connects to the peer, types its password into the prompt (None: the
        peer asks for none) and waits for its picture; answers the remote
        window, active."""
        if password is None:
            self.connect(peer_id)
            window = self.wait_remote_window(peer_id)
        else:
            window = self.open_password_prompt(peer_id)
            self.type_text(password)
            self.key("Return")
        wait_until(lambda: len(self.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        window.activate()
        return window

    # The toolbar's disconnect button: its light-red face over the picture.
    DISCONNECT_FACE = (0xFF, 0x8A, 0x80)

    # What stands between the keyboard menu's divider and the 12 px gap before
    # the disconnect button on a remote desktop's labelled bar: the game-mode
    # control (131 px), its divider (11 px) and the more menu (56 px). Tests
    # that find a menu by its offset from the disconnect button add this.
    TOOLBAR_GAME_AND_MORE = 131 + 11 + 56

    def toolbar_disconnect_box(self, window):
        """(left, top, right, bottom) of the toolbar's disconnect button in
        window coordinates, once it shows."""
        def look():
            shot = window.screenshot()
            w, h = shot.size
            px = shot.load()
            hits = [(x, y) for y in range(0, min(h, 200)) for x in range(w // 4, w * 3 // 4)
                    if near(px[x, y], self.DISCONNECT_FACE)]
            if len(hits) < 20:
                return None
            # The button is the bar's last; the edges of the red recording and
            # call buttons before it come near its colour too.
            right = max(p[0] for p in hits)
            hits = [p for p in hits if p[0] > right - 24]
            xs, ys = [p[0] for p in hits], [p[1] for p in hits]
            return min(xs), min(ys), max(xs), max(ys)
        return wait_until(look, what="the toolbar over the picture")

    def toolbar_disconnect_button(self, window):
        """The centre of the toolbar's disconnect button, once it shows."""
        left, top, right, bottom = self.toolbar_disconnect_box(window)
        return (left + right) // 2, (top + bottom) // 2

    def tab_close_mark(self, window, over=(100, 14)):
        """The centre, in window coordinates, of the close mark of the tab
        under `over`: the mark shows only while the pointer is over its tab,
        so it is where the tab bar changes when the pointer comes."""
        wx, wy, w, _ = window.geometry()
        self.move_pointer(wx + w // 2, wy + 120)
        bar = (wx, wy, wx + w, wy + 28)
        wait_until(lambda: self.pointer() == (wx + w // 2, wy + 120), what="the pointer off the tab bar")
        before = self.screenshot(bar).convert("RGB")
        self.move_pointer(wx + over[0], wy + over[1])

        def changed():
            after = self.screenshot(bar).convert("RGB")
            a, b = before.load(), after.load()
            hits = [(x, y) for y in range(after.size[1]) for x in range(after.size[0])
                    if sum(abs(p - q) for p, q in zip(a[x, y], b[x, y])) > 60]
            return hits if len(hits) > 12 else None

        hits = wait_until(changed, what="the tab's close mark under the pointer")
        xs, ys = [p[0] for p in hits], [p[1] for p in hits]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2

    def open_toolbar_menu(self, window, left_of_disconnect):
        """Clicks the toolbar's button that stands left_of_disconnect pixels
        left of the disconnect button's centre; answers the top-left corner
        in the window of the light menu card that opens under it, None when
        none opens. The menu opens flush with the button's left edge."""
        cx, cy = self.toolbar_disconnect_button(window)
        bx = cx - left_of_disconnect
        left = bx - 28
        column = lambda px: [tuple(px[left + 10, y][:3]) for y in range(cy, cy + 80)]
        before = column(window.screenshot().load())
        window.click(bx, cy)

        def card():
            # The card's light face, first where the column under its left
            # edge turned light (the picture behind it may be light itself).
            now = column(window.screenshot().load())
            for i, colour in enumerate(now):
                if min(colour) > 200 and colour != before[i]:
                    return left, cy + i
            return None

        try:
            return wait_until(card, timeout=5, what="the toolbar menu")
        except WaitTimeout:
            return None

    # ---- the desktop's selections ------------------------------------------

    def selection(self, which="clipboard"):
        """The text of an X selection ("clipboard" or "primary"), "" when
        nobody holds it."""
        r = subprocess.run(["xclip", "-o", "-selection", which], env=self.base_env(), capture_output=True,
                           timeout=10)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else ""

    def set_selection(self, text, which="clipboard"):
        """Holds the text as an X selection, as another program would, until
        someone else takes it (xclip serves it from the background)."""
        proc = subprocess.Popen(["xclip", "-i", "-selection", which], env=self.base_env(), stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        proc.communicate(text.encode(), timeout=10)
        wait_until(lambda: self.selection(which) == text, what=f"the {which} selection to hold the text")

    # ---- screenshots -----------------------------------------------------

    def screenshot(self, bbox=None):
        from PIL import ImageGrab
        return ImageGrab.grab(bbox=bbox, xdisplay=self.display)

    def still_screenshot(self, bbox, what="the picture at rest"):
        """A screenshot of bbox once it stays the same over three looks in a
        row: an animation (a sliding strip, a growing card) has ended."""
        return wait_steady(lambda: self.screenshot(bbox).convert("RGB"), what,
                           same=lambda a, b: images_differ(a, b) == 0)

    def save_screenshot(self, name, image=None):
        image = image or self.screenshot()
        path = os.path.join(self.tmp, name if name.endswith(".png") else name + ".png")
        image.save(path)
        return path

    # ---- stand-in core files --------------------------------------------

    def read_file(self, name):
        try:
            with open(os.path.join(self.tmp, name), "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def sim_log_entries(self, path=None):
        """The session operations the stand-in core received, oldest first
        (with path=operation_log: every operation)."""
        try:
            with open(path or self.sim_log, "r") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        entries = []
        for line in lines:
            try:
                entries.append(json.loads(line))
            except ValueError:
                pass  # a line still being written
        return entries

    def sim_ops(self, op):
        return [e for e in self.sim_log_entries() if e.get("op") == op]

    def core_ops(self, *ops):
        """The names of every operation the stand-in core received, oldest
        first; only those of ops when given."""
        names = [e.get("op") for e in self.sim_log_entries(self.operation_log)]
        return [n for n in names if not ops or n in ops]

    def sim_peers(self):
        path = os.path.join(self.home, "sim-peers.json")
        with open(path) as f:
            data = json.load(f)
        return data["peers"] if isinstance(data, dict) else data

    def demo_peer(self, timeout=WAIT_TIMEOUT):
        """(id, password) of the demo peer the stand-in writes on its first start."""
        path = os.path.join(self.home, "sim-peers.json")
        wait_until(lambda: os.path.exists(path) and self.sim_peers(), timeout, what="sim-peers.json")
        peer = self.sim_peers()[0]
        return str(peer["id"]), str(peer.get("password", ""))

    def store_account_sign_in(self, account_url, display_name="Ann"):
        """Before the start: signs ann01 in on the demo account server and
        leaves the sign-in in the home as the app stores it, with the given
        display name as the stored user's. Answers the token."""
        answer = account_post(account_url, "/api/login",
                              {"username": "ann01", "password": "Ann-Secret-1", "type": "account"})
        token = answer["access_token"]
        options = {"access_token": token,
                   "user_info": json.dumps({"name": "ann01", "display_name": display_name, "avatar": "",
                                            "status": 1})}
        path = os.path.join(self.home, "local-options.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump(options, f)
        return token

    def box_edition(self):
        """Before the start: the edition that shows the core's connection
        errors as boxes, in place of the default outgoing-only edition's
        automatic reconnect."""
        path = os.path.join(self.home, "core-config.json")
        with open(path, "w") as f:
            f.write('{"edition": {"outgoing_only": false}}')
        os.chmod(path, 0o600)
        # That edition's home page has its own connection entry.
        self.id_field = self.HOME_ID_FIELD

    def add_sim_peer(self, peer):
        """Adds or replaces a simulated peer (by id); read by the next connection."""
        path = os.path.join(self.home, "sim-peers.json")
        peers = self.sim_peers() if os.path.exists(path) else []
        peers = [p for p in peers if str(p.get("id")) != str(peer["id"])] + [peer]
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(peers, f)
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)

    # ---- a desktop keyring -----------------------------------------------

    def start_keyring(self):
        """Starts a private session bus with an unlocked Secret Service
        (gnome-keyring) of its own, beside the case's other processes; answers
        the app environment that keeps secrets there instead of in memory."""
        for program in ("dbus-daemon", "gnome-keyring-daemon"):
            if not shutil.which(program):
                raise AssertionError(f"{program} is not installed (scripts/deps installs it)")
        env = self.base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.tmp, "dbus.log"), "ab") as log:
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
                                   pass_fds=(write_fd,), env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)
        os.close(write_fd)
        self.helpers.append(bus)
        address = b""
        deadline = time.monotonic() + START_TIMEOUT
        with os.fdopen(read_fd, "rb") as r:
            while not address.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([r], [], [], 0.5)
                if ready:
                    chunk = os.read(r.fileno(), 256)
                    if not chunk:
                        break
                    address += chunk
        address = address.decode().strip()
        if not address:
            raise AssertionError(f"the session bus did not start: {self.read_file('dbus.log')[-500:]}")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        log = open(os.path.join(self.tmp, "keyring.log"), "ab")
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, preexec_fn=_die_with_parent, cwd=self.tmp)
        log.close()
        self.helpers.append(keyring)
        # The new login keyring's password, on standard input; unlocked with it.
        keyring.stdin.write(b"e2e-keyring")
        keyring.stdin.close()

        def served():
            names = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                                   env=env, capture_output=True, text=True, timeout=10).stdout
            return "org.freedesktop.secrets" in names

        wait_until(served, START_TIMEOUT, what="the Secret Service on the private bus")
        return {"DBUS_SESSION_BUS_ADDRESS": address, "VELMORA_KEYCHAIN": "desktop"}

    # ---- teardown --------------------------------------------------------

    def close(self):
        for proc in reversed(self.apps):
            _stop(proc, grace=3.0)
        for proc in reversed(self.helpers):
            _stop(proc, grace=2.0)
        if self.wm:
            _stop(self.wm, grace=2.0)
        if self.xvfb:
            _stop(self.xvfb, grace=2.0)
        keep = os.environ.get("VELMORA_E2E_KEEP")
        if keep:
            sys.stderr.write(f"e2e files kept in {self.tmp}\n")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


def _stop(proc, grace):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    # Whatever is left of the group (children of the app, a hung process).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        pass


class _XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def _read_cursor_image(display):
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open X display {display}")
    try:
        image = xfixes.XFixesGetCursorImage(dpy)
        if not image:
            raise AssertionError("the X server gave no cursor image (no XFixes?)")
        try:
            c = image.contents
            # Xlib hands the 32-bit ARGB pixels out in longs.
            pixels = [c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)]
            return c.width, c.height, pixels
        finally:
            x11.XFree(image)
    finally:
        x11.XCloseDisplay(dpy)


def cursor_hidden(image):
    """True for a pointer image with no visible pixel (a blank cursor)."""
    return not any(p >> 24 for p in image[2])


class VelmoraTestCase(unittest.TestCase):
    """A case with its own display (self.x). The app is not started; call
    self.x.start_app(). On failure the app's log is printed."""

    def setUp(self):
        self.x = Session()
        self.addCleanup(self.x.close)
        error = self.x.start_display()
        if error:
            self.skipTest(f"no X server can be started: {error}")
        self.addCleanup(self._report_on_failure)

    def _report_on_failure(self):
        outcome = getattr(self, "_outcome", None)
        failed = False
        if outcome is not None:
            result = getattr(outcome, "result", None)
            errors = getattr(outcome, "errors", None)
            if errors:
                failed = any(exc for _, exc in errors)
            elif result is not None:
                failed = any(t is self for t, _ in result.failures + result.errors)
        if failed:
            try:
                self.x.save_screenshot("failure")
            except Exception:
                pass
            for i, _ in enumerate(self.x.app_logs):
                log = self.x.app_log(i)
                # A sanitizer's report says what went wrong at its head; the
                # tail of a long one is only its legend.
                report = log.find("==ERROR: ")
                shown = log[max(0, log.rfind("\n", 0, report) + 1):][:6000] if report >= 0 else log[-4000:]
                sys.stderr.write(f"---- velmora log {i} ----\n{shown}\n")

    def start_demo_services(self, *args):
        """Starts velmora-demo-services with the arguments; answers their
        addresses ({"member": url, "account": url}). They end with the case."""
        addresses = os.path.join(self.x.tmp, "addresses.json")
        program = os.path.join(os.path.dirname(velmora_binary()), "velmora-demo-services")
        services = subprocess.Popen([program, *args, "--address-file", addresses], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(_stop, services, 5.0)
        self.demo_services = services
        wait_until(lambda: os.path.exists(addresses), what="the demo services' addresses")
        with open(addresses) as f:
            return json.load(f)

    def stop_demo_services(self):
        """Ends the demo services the case started last, as scripts/run does at its end."""
        _stop(self.demo_services, 5.0)
        os.remove(os.path.join(self.x.tmp, "addresses.json"))

    def start_demo_accounts(self, accounts):
        """Starts the demo services with these accounts (the JSON of their
        --accounts file); answers the account server's address."""
        path = os.path.join(self.x.tmp, "accounts.json")
        with open(path, "w") as f:
            json.dump(accounts, f)
        return self.start_demo_services("--accounts", path)["account"]

    def assertExits(self, proc=None, timeout=EXIT_TIMEOUT, code=0):
        rc = self.x.wait_exit(proc, timeout)
        self.assertEqual(rc, code, f"velmora ended with {rc}; a crash shows as a negative signal number")
        index = self.x.apps.index(proc) if proc in self.x.apps else -1
        late = [line for line in self.x.app_log(index).splitlines() if any(w in line for w in TEARDOWN_WARNINGS)]
        self.assertEqual(late, [], "objects were still in use after the application object had gone")


def near(pixel, colour, tolerance=40):
    """Whether a pixel shows the colour, give or take antialiasing."""
    return all(abs(int(a) - int(b)) <= tolerance for a, b in zip(pixel[:3], colour))


def centre_of(image, colour, top=0, least=6):
    """The centre of the pixels of a colour below a height, or None."""
    width, height = image.size
    px = image.load()
    hits = [(x, y) for y in range(top, height) for x in range(width) if near(px[x, y], colour)]
    if len(hits) < least:
        return None
    xs, ys = [p[0] for p in hits], [p[1] for p in hits]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def account_post(account_url, path, body, token=None):
    """A JSON request to the demo account server; its JSON answer, None when empty."""
    request = urllib.request.Request(account_url + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        text = answer.read().decode()
        return json.loads(text) if text else None


def images_differ(a, b):
    """Fraction of the pixels of two same-sized images that differ visibly."""
    from PIL import ImageChops
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB")).convert("L")
    histogram = diff.histogram()
    changed = sum(histogram[16:])
    return changed / max(1, a.size[0] * a.size[1])


def main():
    """Runs the calling module's tests. Exits 77 (ctest's skip) when every
    case was skipped because no X server could be started."""
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0)
