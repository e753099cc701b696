#!/usr/bin/env python3
"""The menus as a player meets them, in the real program under its own X server (1600 x 1200,
the Vulkan validation layer on), each run on a fresh app folder:

keyboard   Keys only (XTEST, through the program's own SDL pump): the launcher's Settings entry
           with Return, the General tab's slider moved and a choice changed, the page scrolled by
           the keys to its last option (against its reviewed golden image), every tab switched to
           with the arrows and Return, the Mods tab's enable toggle switched, a Graphics choice
           applied with F, another changed, then Escape: the "unapplied changes" prompt, whose
           Discard Escape answers, and the launcher is back. The settings files say what was done.
controller The same with a virtual controller (virtual_pad, loaded with LD_PRELOAD): the D-pad
           moves, A accepts, the shoulder buttons switch tabs, Y applies, Back closes, X answers
           the prompt with Discard. Each press waits for the program to have read it and drawn
           two frames since, not for a fixed time, so a loaded machine only makes it slower.
mods       Sixty mods, a damaged package and one for another game: the Mods tab with the footer on
           screen, the list scrolled to its end by the wheel, a clicked mod selected and the two
           packages that did not open listed with their reasons (against the golden image); then
           "Install Mods" (a dialog program that answers with a large package once the test lets
           it): the window presents frames while the dialog is open, a second click opens no
           second dialog, the notice is on screen within 100 ms of the answer, and the window
           keeps presenting frames while the package installs (the program's own lines give the
           frames and the longest of them, for the dialog and for the install). Then the dialog
           once more, and the window closed while it is open: the program ends cleanly and its
           dialog program with it.
no-dialog  Without zenity or kdialog, Load ROM says that a file dialog program is needed.

    check_menus.py --program PROGRAM --assets ASSETS --pad VIRTUAL_PAD.so --golden DIR [--update]
                   [--keep DIR] [SCENARIO...]
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

SUPPORT = Path(__file__).resolve().parents[3] / "support"
CLOSE_WINDOW = Path(__file__).resolve().parents[3] / "main" / "scripts" / "close_window.py"
WIDTH, HEIGHT = 1600, 1200
TITLE = "Vareth Wilds: Brisa Zephro"
APP = "VarethWildsPrototype"
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        failures.append(what)


# --- X input and screen --------------------------------------------------------------------

class X:
    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x, t = self.x11, self.xtst
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage = None
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            sys.exit("no X display")
        self.root = x.XDefaultRootWindow(self.display)
        # Every present of the program damages the root window of this X server, which shows
        # nothing else: counting those reports tells when the program has drawn a frame after a
        # key, however long its frames take (about a second each on a loaded machine).
        d = self.xdamage = ctypes.CDLL(ctypes.util.find_library("Xdamage"))
        d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        d.XDamageCreate.restype = ctypes.c_ulong
        d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        d.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not d.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            sys.exit("the X server has no DAMAGE extension")
        self.damage_event = event_base.value  # XDamageNotify
        self.damage = d.XDamageCreate(self.display, self.root, 3)  # XDamageReportNonEmpty
        self.event = (ctypes.c_char * 192)()

    def damage_reports(self):
        # The damage reports that arrived since the last call.
        count = 0
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, self.event)
            if ctypes.cast(self.event, ctypes.POINTER(ctypes.c_int)).contents.value == self.damage_event:
                count += 1
                self.xdamage.XDamageSubtract(self.display, self.damage, 0, 0)
        return count

    def frames(self, count=2, limit=20.0):
        # Waits until the program has presented `count` frames from now (the first may have been
        # under way already; the second was drawn after anything sent before this call).
        self.damage_reports()
        seen, end = 0, time.time() + limit
        while seen < count and time.time() < end:
            time.sleep(0.005)
            seen += self.damage_reports()

    def key(self, name, settle=0.15):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if code == 0:
            sys.exit("no key code for " + name)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x11.XSync(self.display, 0)
        time.sleep(0.04)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)
        self.frames()
        time.sleep(settle)

    def keys(self, *names):
        for n in names:
            self.key(n)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XSync(self.display, 0)
        time.sleep(0.1)

    def click(self, x, y, settle=0.2):
        self.move(x, y)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XSync(self.display, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)
        self.frames()
        time.sleep(settle)

    def wheel(self, x, y, down, steps):
        self.move(x, y)
        for _ in range(steps):
            button = 5 if down else 4
            self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
            self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
            self.x11.XSync(self.display, 0)
            time.sleep(0.02)
        self.frames()

    def region_bytes(self, x, y, w, h):
        # The pixels of a screen region (ZPixmap of the root window), for telling changes apart.
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)
        if not image:
            return b""
        # XImage: width, height, xoffset, format, data (char*), ... bytes_per_line at offset 44.
        data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p)).contents.value
        bytes_per_line = ctypes.cast(image + 44, ctypes.POINTER(ctypes.c_int)).contents.value
        raw = ctypes.string_at(data, bytes_per_line * h)
        ctypes.CDLL(ctypes.util.find_library("c")).free(ctypes.c_void_p(data))
        ctypes.CDLL(ctypes.util.find_library("c")).free(ctypes.c_void_p(image))
        return raw


def shot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=True)


def crop(source, geometry, out):
    subprocess.run(["convert", str(source), "-crop", geometry, "+repage", str(out)], check=True)


def same_picture(expected, actual):
    r = subprocess.run([sys.executable, str(SUPPORT / "compare_images.py"), str(expected), str(actual)],
                       capture_output=True, text=True)
    return r.returncode == 0, (r.stdout + r.stderr).strip()


# --- the program ---------------------------------------------------------------------------

class Program:
    def __init__(self, args, work, name, env_extra=None, preload=None, path=None):
        self.work = work / name
        self.home = self.work / "home"
        self.app = self.home / "data" / APP
        (self.home / "run").mkdir(parents=True)
        os.chmod(self.home / "run", 0o700)
        self.app.mkdir(parents=True)
        (self.app / "mods").mkdir()
        (self.work / "program").mkdir()
        shutil.copy(args.program, self.work / "program" / "vareth-wilds")
        os.symlink(args.assets, self.work / "program" / "assets")
        self.env = dict(os.environ, HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"),
                        XDG_RUNTIME_DIR=str(self.home / "run"), SDL_AUDIODRIVER="dummy",
                        VK_INSTANCE_LAYERS="VK_LAYER_KHRONOS_validation")
        if path is not None:
            self.env["PATH"] = path
        if preload:
            self.env["LD_PRELOAD"] = preload
        self.env.update(env_extra or {})
        self.process = None

    def start(self, x):
        self.out = open(self.work / "out.txt", "w")
        self.err = open(self.work / "err.txt", "w")
        self.process = subprocess.Popen([str(self.work / "program" / "vareth-wilds"), "--window", f"{WIDTH}x{HEIGHT}"],
                                        cwd=self.home, env=self.env, stdout=self.out, stderr=self.err)
        for _ in range(300):
            if window_id():
                break
            time.sleep(0.1)
        else:
            check(False, "the program's window appeared")
            return False
        # The launcher's first frames: presented (a loaded machine takes long over its first
        # pipelines), then given the time of their fade.
        x.frames(3, limit=120)
        time.sleep(3)
        return True

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()

    def log(self):
        return (self.work / "err.txt").read_text(errors="replace") + (self.work / "out.txt").read_text(errors="replace")

    def settings(self, name):
        path = self.app / name
        return json.loads(path.read_text()) if path.exists() else {}

    def clean_output(self):
        text = self.log()
        bad = [l for l in text.splitlines()
               if re.search(r"VUID|[Vv]alidation (error|warning)|Crash:|==\d+==ERROR|runtime error:|ThreadSanitizer", l)]
        check(not bad, "no validation message, crash or sanitizer report" + (f" ({bad[:3]})" if bad else ""))


def live_group_members(group):
    """The processes of process group `group` that still run (a zombie left to another parent excluded)."""
    live = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            live.append(int(entry.name))
    return live


def window_id():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    line = next((l for l in tree.splitlines() if f'"{TITLE}"' in l), None)
    return line.split()[0] if line else None


def mod_package(path, mod_id, name, game="varethwilds", payload_mib=0):
    """A mod package; payload_mib MiB of filler make its install take a while (written a MiB at a time)."""
    manifest = {"game_id": game, "id": mod_id, "display_name": name, "authors": ["A"], "version": "1.0.0",
                "minimum_zephro_version": "0.1.0", "short_description": "The short text of " + name}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("mod.json", json.dumps(manifest))
        if payload_mib:
            chunk = bytes(range(256)) * 4096
            with z.open("payload.bin", "w") as out:
                for _ in range(payload_mib):
                    out.write(chunk)


def golden_check(args, picture, name, region=None):
    golden = Path(args.golden) / (name + ".png")
    actual = picture
    if region:
        actual = picture.with_name(picture.stem + "_region.png")
        crop(picture, region, actual)
    if args.update:
        shutil.copy(actual, golden)
        print(f"golden image written: {golden}")
        return
    ok, report = same_picture(golden, actual)
    check(ok, f"{name} as in its golden image ({report})")
    if not ok and args.keep:
        shutil.copy(actual, Path(args.keep) / (name + "_actual.png"))


def snap(args, p, name):
    # A picture of a step, kept with --keep for looking at a run.
    if args.keep:
        time.sleep(0.3)
        shot(p.work / f"step_{name}.png")


def settled_golden_check(args, picture, name, region=None, seconds=10):
    # The screen against its golden image once it has settled: modals and prompts fade in and
    # out, lists scroll, and on a loaded machine (or two cores) that can take a few seconds.
    golden = Path(args.golden) / (name + ".png")
    region_picture = picture.with_name(picture.stem + "_region.png") if region else picture
    for _ in range(int(seconds / 0.5)):
        time.sleep(0.5)
        shot(picture)
        if region:
            crop(picture, region, region_picture)
        if args.update or same_picture(golden, region_picture)[0]:
            break
    golden_check(args, picture, name, region)


def launcher_is_back(args, p, x):
    # The launcher's entry column (which no modal or prompt covers), once the closing modal has
    # faded out.
    x.move(0, 0)
    settled_golden_check(args, p.work / "launcher.png", "launcher_entries", "520x400+540+545")


# --- scenarios ------------------------------------------------------------------------------

def scenario_keyboard(args, work, x):
    p = Program(args, work, "keyboard")
    mod_package(p.app / "mods" / "one.nzm", "onemod", "One Mod")
    x.move(0, 0)  # nothing under the pointer: the first key focuses the launcher's first entry
    if not p.start(x):
        return p.stop()
    x.keys("Shift_L", "Down", "Down", "Return")  # Load ROM, Controls, Settings: accepted by Return
    time.sleep(1.0)
    x.keys("Down", "Right", "Right")  # the Rumble Strength slider, up two steps
    x.keys("Down", "Down", "Down", "Left", "Return")  # Background Input Mode: Off
    for _ in range(16):  # on to the page's last option, which the keys bring into view
        x.key("Down", 0.1)
    x.move(0, 0)
    settled_golden_check(args, p.work / "general_last.png", "general_last_option")
    x.keys("Down")  # past the last option: the tab strip (the frame wraps)
    snap(args, p, "tabs")
    x.keys("Right", "Return")  # Controls
    snap(args, p, "controls")
    x.keys("Right", "Right", "Return")  # Sound
    snap(args, p, "sound")
    x.keys("Right", "Return")  # Mods
    time.sleep(0.5)
    snap(args, p, "mods")
    x.keys("Down", "Right", "Return")  # the first mod's row, its enable toggle, switched off
    snap(args, p, "toggle")
    x.keys("Up")  # back to the tab strip
    x.keys("Left", "Left", "Left", "Left", "Left", "Right", "Right", "Return")  # its first tab, then Graphics
    time.sleep(0.5)
    snap(args, p, "graphics")
    x.keys("Down", "Left", "Left", "Left", "Return")  # Resolution: Original
    x.keys("f")  # Apply
    x.keys("Right", "Return")  # Resolution: Original 2x, not applied
    snap(args, p, "changed")
    x.keys("Escape")  # close: the unapplied-changes prompt, Discard focused
    snap(args, p, "prompt")
    x.keys("Escape")  # Discard, and the modal closes
    time.sleep(1.0)
    launcher_is_back(args, p, x)
    general, graphics, mods = p.settings("general.json"), p.settings("graphics.json"), p.settings("mods.json")
    check(general.get("options", general).get("rumble_strength") == 27, f"the slider moved two steps (general.json: {general})")
    check(general.get("options", general).get("background_input_mode") == "Off", "the choice was changed to Off")
    check(graphics.get("options", graphics).get("res_option") == "Original",
          f"Apply wrote the first Graphics change and Discard dropped the second (graphics.json: {graphics})")
    check("onemod" not in mods.get("enabled_mods", ["onemod"]), f"the toggle switched the mod off (mods.json: {mods})")
    p.stop()
    p.clean_output()


class Pad:
    """The virtual controller's command pipe. Each press waits until the pad has seen the
    program's event pump read the button down and up again, then for two frames: the frame loop
    has taken the press and drawn what it did, however slow the machine."""

    def __init__(self, fifo, acks, x, limit=60.0):
        self.acks, self.x, self.sent, self.limit = acks, x, 0, limit
        # The program opens the reading end once its SDL is up (a pipe has no writer before).
        end = time.time() + limit
        while True:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.time() > end:
                    raise SystemExit("the virtual pad never opened its command pipe")
                time.sleep(0.05)
        os.set_blocking(fd, True)
        self.pipe = os.fdopen(fd, "w")

    def done(self):
        return len(self.acks.read_text().splitlines()) if self.acks.exists() else 0

    def press(self, *names):
        for n in names:
            self.pipe.write(n + "\n")
            self.pipe.flush()
            self.sent += 1
            end = time.time() + self.limit
            while self.done() < self.sent and time.time() < end:
                time.sleep(0.005)
            if self.done() < self.sent:
                check(False, f"the virtual pad pressed '{n}'")
                return
            self.x.frames()

    def close(self):
        self.pipe.close()


def wait_for_line(p, text, limit=60.0):
    end = time.time() + limit
    while text not in p.log() and time.time() < end:
        time.sleep(0.05)
    return text in p.log()


def scenario_controller(args, work, x):
    fifo, acks = work / "pad_commands", work / "pad_done"
    os.mkfifo(fifo)
    p = Program(args, work, "controller", env_extra={"VIRTUAL_PAD_COMMANDS": str(fifo), "VIRTUAL_PAD_ACKS": str(acks)},
                preload=args.pad)
    x.move(0, 0)
    if not p.start(x):
        return p.stop()
    started = time.time()
    pad = Pad(fifo, acks, x)
    check(wait_for_line(p, "Controller added"), "the program saw the virtual controller arrive")
    x.frames()
    pad.press("down", "down", "a")  # from Load ROM (focused as the launcher shows): Controls, Settings
    snap(args, p, "general")
    pad.press("down", "right", "right", "right")  # Rumble Strength up three steps
    pad.press("rb", "rb", "rb", "rb")  # Controls, Graphics, Sound, Mods
    snap(args, p, "mods")
    pad.press("lb", "lb")  # Sound, Graphics
    snap(args, p, "graphics")
    pad.press("down", "left", "left", "left", "a")  # Resolution: Original
    pad.press("y")  # Apply
    pad.press("right", "a")  # Original 2x, not applied
    snap(args, p, "changed")
    pad.press("back")  # close: the prompt
    snap(args, p, "prompt")
    pad.press("x")  # Back answers it with Discard
    pad.close()
    print(f"figures: the controller's steps took {time.time() - started:.1f} s", flush=True)
    launcher_is_back(args, p, x)
    general, graphics, mods = p.settings("general.json"), p.settings("graphics.json"), p.settings("mods.json")
    check(general.get("options", general).get("rumble_strength") == 28, f"the D-pad moved the slider (general.json: {general})")
    check(graphics.get("options", graphics).get("res_option") == "Original",
          f"Y applied the first change and X discarded the second (graphics.json: {graphics})")
    p.stop()
    p.clean_output()


def scenario_mods(args, work, x):
    bin_dir = work / "bin"
    bin_dir.mkdir()
    big = work / "Big.nzm"
    # Large enough that the install lasts a quarter of a second or more and many frames are drawn
    # meanwhile; small enough that the package and its installed copy take little disk.
    mod_package(big, "bigmod", "Big Mod", payload_mib=256)
    # The dialog program stays open until the test lets it answer (a minute at most).
    launches, release, dialog_pid = work / "dialog_launches", work / "dialog_release", work / "dialog_pid"
    (bin_dir / "zenity").write_text(f"#!/bin/sh\necho $$ > '{dialog_pid}'\necho started >> '{launches}'\nn=0\n"
                                    f"while [ ! -e '{release}' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                    f"echo '{big}'\n")
    os.chmod(bin_dir / "zenity", 0o755)
    p = Program(args, work, "mods", path=f"{bin_dir}:/usr/bin:/bin")
    ids = [f"mod{i:02d}" for i in range(60)]
    for i, mod_id in enumerate(ids):
        mod_package(p.app / "mods" / f"{mod_id}.nzm", mod_id, f"Mod Number {i}")
    # The load order, so that the list's order does not hang on the file system's.
    (p.app / "mods.json").write_text(json.dumps({"enabled_mods": ids, "mod_order": ids, "latest_game_mode": ""}))
    (p.app / "mods" / "damaged.nzm").write_bytes(b"not a zip archive")
    mod_package(p.app / "mods" / "elsewhere.nzm", "elsewhere", "Elsewhere", game="another_game")
    x.move(0, 0)
    if not p.start(x):
        return p.stop()
    x.keys("Shift_L", "Down", "Down", "Down", "Return")  # the launcher's Mods entry
    time.sleep(1.5)
    x.wheel(300, 600, True, 400)  # the list to its end
    x.click(300, 600)  # a mod's row (its name): selected
    x.move(0, 0)
    settled_golden_check(args, p.work / "mods_tab.png", "mods_tab_sixty")

    # "Install Mods", in the footer: the dialog opens and the window goes on presenting frames;
    # a second click meanwhile opens no second dialog. Then the notice appears over the settings
    # while a worker installs.
    x.click(230, 1065)
    end = time.time() + 60
    while not launches.exists() and time.time() < end:
        time.sleep(0.02)
    check(launches.exists(), "Install Mods opened the dialog")
    x.click(230, 1065)
    check(wait_for_line(p, "File dialog: one is open already"), "a second click while the dialog is open is left alone")
    presented, end = x.damage_reports(), time.time() + 30
    while presented < 5 and time.time() < end:
        time.sleep(0.005)
        presented += x.damage_reports()
    release.write_text("")
    check(wait_for_line(p, "File dialog: open for"), "the dialog's answer came back")
    line = re.search(r"File dialog: open for (\d+) ms, over (\d+) frames, the longest of them (\d+) ms", p.log())
    if line:
        opened, frames, longest = (int(v) for v in line.groups())
        print(f"figures: the dialog was open {opened} ms; the UI ran {frames} frames meanwhile, the longest {longest} ms; "
              f"the test counted {presented} presents of the window meanwhile (it stops at 5)", flush=True)
        check(frames >= 3 and longest * 2 < opened, "the UI ran its frames while the dialog was open")
    check(presented >= 5, "the window presented frames while the dialog was open")
    check(launches.read_text() == "started\n", "one dialog program ran")
    release.unlink()  # the next dialog stays open
    for _ in range(900):
        if "Installing Mods: the notice" in p.log():
            break
        time.sleep(0.1)
    installed = p.app / "mods" / "Big.nzm"
    end = time.time() + 60
    while not (installed.exists() and not installed.with_suffix(".nzm.new").exists()) and time.time() < end:
        time.sleep(0.05)
    # The line comes a few frames after the installation ended, so that its frames include the
    # one that shows the refreshed mod list.
    wait_for_line(p, "Installing Mods: the notice was drawn", 10.0)
    line = re.search(r"the notice was drawn (\d+) ms after the drop; done in (\d+) ms over (\d+) frames, the longest of "
                     r"them (\d+) ms, their median (\d+) ms \((\d+) ms before the drop\); with the (\d+) frames after, "
                     r"which refresh the mod list, the longest (\d+) ms", p.log())
    check(line is not None, "the installation ended and said how it went")
    if line:
        notice, took, frames, longest, median, before, after, with_refresh = (int(v) for v in line.groups())
        print(f"figures: notice drawn {notice} ms after the drop; the install took {took} ms over {frames} frames, "
              f"the longest {longest} ms, their median {median} ms against {before} ms before the drop; "
              f"with the {after} frames after it (the mod list's refresh) the longest {with_refresh} ms")
        # The notice is on screen once the frame of the drop was presented: within 100 ms, or
        # (where a loaded machine takes longer over a frame) within about one of the install's frames.
        check(notice < 100 or notice <= 2 * longest, "the notice is drawn by the frame of the drop")
        # No frame waits for the install: none takes half of it, or (where a loaded machine
        # draws a frame a second and the install lasts a few) none takes twice the frames before.
        # The frame that refreshes the mod list afterwards is reported above, not bounded: it
        # rescans the folder and lays out the list anew, longer than a short install's half.
        check(frames >= 3 and (longest * 2 < took or longest <= 2 * before),
              "the window kept presenting frames during the install")
    check((p.app / "mods" / "Big.nzm").exists() and not (p.app / "mods" / "Big.nzm.new").exists(),
          "the package was installed")

    # The dialog again, and the window closed while it is open: the program ends cleanly, and its
    # dialog program (the shell and its helpers, one process group) ends with it.
    x.move(0, 0)
    x.click(230, 1065)
    end = time.time() + 60
    while launches.read_text().count("started") < 2 and time.time() < end:
        time.sleep(0.02)
    check(launches.read_text().count("started") == 2, "Install Mods opened the dialog again")
    group = int(dialog_pid.read_text())
    check(bool(live_group_members(group)), "the dialog program is open")
    subprocess.run(["/usr/bin/python3", str(CLOSE_WINDOW), window_id() or "0"])
    try:
        status = p.process.wait(60)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"closing the window with the dialog open ended the program with status 0 (status {status})")
    left = live_group_members(group)
    check(not left, f"the dialog program ended with the program (still running: {left})")
    release.write_text("")  # whatever is left ends on its own
    for pid in left:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    p.stop()
    p.clean_output()


def scenario_no_dialog(args, work, x):
    p = Program(args, work, "no-dialog", path="/nonexistent")
    x.move(0, 0)
    if not p.start(x):
        return p.stop()
    x.keys("Shift_L", "Return")  # Load ROM
    settled_golden_check(args, p.work / "no_dialog.png", "no_file_dialog", "800x190+400+440")
    p.stop()
    check("File dialog: no dialog available" in p.log(), "the log names the missing dialog too")
    p.clean_output()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--pad", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--keep")
    parser.add_argument("scenarios", nargs="*", default=["keyboard", "controller", "mods", "no-dialog"])
    args = parser.parse_args()
    x = X()
    work = Path(tempfile.mkdtemp())
    try:
        for name in args.scenarios:
            print(f"--- {name}", flush=True)
            {"keyboard": scenario_keyboard, "controller": scenario_controller, "mods": scenario_mods,
             "no-dialog": scenario_no_dialog}[name](args, work, x)
    finally:
        if args.keep:
            shutil.copytree(work, Path(args.keep) / "work", dirs_exist_ok=True, ignore=shutil.ignore_patterns("*.nzm", "pad_commands"))
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")


if __name__ == "__main__":
    main()
