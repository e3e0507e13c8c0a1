"""End-to-end test of the real application under Xvfb, driven through
WebKitWebDriver: onboarding, a subscription import from the loopback,
connect and disconnect with fake engines, the close button, a second launch,
the global shortcut with the main window hidden, start at logon, the hidden
popup window and quit_app.

  e2e_app_test.py BIN_DIR OUTPUT_DIR

Run inside `xvfb-run -a dbus-run-session --`. Screenshots go to OUTPUT_DIR."""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import App, run_case, SubscriptionServer, eventually, loose_entries, windows, xdotool  # noqa: E402

SUB_BODY = (
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:8443?encryption=none&security=none&type=tcp#E2E%20Berlin\n"
    "vless://b831381d-6324-4d53-ad4f-8cda48b30812@127.0.0.1:8444?encryption=none&security=none&type=tcp#E2E%20Paris\n"
)
SUB_HEADERS = [
    ("profile-title", "E2E Provider"),
    ("subscription-userinfo", "upload=1024; download=2048; total=1073741824; expire=4102444800"),
    ("profile-update-interval", "12"),
]
# What a frame tries: the message handler itself, without the run's token,
# with a guessed one, the main page's ready signal, and an event for the page.
FRAME_TRIES = """
const done = arguments[arguments.length - 1];
const handlers = window.webkit && window.webkit.messageHandlers;
const out = {shell: typeof window.__shell__};
if (!handlers || !handlers.tesmir) { out.handler = 'absent'; done(out); return; }
const tries = [
  {kind: 'invoke', cmd: 'status', args: {}},
  {kind: 'invoke', cmd: 'shell:window.label', args: {}, token: 'guess'},
  {kind: 'invoke', cmd: 'shell:page.ready', args: {}},
  {kind: 'emit', event: 'e2e-from-frame', payload: 1},
];
Promise.all(tries.map((m) => handlers.tesmir.postMessage(JSON.stringify(m)).then((r) => r, (e) => 'threw ' + e)))
  .then((answers) => { out.answers = answers; done(out); });
"""
REFUSAL = '{"err":"the bridge answers only the application\'s own page"}'
FIELD = 'textarea[placeholder="Вставьте ссылку подписки, vless:// или JSON"]'
STATE = '[data-testid="state-title"]'
BIG = 20000
BIG_BODY = "".join(
    f"vless://b831381d-6324-4d53-ad4f-{i:012x}@127.0.0.1:{10000 + i % 50000}?encryption=none&security=none&type=tcp"
    f"#E2E%20Big%20{i}\n" for i in range(BIG))
BIG_LAST = f"E2E Big {BIG - 1}"


def step(name):
    print(f"-- {name}", flush=True)


def last_big_row(app):
    """Scrolls the server list to its end; the last server's row once it is drawn."""
    app.script("const s = document.querySelector('.sl-scroll'); s.scrollTop = s.scrollHeight; return null;")
    return app.wait_xpath(f'//*[@data-testid="server-row"][.//*[normalize-space(.)="{BIG_LAST}"]]',
                          "the last row of the large subscription")


def pressed(app, row):
    return app.script("return arguments[0].getAttribute('aria-pressed')",
                      {"element-6066-11e4-a52e-4f735466cecf": row})


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    server = SubscriptionServer(SUB_BODY, SUB_HEADERS)
    big = SubscriptionServer(BIG_BODY, [("profile-title", "E2E Big")])
    app = App(bin_dir, out_dir)

    def case():
        # A data folder someone left open to all: the program narrows it.
        data_dir = os.path.join(app.env["XDG_DATA_HOME"], "ru.tesmir.app")
        os.makedirs(data_dir)
        os.chmod(data_dir, 0o777)

        step("start through WebKitWebDriver")
        app.start_driver()

        step("the splash, then the onboarding")
        app.wait_css('[data-testid="onboarding"]', "the onboarding view")
        # The splash lies over the view until it has run; clicks wait for it.
        eventually(lambda: not app.find('[data-testid="splash"]'), "the splash to end")
        app.screenshot("01-onboarding")
        assert app.script("return document.documentElement.hasAttribute('data-shell')"), "data-shell not set"
        assert app.invoke("shell:window.label") == {"ok": "main"}

        step("both windows exist; only the main one is shown")
        eventually(lambda: len(windows(app.env, False)) == 2, "two windows titled Tesmir")
        assert len(windows(app.env, True)) == 1, windows(app.env, True)

        step("start at logon follows the setting (on by default)")
        eventually(lambda: os.path.exists(app.autostart_entry), "the autostart entry")
        with open(app.autostart_entry) as f:
            entry = f.read()
        exec_line = [l for l in entry.splitlines() if l.startswith("Exec=")][0]
        assert exec_line == f'Exec="{app.program}" --minimized', exec_line
        assert "\nIcon=ru.tesmir.app\n" in entry, entry
        icon = os.path.join(app.env["XDG_DATA_HOME"], "icons", "hicolor", "128x128", "apps", "ru.tesmir.app.png")
        with open(icon, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", "the entry's icon is not a PNG image"

        step("import the subscription from the loopback server")
        field = app.wait_css(FIELD)
        app.type_into(field, server.url)
        app.click(app.wait_xpath('//button[normalize-space(.)="Добавить"]'))
        app.wait_css('[data-testid="server-row"]', "the imported servers")
        app.screenshot("02-imported")
        assert len(server.requests) == 1, server.requests
        sent = server.requests[0]["headers"]
        names = [n for n, _ in sent]
        wanted = ["User-Agent", "X-Hwid", "X-Device-OS", "X-Ver-OS", "X-Device-Model"]
        assert [n for n in names if n in wanted] == wanted, sent
        assert dict(sent)["User-Agent"] == "Happ/3.3.0 (Tesmir)", sent
        subs = app.script("return JSON.parse(localStorage.getItem('vurdo.subs'))")
        assert [s["name"] for s in subs[0]["servers"]] == ["E2E Berlin", "E2E Paris"], subs
        assert subs[0]["title"] == "E2E Provider" and subs[0]["userinfo"]["total"] == 1073741824, subs[0]

        step("the page's storage is private to the user")
        webview = os.path.join(data_dir, "webview")
        eventually(lambda: any(files for _, _, files in os.walk(webview)), "the web view's storage files")
        assert stat.S_IMODE(os.stat(data_dir).st_mode) == 0o700, oct(os.stat(data_dir).st_mode)
        cache_dir = os.path.join(app.env["XDG_CACHE_HOME"], "ru.tesmir.app")
        for root in (data_dir, cache_dir):
            assert not loose_entries(root), loose_entries(root)

        step("connect: ЗАЩИЩЕНО with a running engine")
        app.click(app.wait_css('button[aria-label="Подключить"]'))
        eventually(lambda: app.text(STATE) == "ЗАЩИЩЕНО", "the connected state", limit=20)
        app.screenshot("03-connected")
        engines = app.engine_pids()
        assert len(engines) == 1, engines
        status = app.invoke("status")["ok"]
        assert status["state"] == "connected" and status["profile_name"] == "E2E Berlin", status
        assert status["pid"] == engines[0], (status, engines)

        step("disconnect: the engine ends")
        # Clicked from script and shot from the screen: WebDriver's click and
        # screenshot wait for a presentation update, which a view painted on
        # the CPU path does not always report around this change of view.
        app.wait_css('button[aria-label="Отключить"]')
        app.script("document.querySelector('button[aria-label=\"Отключить\"]').click(); return null;")
        eventually(lambda: app.text(STATE) not in (None, "ЗАЩИЩЕНО") and not app.engine_pids(),
                   "the disconnected state with no engine left")
        assert app.invoke("status")["ok"]["state"] == "disconnected"
        app.screen("04-disconnected")

        step("the bridge's errors and refusals")
        assert app.invoke("statuses") == {"err": "Command statuses not found"}
        assert app.invoke("connect") == {"err": "invalid args `profile` for command `connect`: "
                                                "command connect missing required key profile"}
        assert app.invoke("shell:opener.open_url", {"url": "file:///etc/passwd"}) == {
            "err": "url not allowed: file:///etc/passwd"}
        assert app.invoke("shell:http.get", {"url": "file:///etc/passwd", "headers": []}) == {
            "err": "url not allowed: file:///etc/passwd"}
        # The splash has run, so the page has said so already; saying it again changes nothing.
        assert app.invoke("shell:page.ready") == {"ok": None}
        # A navigation away from the page is refused: the page stays.
        app.script("window.location.href = 'http://127.0.0.1:65000/elsewhere'; return null;")
        eventually(lambda: app.script("return location.href").startswith("tesmir://localhost/"), "the page to stay")
        events = app.async_script(
            "const done = arguments[arguments.length - 1]; const got = [];"
            "window.__shell__.listen('e2e-ping', (p) => got.push(p)).then(() =>"
            " window.__shell__.emit('e2e-ping', {b: 1, a: [2]})).then(() => setTimeout(() => done(got), 300));")
        assert events == [{"b": 1, "a": [2]}], events

        step("a frame inside the page cannot use the bridge")
        app.script("window.__e2eFrameEvents = [];"
                   "window.__shell__.listen('e2e-from-frame', (p) => window.__e2eFrameEvents.push(p));"
                   "for (const [id, sandbox] of [['e2e-sandboxed', 'allow-scripts'], ['e2e-same-origin', null]]) {"
                   "  const f = document.createElement('iframe'); f.id = id; f.srcdoc = '<p>frame</p>';"
                   "  if (sandbox !== null) f.setAttribute('sandbox', sandbox);"
                   "  document.body.appendChild(f);"
                   "} return null;")
        for frame_id in ("e2e-sandboxed", "e2e-same-origin"):
            frame = app.wait_css("#" + frame_id)
            app.request("POST", app.s("/frame"), {"id": {"element-6066-11e4-a52e-4f735466cecf": frame}})
            tried = app.async_script(FRAME_TRIES)
            app.request("POST", app.s("/frame"), {"id": None})
            print(f"   {frame_id}: {tried}", flush=True)
            assert tried["shell"] == "undefined", (frame_id, tried)
            assert tried.get("handler") == "absent" or tried["answers"] == [REFUSAL] * 4, (frame_id, tried)
        assert app.script("return window.__e2eFrameEvents") == []
        assert app.invoke("shell:window.label") == {"ok": "main"}
        app.script("document.querySelectorAll('iframe[id^=e2e-]').forEach((f) => f.remove()); return null;")

        step("the close button hides the main window; the program keeps running")
        # Clicked from script: a WebDriver click waits for the view to paint
        # again, which a hidden window never does.
        app.wait_css(".win-btn--close")
        app.script("document.querySelector('.win-btn--close').click(); return null;")
        eventually(lambda: windows(app.env, True) == [], "the main window to hide")
        assert len(windows(app.env, False)) == 2
        assert app.our_pids(), "the program ended"
        # A hidden window's page knows it is hidden, so it can rest.
        eventually(lambda: app.script("return document.visibilityState") == "hidden", "the page to see itself hidden")

        step("both pages share one web process")
        assert len(app.web_process_pids()) == 1, app.web_process_pids()

        step("Ctrl+Shift+V with the main window hidden toggles the connection")
        xdotool("key", "--clearmodifiers", "ctrl+shift+v", env=app.env)
        eventually(lambda: app.text(STATE) == "ЗАЩИЩЕНО", "the shortcut's connect", limit=20)
        assert len(app.engine_pids()) == 1
        xdotool("key", "--clearmodifiers", "ctrl+shift+v", env=app.env)
        eventually(lambda: app.text(STATE) != "ЗАЩИЩЕНО" and not app.engine_pids(), "the shortcut's disconnect")

        step("a second launch brings the main window back and exits 0")
        second = subprocess.run([app.program], env=app.env, capture_output=True, text=True, timeout=30)
        assert second.returncode == 0, (second.returncode, second.stderr)
        eventually(lambda: len(windows(app.env, True)) == 1, "the main window to show again")
        eventually(lambda: app.script("return document.visibilityState") == "visible", "the page to see itself shown")
        assert len(windows(app.env, False)) == 2, "the second launch made windows of its own"
        app.screen("05-after-second-launch")

        step("turning start at logon off removes the entry")
        app.click(app.wait_xpath('//button[normalize-space(.)="Настройки"]'))
        switch = app.wait_css('[role="switch"][aria-label="Автозапуск с системой"]')
        assert app.script("return arguments[0].getAttribute('aria-checked')", {"element-6066-11e4-a52e-4f735466cecf": switch}) == "true"
        app.click(switch)
        eventually(lambda: not os.path.exists(app.autostart_entry), "the autostart entry to go")
        app.screenshot("06-settings")
        app.click(switch)
        eventually(lambda: os.path.exists(app.autostart_entry), "the autostart entry to come back")

        step("a 20,000-server subscription: imported, scrolled to its last row, kept across a reload")
        app.click(app.wait_xpath('//button[normalize-space(.)="Главное"]'))
        app.click(app.wait_xpath('//header//button[normalize-space(.)="Добавить"]'))
        dialog = '[role="dialog"] '
        app.type_into(app.wait_css(dialog + FIELD), big.url)
        app.click(app.wait_xpath('//*[@role="dialog"]//button[normalize-space(.)="Добавить"]'))
        eventually(lambda: app.text('[data-testid="server-count"]') == f"{BIG + 2} серверов · 2 подписки",
                   "the large subscription in the list", limit=60)
        row = last_big_row(app)
        app.click(row)
        eventually(lambda: app.text('[data-testid="location-line"]') == BIG_LAST, "the last server selected")
        app.screenshot("07-large-list-end")
        # Far beyond what local storage holds: the key holds the index, the servers are in IndexedDB.
        eventually(lambda: app.script("return (localStorage.getItem('vurdo.subs') || '').startsWith('{\"subscriptions\":')"),
                   "the large list stored", limit=60)
        # The old document answers until the new one replaces it: wait for the new one.
        app.script("window.__beforeReload = true; location.reload(); return null;")
        eventually(lambda: app.script("return !window.__beforeReload"), "the reloaded page", limit=60)
        eventually(lambda: app.text('[data-testid="server-count"]') == f"{BIG + 2} серверов · 2 подписки",
                   "the large subscription after the reload", limit=60)
        eventually(lambda: not app.find('[data-testid="splash"]'), "the splash to end")
        row = last_big_row(app)
        assert pressed(app, row) == "true", "the last server is no longer selected after the reload"
        app.click(app.wait_xpath('//*[@data-testid="server-row"][.//*[normalize-space(.)="E2E Big 19998"]]'))
        eventually(lambda: app.text('[data-testid="location-line"]') == "E2E Big 19998", "another server selected")
        row = last_big_row(app)
        app.click(row)
        eventually(lambda: pressed(app, row) == "true", "the last row selectable after the reload")
        app.screenshot("08-large-list-reloaded")

        step("quit_app stops the engine and ends the program")
        app.click(app.wait_xpath('//button[normalize-space(.)="Главное"]'))
        app.click(app.wait_css('button[aria-label="Подключить"]'))
        eventually(lambda: app.text(STATE) == "ЗАЩИЩЕНО", "the connected state", limit=20)
        assert len(app.engine_pids()) == 1
        try:
            app.script("window.__shell__.invoke('quit_app'); return null;")
        except AssertionError:
            pass  # the program may be gone before the driver hears back
        eventually(lambda: not app.our_pids(), "the program and its engine to end")
    return run_case(app, case, server.close, big.close)


if __name__ == "__main__":
    sys.exit(main())
