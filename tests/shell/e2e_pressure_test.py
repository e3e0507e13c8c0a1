"""End-to-end test of the real application under pressure, under Xvfb and
WebKitWebDriver: a page script that tries to read the bridge's token, and an
engine that floods its output at 50,000 lines a second for 30 s while the
page keeps asking for the status.

  e2e_pressure_test.py BIN_DIR OUTPUT_DIR

Run inside `xvfb-run -a dbus-run-session --`. Prints the memory and latency
figures of the flood beside their references from the same run."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import App, run_case, eventually  # noqa: E402

FLOOD_RATE = 50000
FLOOD_SECONDS = 30
# Correctness bounds, far above what a sound program needs: a command answers
# within a second however much the engine writes, and the flood leaves the
# program's and its pages' memory where it was give or take this much.
ANSWER_LIMIT = 1.0
MEMORY_GROWTH_LIMIT_MB = 300

PROFILE = {
    "name": "Flood",
    "outbound": {
        "kind": "vless", "server": "127.0.0.1", "port": 8443, "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811",
        "flow": None, "transport": "tcp", "tls": "none", "sni": None, "fingerprint": None, "alpn": [],
        "insecure": False, "public_key": None, "short_id": None, "path": None, "host": None, "service_name": None,
    },
}

# Page script that would see the token if the bridge put it anywhere page
# script reaches: a setter and a getter for "token" and a toJSON on
# Object.prototype, and the message handler's postMessage replaced, on its
# prototype and on the handler itself.
NOSY = """
const done = arguments[arguments.length - 1];
const seen = [];
const handler = window.webkit.messageHandlers.tesmir;
const proto = Object.getPrototypeOf(handler);
const originalPost = proto.postMessage;
Object.defineProperty(Object.prototype, 'token', {
  configurable: true,
  set(v) { seen.push('set ' + v); },
  get() { seen.push('get'); return undefined; },
});
Object.defineProperty(Object.prototype, 'toJSON', {
  configurable: true, writable: true,
  value: function () {
    if (Object.prototype.hasOwnProperty.call(this, 'kind')) seen.push('toJSON of a message');
    return this;
  },
});
const spy = function (text) { seen.push('post ' + text); return originalPost.call(this, text); };
proto.postMessage = spy;
handler.postMessage = spy;
const restore = () => {
  delete Object.prototype.token;
  delete Object.prototype.toJSON;
  proto.postMessage = originalPost;
  delete handler.postMessage;
};
Promise.all([window.__shell__.invoke('status'), window.__shell__.emit('e2e-nosy', {a: 1})])
  .then(([status]) => { restore(); done({status, seen}); },
        (err) => { restore(); done({err: String(err), seen}); });
"""

# The page counts what reaches it: every "core-log" line, and the lines the
# shell says it dropped.
LISTEN = """
const done = arguments[arguments.length - 1];
window.__flood = {lines: 0, notices: 0, dropped: 0};
window.__shell__.listen('core-log', (p) => {
  if (!p.line.startsWith('tesmir: ')) { window.__flood.lines += 1; return; }
  const m = /^tesmir: (\\d+) lines? of engine output/.exec(p.line);
  window.__flood.notices += 1;
  if (m) window.__flood.dropped += Number(m[1]);
}).then(() => done(true));
"""


def step(name):
    print(f"-- {name}", flush=True)


def rss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    app = App(bin_dir, out_dir)

    def case():
        with open(app.engines["sing-box"] + ".script", "w") as f:
            f.write(f"flood {FLOOD_RATE} {FLOOD_SECONDS}\n")

        step("start through WebKitWebDriver")
        app.start_driver()
        app.wait_css('[data-testid="onboarding"]', "the onboarding view")
        eventually(lambda: not app.find('[data-testid="splash"]'), "the splash to end")

        step("a page script sees nothing of the bridge's token")
        nosy = app.async_script(NOSY)
        print(f"   {nosy}", flush=True)
        assert "err" not in nosy, nosy
        assert nosy["status"]["state"] == "disconnected", nosy
        assert nosy["seen"] == [], nosy["seen"]
        assert app.invoke("shell:window.label") == {"ok": "main"}

        step(f"an engine floods {FLOOD_RATE} lines a second for {FLOOD_SECONDS} s")
        assert app.async_script(LISTEN) is True
        program = [p for p in app.our_pids() if p not in app.engine_pids()]
        pages = app.web_process_pids()
        assert len(program) == 1 and pages, (program, pages)
        watched = program + pages
        time.sleep(2)
        baseline = rss_mb(watched)
        connected = app.invoke("connect", {"profile": PROFILE})
        assert connected.get("ok", {}).get("state") == "connected", connected
        started = time.monotonic()
        answers, references, memory = [], [], []
        while time.monotonic() - started < FLOOD_SECONDS + 3:
            t0 = time.monotonic()
            status = app.invoke("status")
            answers.append(time.monotonic() - t0)
            assert status.get("ok", {}).get("state") == "connected", status
            # The same round trip through the driver without the bridge.
            t0 = time.monotonic()
            app.script("return 1")
            references.append(time.monotonic() - t0)
            memory.append(rss_mb(watched))
            if os.environ.get("E2E_DEBUG"):
                print(f"   {time.monotonic() - started:5.1f}s program {rss_mb(program):.0f} MB pages {[round(rss_mb([p])) for p in pages]}", flush=True)
            time.sleep(0.4)
        def flooded():
            with open(app.engines["sing-box"] + ".log") as f:
                return [line.split("\t") for line in f if line.startswith("flooded")]
        done = eventually(flooded, "the engine's count of its lines")
        written = int(done[0][1])
        seconds = int(done[0][2]) / 1e9
        # Every line reached the page or was counted as dropped.
        flood = eventually(lambda: (lambda f: f if f["lines"] + f["dropped"] == written else None)(
            app.script("return window.__flood")), "every line shown or counted as dropped", limit=15)
        settled = rss_mb(watched)
        app.invoke("disconnect")
        eventually(lambda: not app.engine_pids(), "the engine to end")

        answers.sort()
        references.sort()
        median = answers[len(answers) // 2]
        print(f"   engine: {written} lines in {seconds:.1f} s ({written / max(seconds, 1e-9):.0f} a second)", flush=True)
        print(f"   page: {flood['lines']} lines shown, {flood['dropped']} dropped in {flood['notices']} notices",
              flush=True)
        print(f"   status answered in {median * 1000:.0f} ms (median), {answers[-1] * 1000:.0f} ms (slowest) of "
              f"{len(answers)}; a driver round trip without the bridge: {references[len(references) // 2] * 1000:.0f} ms "
              f"(median), {references[-1] * 1000:.0f} ms (slowest)", flush=True)
        print(f"   memory of the program and its pages: {baseline:.0f} MB before, {max(memory):.0f} MB at most during, "
              f"{settled:.0f} MB after", flush=True)
        # The engine kept its pace: the program read what it wrote.
        assert written >= FLOOD_RATE * (FLOOD_SECONDS - 1), done
        assert answers[-1] < ANSWER_LIMIT, answers[-1]
        assert max(memory) - baseline < MEMORY_GROWTH_LIMIT_MB, (baseline, max(memory))
        assert settled - baseline < MEMORY_GROWTH_LIMIT_MB, (baseline, settled)
    return run_case(app, case)


if __name__ == "__main__":
    sys.exit(main())
