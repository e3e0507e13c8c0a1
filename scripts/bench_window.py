"""The real window's costs, measured beside a minimal WebKitGTK window with the
same window set-up (bench/minimal_window.cpp), in one run under Xvfb:

- first paint after launch, and whether the splash is on the first frames;
- resident and proportional (PSS) memory of the whole process tree (the
  program and WebKit's processes; the engines are left out);
- CPU of that tree over an idle stretch: disconnected with the main window
  shown, connected (fake engines, the real connect path through the global
  shortcut) with the main window shown, connected hidden to the tray, and
  connected with the tray popup shown (opened through the tray icon's D-Bus
  Activate, as a panel does).

The application first imports a small subscription from the loopback through
WebKitWebDriver (the test build tesmir-automation honours --automation); the
measured runs are plain launches with that stored state: of the shipped
program for the machine's own choice of drawing, of the test build (which
reads --rendering) for a forced one.

  bench_window.py BIN_DIR [--idle S] [--rendering auto|gpu|cpu|both] [--servers N] [--program PATH] [--json FILE]

--program measures another build of the application (an older one, say) beside
this build's minimal window; it must honour --automation, which the set-up
uses. --rendering then still chooses the minimal window's drawing, and reaches
a program that knows the switch.

Run inside `xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session --` (scripts/bench-window.sh).
CPU figures are in % of one core; the machine may be shared, so read the
ratios to the minimal window of the same run."""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
from app_harness import App, SubscriptionServer, eventually, windows, xdotool  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SCREEN = (1400, 900)
MAIN = (1120, 740)
FIELD = 'textarea[placeholder="Вставьте ссылку подписки, vless:// или JSON"]'


# -- processes ------------------------------------------------------------
def tree(root):
    """The process and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def comm(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "?"


def stat_ticks(path):
    try:
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return 0


def measured(root, skip):
    return [p for p in tree(root) if p not in skip]


def thread_ticks(pids):
    """{(pid, tid): (process name, thread name, ticks)}"""
    out = {}
    for pid in pids:
        pname = comm(f"/proc/{pid}/comm")
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            out[(pid, tid)] = (pname, comm(f"{base}/comm"), stat_ticks(f"{base}/stat"))
    return out


def memory(pids):
    """{pid: (name, rss KiB, pss KiB, private KiB)} from smaps_rollup."""
    out = {}
    for pid in pids:
        fields = {}
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                        fields[parts[0][:-1]] = int(parts[1])
        except OSError:
            continue
        private = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
        out[pid] = (comm(f"/proc/{pid}/comm"), fields.get("Rss", 0), fields.get("Pss", 0), private)
    return out


def idle_cpu(root, seconds, skip=()):
    """% of one core used by the tree over `seconds`, with the busiest thread groups."""
    before = thread_ticks(measured(root, set(skip)))
    t0 = time.monotonic()
    time.sleep(seconds)
    after = thread_ticks(measured(root, set(skip)))
    wall = time.monotonic() - t0
    groups = {}
    total = 0
    for key, (pname, tname, ticks) in after.items():
        used = ticks - before.get(key, (pname, tname, 0))[2]
        total += used
        # llvmpipe-0 … llvmpipe-7 are one group.
        group = f"{pname}/{re.sub(r'[-:]?[0-9]+$', '', tname)}"
        groups[group] = groups.get(group, 0) + used
    pct = lambda t: 100.0 * t / TICKS / wall  # noqa: E731
    top = sorted(((g, pct(t)) for g, t in groups.items() if t > 0), key=lambda x: -x[1])[:6]
    return {"cpu": pct(total), "top": top}


def stop(proc):
    for pid in reversed(tree(proc.pid)):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        for pid in tree(proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()


# -- the screen -----------------------------------------------------------
class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def _x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


X11 = _x11()


def grab_main(top=0, rows=MAIN[1]):
    """Rows of the main window's area of the screen: (width, height, 32-bit
    pixels, blue-green-red-pad)."""
    w, h = MAIN[0], rows
    x, y = (SCREEN[0] - w) // 2, (SCREEN[1] - MAIN[1]) // 2 + top
    dpy = X11.XOpenDisplay(None)
    try:
        image = X11.XGetImage(dpy, X11.XDefaultRootWindow(dpy), x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return w, h, b""
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return w, h, b""
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            if im.bytes_per_line != w * 4:
                raw = b"".join(raw[r * im.bytes_per_line:r * im.bytes_per_line + w * 4] for r in range(h))
            return w, h, raw
        finally:
            X11.XDestroyImage(image)
    finally:
        X11.XCloseDisplay(dpy)


def region_stats(frame, top, bottom):
    """Mean and spread of the colour values of rows [top, bottom) (0..1)."""
    w, h, raw = frame
    rows = raw[top * w * 4:min(bottom, h) * w * 4]
    if not rows:
        return 0.0, 0.0
    values = rows[0::4] + rows[1::4] + rows[2::4]
    mean = sum(values) / len(values)
    sample = values[::31]
    var = sum((v - mean) ** 2 for v in sample) / len(sample)
    return mean / 255.0, var ** 0.5 / 255.0


def watch_first_paint(start, limit=60.0, follow=4.0):
    """Seconds from `start` to the first painted frame of the main window, and
    whether the splash (a frame without the top bar's controls) was seen."""
    paint = None
    splash = False
    while time.monotonic() - start < limit:
        # A band across the middle: cheap enough to sample often.
        band = grab_main(MAIN[1] // 2 - 4, 8)
        if region_stats(band, 0, 8)[0] > 0.005:
            now = time.monotonic() - start
            if paint is None:
                paint = now
            # The top bar (44 px) carries the pills and the chip; the splash
            # covers it with a plain backdrop.
            _, spread = region_stats(grab_main(0, 44), 0, 44)
            if spread < 0.02:
                splash = True
            if now - paint >= follow:
                break
        time.sleep(0.01)
    return paint, splash


# -- X11 and D-Bus --------------------------------------------------------
class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window_id):
    """What a window manager sends for the close button: WM_DELETE_WINDOW."""
    dpy = X11.XOpenDisplay(None)
    ev = _Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window_id
    ev.xclient.message_type = X11.XInternAtom(dpy, b"WM_PROTOCOLS", False)
    ev.xclient.format = 32
    ev.xclient.data[0] = X11.XInternAtom(dpy, b"WM_DELETE_WINDOW", False)
    ev.xclient.data[1] = 0  # CurrentTime
    X11.XSendEvent(dpy, window_id, False, 0, ctypes.byref(ev))
    X11.XFlush(dpy)
    X11.XCloseDisplay(dpy)


def tray_call(pid, method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", f"org.kde.StatusNotifierItem-{pid}-1",
                           "--object-path", "/StatusNotifierItem", "--method", method, *args],
                          capture_output=True, text=True, timeout=20).stdout


def tray_tooltip(pid):
    return tray_call(pid, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip")


# -- the two programs -----------------------------------------------------
def rendering_args(mode):
    return [] if mode == "auto" else [f"--rendering={mode}"]


def private_env():
    home = tempfile.mkdtemp(prefix="tesmir-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", NO_AT_BRIDGE="1", GTK_A11Y="none")
    env.pop("VARNOTH_SVC_ENDPOINT", None)
    return home, env


def run_minimal(bin_dir, mode, idle, page="static"):
    home, env = private_env()
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(bin_dir, "tesmir-minimal-window"), *rendering_args(mode), f"--page={page}"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        drawing = proc.stdout.readline().strip().removeprefix("rendering: ")
        paint = watch_first_paint(start, follow=0.0)[0] if page == "static" else None
        time.sleep(5 if page == "static" else 3)
        mem = memory(tree(proc.pid))
        cpu = idle_cpu(proc.pid, idle)
        return {"drawing": drawing, "first_paint": paint, "memory": mem, "idle": cpu}
    finally:
        stop(proc)
        subprocess.run(["rm", "-rf", home])


def first_paints(bin_dir, app, mode, runs):
    """Launch to first paint, the minimal window and the application taking
    turns, `runs` times each: (minimal times, application times, splash seen
    on each application launch)."""
    ref, got, splash = [], [], []
    for _ in range(runs):
        home, env = private_env()
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(bin_dir, "tesmir-minimal-window"), *rendering_args(mode)], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ref.append(watch_first_paint(start, follow=0.0)[0])
        stop(proc)
        subprocess.run(["rm", "-rf", home])
        start = time.monotonic()
        proc = subprocess.Popen([app.program, *rendering_args(mode)], env=app.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        paint, seen = watch_first_paint(start, follow=2.5)
        got.append(paint)
        splash.append(seen)
        stop(proc)
        for pid in app.engine_pids():
            os.kill(pid, signal.SIGKILL)
        eventually(lambda: not app.our_pids(), "the application to end", limit=15)
    return ref, got, splash


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def subscription_body(count):
    cities = ["Берлин", "Амстердам", "Хельсинки", "Рига", "Стокгольм", "Париж", "Варшава"]
    return "".join(
        f"vless://b831381d-6324-4d53-ad4f-8cda48b3{i:04d}@127.0.0.1:{8400 + i}?encryption=none&security=none"
        f"&type=tcp#Bench%20{cities[i % len(cities)]}%20{i}\n" for i in range(count))


def install(app, bin_dir, mode, program):
    """Puts the program to measure in the private installation: the shipped
    one for the machine's own choice, the test build (which reads
    --rendering) to force a way of drawing, or the one given."""
    chosen = program or os.path.join(bin_dir, "tesmir" if mode == "auto" else "tesmir-automation")
    shutil.copy2(chosen, app.program)


def prepare_app(bin_dir, out_dir, servers, program=None):
    """A private installation whose stored page state holds one subscription
    (imported by the test build through WebKitWebDriver)."""
    server = SubscriptionServer(subscription_body(servers), [("profile-title", "Bench")])
    app = App(bin_dir, out_dir)
    if program:
        shutil.copy2(program, app.program)
    try:
        app.start_driver()
        app.wait_css('[data-testid="onboarding"]', "the onboarding view")
        eventually(lambda: not app.find('[data-testid="splash"]'), "the splash to end")
        field = app.wait_css(FIELD)
        app.type_into(field, server.url)
        app.click(app.wait_xpath('//button[normalize-space(.)="Добавить"]'))
        app.wait_css('[data-testid="server-row"]', "the imported servers")
        eventually(lambda: app.script("return localStorage.getItem('vurdo.selected')"), "the stored selection")
        time.sleep(3)  # local storage reaches the disk in the background
        try:
            app.script("window.__shell__.invoke('quit_app'); return null;")
        except AssertionError:
            pass
        eventually(lambda: not app.our_pids(), "the set-up run to end")
        os.killpg(app.driver.pid, signal.SIGTERM)
        app.driver.wait(timeout=10)
        app.driver = None
        app.session = None
        return app
    finally:
        server.close()


def run_app(app, mode, idle, servers):
    start = time.monotonic()
    log = open(os.path.join(app.out_dir, f"app-{mode}.log"), "w")
    proc = subprocess.Popen([app.program, *rendering_args(mode)], env=app.env, stdout=log, stderr=subprocess.STDOUT)
    out = {}
    try:
        out["first_paint"], out["splash_seen"] = watch_first_paint(start)
        # The splash, then the latency ripple over the list, then quiet.
        time.sleep(3 + 0.11 * servers + 2)
        engines = lambda: set(app.engine_pids())  # noqa: E731
        out["memory_disconnected"] = memory(measured(proc.pid, engines()))
        out["disconnected"] = idle_cpu(proc.pid, idle)

        xdotool("key", "--clearmodifiers", "ctrl+shift+v", env=app.env)
        eventually(lambda: "подключено ·" in tray_tooltip(proc.pid), "the connected state", limit=30)
        time.sleep(3)
        out["connected"] = idle_cpu(proc.pid, idle, engines())
        out["memory_connected"] = memory(measured(proc.pid, engines()))

        for window in windows(app.env, True):
            close_window(int(window))
        eventually(lambda: windows(app.env, True) == [], "the main window to hide")
        time.sleep(3)
        out["hidden"] = idle_cpu(proc.pid, idle, engines())

        tray_call(proc.pid, "org.kde.StatusNotifierItem.Activate", "1300", "880")
        eventually(lambda: len(windows(app.env, True)) == 1, "the popup to show")
        time.sleep(3)
        out["popup"] = idle_cpu(proc.pid, idle, engines())
        out["memory_popup"] = memory(measured(proc.pid, engines()))
        app.screen(f"popup-{mode}")
        return out
    finally:
        stop(proc)
        for pid in app.engine_pids():
            os.kill(pid, signal.SIGKILL)
        log.close()


# -- the report -----------------------------------------------------------
def mib(kib):
    return kib / 1024.0


def totals(mem):
    return tuple(sum(m[i] for m in mem.values()) for i in (1, 2, 3))


def by_name(mem):
    return ", ".join(f"{n} {mib(r):.0f}/{mib(p):.0f}/{mib(u):.0f}" for n, r, p, u in sorted(mem.values(), key=lambda m: -m[2]))


def report(mode, ref, app, orb, paints):
    print(f"\n== drawing: {mode} (the program chose {ref['drawing']} for the minimal window) ==")
    pr, pa, ps = paints
    if pr:
        mr, ma = median(pr), median(pa)
        times = lambda xs: " ".join("-" if x is None else f"{x:.2f}" for x in xs)  # noqa: E731
        ratio = f"{ma / mr:4.2f}" if mr and ma else "-"
        print(f"first paint, medians   {ma or 0:6.2f} s    minimal {mr or 0:6.2f} s   ratio {ratio}   "
              f"(application {times(pa)}; minimal {times(pr)}; splash seen {sum(ps)} of {len(ps)})")
    fp, rfp = app["first_paint"], ref["first_paint"]
    if fp and rfp:
        print(f"first paint, first run {fp:6.2f} s    minimal {rfp:6.2f} s   ratio {fp / rfp:4.2f}   "
              f"splash seen: {'yes' if app['splash_seen'] else 'no'}")
    else:
        print(f"first paint, first run {fp}    minimal {rfp}   splash seen: {app['splash_seen']}")
    rr, rp, ru = totals(ref["memory"])
    for label in ("memory_disconnected", "memory_connected", "memory_popup"):
        ar, ap, au = totals(app[label])
        print(f"{label.replace('_', ', '):22} RSS {mib(ar):5.0f} MiB ({ar / rr:4.2f}x)  PSS {mib(ap):5.0f} MiB ({ap / rp:4.2f}x)  "
              f"private {mib(au):5.0f} MiB ({au / ru:4.2f}x)   minimal RSS {mib(rr):.0f} PSS {mib(rp):.0f} private {mib(ru):.0f}")
        print(f"{'':22} RSS/PSS/private MiB by process: {by_name(app[label])}")
    print(f"{'':22} minimal by process: {by_name(ref['memory'])}")
    base = ref["idle"]["cpu"]
    print(f"CPU idle, minimal      {base:6.2f} %")
    for label, what in (("disconnected", "disconnected, shown"), ("connected", "connected, shown"),
                        ("hidden", "connected, hidden"), ("popup", "popup shown")):
        cpu = app[label]["cpu"]
        ratio = f"{cpu / base:6.1f}x" if base > 0 else "   -  "
        top = ", ".join(f"{g} {c:.1f}" for g, c in app[label]["top"])
        print(f"CPU {what:19}{cpu:6.2f} %  {ratio} minimal   busiest threads: {top}")
    top = ", ".join(f"{g} {c:.1f}" for g, c in orb["idle"]["top"])
    print(f"CPU orb at best        {orb['idle']['cpu']:6.2f} %   (the minimal window showing the popup's orb animated "
          f"on transform and opacity only; busiest threads: {top})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--rendering", default="auto", choices=["auto", "gpu", "cpu", "both"])
    parser.add_argument("--servers", type=int, default=20)
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "tesmir-bench-window"))
    parser.add_argument("--paint-runs", type=int, default=3, help="launches of each for the first paint medians")
    parser.add_argument("--program", help="the application to measure (default: BIN_DIR/tesmir, or "
                        "BIN_DIR/tesmir-automation for a forced drawing)")
    parser.add_argument("--json")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    modes = ["gpu", "cpu"] if args.rendering == "both" else [args.rendering]
    print(f"program: {args.program or bin_dir}; {args.servers} servers; {args.idle:.0f} s idle stretches")
    app = prepare_app(bin_dir, args.out, args.servers, args.program)
    results = {}
    try:
        for mode in modes:
            install(app, bin_dir, mode, args.program)
            ref = run_minimal(bin_dir, mode, args.idle)
            orb = run_minimal(bin_dir, mode, args.idle, "orb")
            got = run_app(app, mode, args.idle, args.servers)
            paints = first_paints(bin_dir, app, mode, args.paint_runs)
            report(mode, ref, got, orb, paints)
            results[mode] = {"minimal": ref, "orb": orb, "app": got, "first_paints": paints}
    finally:
        app.close()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, default=str)
    return 0


if __name__ == "__main__":
    sys.exit(main())
