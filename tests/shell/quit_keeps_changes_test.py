"""The real application under Xvfb: an import, a rename and a delete, each
followed at once by a quit, are there at the next start. Every way the program
ends is tried: the popup's "Выйти", the tray menu's exit, quit_app and SIGTERM.

  quit_keeps_changes_test.py BIN_DIR OUTPUT_DIR SERVERS

WebKit's network process is killed the moment the program has ended, so the
changes must be on disk by then, not merely on their way.

Run inside `xvfb-run -a dbus-run-session --`. SERVERS is the size of the
imported subscription (the page keeps a long one in IndexedDB)."""

import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import App, run_case, SubscriptionServer, eventually, xdotool  # noqa: E402

FIELD = 'textarea[placeholder="Вставьте ссылку подписки, vless:// или JSON"]'
COUNT = '[data-testid="server-count"]'
QUITS = ("popup", "tray", "quit_app", "sigterm")

# Page-side steps, each run as one script: set a React-controlled field, press
# buttons by their text, and wait for what a step shows.
HELPERS = """
window.__e2e = {
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  async until(test, what) {
    for (let i = 0; i < 2400; i++) { const v = test(); if (v) return v; await window.__e2e.sleep(25); }
    throw new Error('timed out: ' + what);
  },
  button(scope, text) {
    return [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  },
  card(title) {
    return [...document.querySelectorAll('[data-testid="sub-card"]')].find((c) => c.querySelector('.sub-title')?.textContent === title);
  },
  setField(el, value) {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  },
  async menu(title, item) {
    const e = window.__e2e;
    const card = await e.until(() => e.card(title), 'the card ' + title);
    card.querySelector('button[aria-label="Действия"]').click();
    const entry = await e.until(() => [...card.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === item), item);
    entry.click();
    return card;
  },
};
"""
IMPORT = """
const [total, quit] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const e = window.__e2e;
  e.button(document.querySelector('[data-testid="onboarding"]'), 'Добавить').click();
  // The import is done when its list shows; the quit follows at once.
  await e.until(() => document.querySelector('[data-testid="server-count"]')?.textContent === total, 'the imported list');
  if (quit) window.__shell__.invoke('quit_app');
  done('ok');
})().catch((err) => done('error: ' + err.message));
"""
RENAME = """
const [title, renamed, quit] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const e = window.__e2e;
  await e.menu(title, 'Изменить');
  const dialog = await e.until(() => document.querySelector('.modal-sheet, [role="dialog"]'), 'the edit dialog');
  e.setField(await e.until(() => dialog.querySelector('input'), 'the title field'), renamed);
  await e.sleep(30);
  e.button(dialog, 'Сохранить').click();
  if (quit) window.__shell__.invoke('quit_app');
  done('ok');
})().catch((err) => done('error: ' + err.message));
"""
DELETE = """
const [title, quit] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const e = window.__e2e;
  const card = await e.menu(title, 'Удалить');
  const confirm = await e.until(() => card.querySelector('[role="alertdialog"]'), 'the confirmation');
  e.button(confirm, 'Удалить').click();
  if (quit) window.__shell__.invoke('quit_app');
  done('ok');
})().catch((err) => done('error: ' + err.message));
"""


def step(name):
    print(f"-- {name}", flush=True)


def body(count):
    return "".join(
        f"vless://b831381d-6324-4d53-ad4f-{i:012x}@127.0.0.1:{10000 + i % 50000}?encryption=none&security=none&type=tcp"
        f"#Quit%20{i}\n" for i in range(count))


class Program:
    """The application, started again through WebKitWebDriver after every quit."""

    def __init__(self, app):
        self.app = app
        self.started = 0.0

    def start(self):
        app = self.app
        if app.driver is None:
            app.start_driver()
        else:
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": app.program, "args": ["--automation"]}}}}
            app.session = app.request("POST", "/session", caps, limit=60)["sessionId"]
        self.started = time.monotonic()
        app.wait_css("#root")
        eventually(lambda: app.find('[data-testid="onboarding"]') or app.find(COUNT), "the page's first view", limit=60)
        app.script(HELPERS + "return null;")

    def pid(self):
        pids = [p for p in self.app.our_pids() if p not in self.app.engine_pids()]
        assert len(pids) == 1, pids
        return pids[0]

    def bus_name(self, pid):
        return f"org.kde.StatusNotifierItem-{pid}-1"

    def gdbus(self, *args):
        r = subprocess.run(["gdbus", "call", "--session", *args], env=self.app.env, capture_output=True, text=True,
                           timeout=20)
        assert r.returncode == 0, (args, r.stderr)
        return r.stdout

    def show_popup(self):
        """A left click on the tray icon; the popup's window once it is shown."""
        pid = self.pid()
        before = set(xdotool("search", "--onlyvisible", "--name", "^Tesmir$", env=self.app.env))
        self.gdbus("--dest", self.bus_name(pid), "--object-path", "/StatusNotifierItem",
                   "--method", "org.kde.StatusNotifierItem.Activate", "1000", "820")
        popup = eventually(
            lambda: [w for w in xdotool("search", "--onlyvisible", "--name", "^Tesmir$", env=self.app.env)
                     if w not in before], "the popup to show")[0]
        out = subprocess.run(["xdotool", "getwindowgeometry", popup], env=self.app.env, capture_output=True,
                             text=True, timeout=20).stdout
        x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
        assert (w, h) == (340, 430), out
        # Its page loads once the main page's splash has run, or when it is first shown.
        time.sleep(max(0.8, self.started + 4.0 - time.monotonic()))
        return x, y

    def quit(self, how, popup_at=None, already=False):
        """Ends the program the way named, right away; waits until it is gone. What the
        page wrote must be on disk by then: WebKit's network process, which keeps
        local storage until it commits it, is killed the moment the program ends,
        as a shutdown may."""
        pid = self.pid()
        network = self.app.network_process_pids()
        assert network, "no network process"
        t0 = time.monotonic()
        if how == "popup":
            x, y = popup_at
            # "Выйти" is the right one of the two links at the card's foot.
            xdotool("mousemove", str(x + 250), str(y + 430 - 16 - 15), "click", "1", env=self.app.env)
        elif how == "tray":
            layout = self.gdbus("--dest", self.bus_name(pid), "--object-path", "/MenuBar",
                                "--method", "com.canonical.dbusmenu.GetLayout", "0", "1", "[]")
            item = re.search(r"\((\d+), \{[^}]*'label': <'Выход'>", layout)
            assert item, layout
            self.gdbus("--dest", self.bus_name(pid), "--object-path", "/MenuBar",
                       "--method", "com.canonical.dbusmenu.Event", item.group(1), "clicked", "<0>", "0")
        elif how == "quit_app":
            if not already:
                try:
                    self.app.script("window.__shell__.invoke('quit_app'); return null;")
                except AssertionError:
                    pass
        elif how == "sigterm":
            os.kill(pid, signal.SIGTERM)
        while alive(pid):
            assert time.monotonic() - t0 < 15, f"the program did not end after {how}"
            time.sleep(0.005)
        for p in network:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        print(f"   ended {time.monotonic() - t0:.2f} s after {how}", flush=True)
        try:
            self.app.request("DELETE", f"/session/{self.app.session}", limit=10)
        except Exception:
            pass
        self.app.session = None

    # -- what the page shows and keeps --
    def titles(self):
        return self.app.script("return [...document.querySelectorAll('.sub-title')].map((e) => e.textContent)")

    def stored(self, key):
        return self.app.script("return localStorage.getItem(arguments[0])", key)


def alive(pid):
    """Running, not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run_script(app, source, *args):
    r = app.async_script(source, *args)
    assert r == "ok", r


def main():
    bin_dir, out_dir, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = SubscriptionServer(body(count), [("profile-title", "Quit Provider")])
    app = App(bin_dir, out_dir)
    # The popup hides when it loses the focus; without a window manager the
    # focus does not stay with any window that is shown.
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=app.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True)
    program = Program(app)
    total = f"{count} серверов · 1 подписка"

    def case():
        for how in QUITS:
            title = "Quit Provider"
            renamed = f"Переименована {how}"

            step(f"{how}: an import, then a quit at once")
            program.start()
            app.wait_css('[data-testid="onboarding"]', "the onboarding")
            app.type_into(app.wait_css(FIELD), server.url)
            popup = program.show_popup() if how == "popup" else None
            run_script(app, IMPORT, total, how == "quit_app")
            program.quit(how, popup, already=True)
            program.start()
            eventually(lambda: app.text(COUNT) == total, "the imported list after the restart", limit=60)
            assert program.titles() == [title], program.titles()
            selected = json.loads(program.stored("vurdo.selected"))
            assert selected == {"subId": server.url, "name": "Quit 0"}, selected

            step(f"{how}: a rename, then a quit at once")
            popup = program.show_popup() if how == "popup" else None
            run_script(app, RENAME, title, renamed, how == "quit_app")
            program.quit(how, popup, already=True)
            program.start()
            eventually(lambda: app.text(COUNT) == total, "the list after the restart", limit=60)
            assert program.titles() == [renamed], program.titles()

            step(f"{how}: a delete, then a quit at once")
            popup = program.show_popup() if how == "popup" else None
            run_script(app, DELETE, renamed, how == "quit_app")
            program.quit(how, popup, already=True)
            program.start()
            app.wait_css('[data-testid="onboarding"]', "the onboarding after the delete")
            assert program.stored("vurdo.subs") == "[]", program.stored("vurdo.subs")[:200]
            app.screenshot(f"{how}-after-delete")
            program.quit("quit_app")

    def stop_wm():
        wm.terminate()
        wm.wait(timeout=10)

    return run_case(app, case, server.close, stop_wm)


if __name__ == "__main__":
    sys.exit(main())
