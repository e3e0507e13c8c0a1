"""Launch-to-first-paint, resident memory and idle CPU of the application.
First paint: the first moment the centre of the main window on the screen is
no longer the empty display's black (sampled with ImageMagick)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

program, idle = sys.argv[1], int(sys.argv[2])
ticks = os.sysconf("SC_CLK_TCK")


def tree(root):
    """The program and every process below it (the web view's helpers)."""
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


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def centre_brightness():
    out = subprocess.run(["import", "-window", "root", "-crop", "40x40+680+430", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True).stdout
    try:
        return float(out)
    except ValueError:
        return 0.0


home = tempfile.mkdtemp(prefix="tesmir-measure-")
env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
           XDG_CACHE_HOME=f"{home}/cache", NO_AT_BRIDGE="1")
env.pop("VARNOTH_SVC_ENDPOINT", None)
start = time.monotonic()
app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    paint = None
    while time.monotonic() - start < 30:
        if centre_brightness() > 0.0:
            paint = time.monotonic() - start
            break
    print(f"first paint: {paint:.2f} s after launch" if paint else "first paint: not seen within 30 s")
    time.sleep(5)  # let the splash finish and the page settle
    pids = tree(app.pid)
    rss = {pid: rss_kib(pid) for pid in pids}
    print(f"resident memory 5 s after first paint: program {rss[app.pid] / 1024:.1f} MiB, "
          f"with web view processes {sum(rss.values()) / 1024:.1f} MiB")
    for pid in pids:
        print(f"  {name(pid):20} {rss[pid] / 1024:8.1f} MiB")
    before = {pid: cpu_ticks(pid) for pid in tree(app.pid)}
    time.sleep(idle)
    after = {pid: cpu_ticks(pid) for pid in tree(app.pid)}
    used = sum(after.get(p, 0) - before.get(p, 0) for p in after)
    own = after.get(app.pid, 0) - before.get(app.pid, 0)
    print(f"CPU while idle for {idle} s: program {100.0 * own / ticks / idle:.2f} %, "
          f"with web view processes {100.0 * used / ticks / idle:.2f} % of one core")
finally:
    app.terminate()
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    shutil.rmtree(home, ignore_errors=True)
