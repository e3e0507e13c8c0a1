"""Runs the real application for the end-to-end tests: a private copy of the
program with fake engines beside it, its own home folders, a subscription
server on the loopback, and WebKitWebDriver driving the main window.

Every process started here is ended here, whatever happens in a test."""

import base64
import http.server
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

LIMIT = 30.0  # seconds any single wait may take before the test fails


def run_case(app, case, *closers):
    """Runs one test's checks against the program: "PASS" and 0 when case()
    returns; else its trace, a screenshot of the screen as it was, and 1. The
    program and then every closer are ended either way."""
    try:
        case()
        print("PASS", flush=True)
        return 0
    except Exception:
        traceback.print_exc()
        try:
            app.screen("failure")
        except Exception:
            pass
        return 1
    finally:
        app.close()
        for close in closers:
            close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def eventually(check, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        try:
            value = check()
            if value:
                return value
        except Exception as e:  # the page may be between states
            last = e
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what} (last error: {last})")


class SubscriptionServer:
    """Serves one subscription body and records the request headers."""

    def __init__(self, body, headers):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append({"path": self.path, "headers": list(self.headers.items())})
                data = body.encode()
                self.send_response(200)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/sub/e2e"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class App:
    """A private installation: <root>/app/tesmir, <root>/app/bin/{sing-box,xray}.
    The program installed is the test build, which honours --automation, unless
    `program` names another one of BIN_DIR."""

    def __init__(self, bin_dir, out_dir, program="tesmir-automation"):
        self.root = tempfile.mkdtemp(prefix="tesmir-e2e-")
        self.out_dir = out_dir
        os.makedirs(out_dir, exist_ok=True)
        app_dir = os.path.join(self.root, "app")
        os.makedirs(os.path.join(app_dir, "bin"))
        self.program = os.path.join(app_dir, "tesmir")
        shutil.copy2(os.path.join(bin_dir, program), self.program)
        self.engines = {}
        for engine in ("sing-box", "xray"):
            path = os.path.join(app_dir, "bin", engine)
            shutil.copy2(os.path.join(bin_dir, "fake-engine"), path)
            self.engines[engine] = path
        home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        self.env.pop("VARNOTH_SVC_ENDPOINT", None)
        for d in ("data", "config", "cache"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        self.autostart_entry = os.path.join(home, "config", "autostart", "ru.tesmir.app.desktop")
        self.driver = None
        self.session = None
        self.driver_log = None

    # -- processes -------------------------------------------------------
    def our_pids(self):
        """Every live process running our copy of the program or of an engine."""
        mine = {os.path.realpath(self.program)} | {os.path.realpath(p) for p in self.engines.values()}
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.path.realpath(os.readlink(f"/proc/{entry}/exe"))
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if exe in mine and state != "Z":
                pids.append(int(entry))
        return pids

    def _helpers(self, comm_prefix):
        """The program's WebKit helper processes whose name starts with `comm_prefix`."""
        programs = set(self.our_pids()) - set(self.engine_pids())
        out = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if ppid in programs and name.startswith(comm_prefix):
                out.append(int(entry))
        return out

    def web_process_pids(self):
        """WebKit's web content processes of the program (the popup's page loads a moment after the main one)."""
        return self._helpers("WebKitWebProces")

    def network_process_pids(self):
        """WebKit's network processes of the program: they hold the page's storage until it is on disk."""
        return self._helpers("WebKitNetworkPr")

    def engine_pids(self):
        engines = {os.path.realpath(p) for p in self.engines.values()}
        return [p for p in self.our_pids() if os.path.realpath(os.readlink(f"/proc/{p}/exe")) in engines]

    def start_driver(self, session_limit=60):
        """Starts WebKitWebDriver and asks it for a session on the program,
        given --automation; raises when none comes within `session_limit`."""
        port = free_port()
        self.driver_log = open(os.path.join(self.out_dir, "webdriver.log"), "w")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env,
                                       stdout=self.driver_log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        self.base = f"http://127.0.0.1:{port}"
        eventually(lambda: self._status_ok(), "WebKitWebDriver to listen")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation"]}}}}
        answer = self.request("POST", "/session", caps, limit=session_limit)
        self.session = answer["sessionId"]

    def _status_ok(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as r:
                return r.status == 200
        except (urllib.error.URLError, ConnectionError):
            return False

    def close(self):
        try:
            if self.session:
                try:
                    self.request("DELETE", f"/session/{self.session}", limit=10)
                except Exception:
                    pass
        finally:
            if self.driver:
                try:
                    os.killpg(self.driver.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    self.driver.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(self.driver.pid, signal.SIGKILL)
                    self.driver.wait()
            for pid in self.our_pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            eventually(lambda: not self.our_pids(), "every test process to end", limit=10)
            if self.driver_log:
                self.driver_log.close()
            shutil.rmtree(self.root, ignore_errors=True)

    # -- WebDriver -------------------------------------------------------
    def request(self, method, path, body=None, limit=LIMIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=limit) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def s(self, path):
        return f"/session/{self.session}{path}"

    def script(self, source, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        """`source` ends by calling the last argument with the result."""
        return self.request("POST", self.s("/execute/async"), {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """A bridge call from the page: {"ok": result} or {"err": text}."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__shell__.invoke(arguments[0], arguments[1])"
            ".then((ok) => done({ok}), (err) => done({err: String(err)}));",
            cmd, args or {})

    def find(self, css):
        found = self.request("POST", self.s("/elements"), {"using": "css selector", "value": css})
        return [list(e.values())[0] for e in found]

    def find_xpath(self, xpath):
        found = self.request("POST", self.s("/elements"), {"using": "xpath", "value": xpath})
        return [list(e.values())[0] for e in found]

    def wait_css(self, css, what=None):
        return eventually(lambda: self.find(css), what or css)[0]

    def wait_xpath(self, xpath, what=None):
        return eventually(lambda: self.find_xpath(xpath), what or xpath)[0]

    def click(self, element):
        self.request("POST", self.s(f"/element/{element}/click"), {})

    def type_into(self, element, text):
        self.request("POST", self.s(f"/element/{element}/value"), {"text": text})

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def screenshot(self, name):
        data = self.request("GET", self.s("/screenshot"))
        with open(os.path.join(self.out_dir, name + ".png"), "wb") as f:
            f.write(base64.b64decode(data))

    def screen(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.out_dir, name + ".png")],
                       env=self.env, check=False, timeout=20)


def loose_entries(root):
    """Everything below `root` (itself included) that group or others may use."""
    loose = []
    for folder, dirs, files in os.walk(root):
        for path in [folder] + [os.path.join(folder, f) for f in files]:
            mode = os.lstat(path).st_mode
            if not stat.S_ISLNK(mode) and mode & 0o077:
                loose.append((path, oct(mode & 0o777)))
    return loose


def xdotool(*args, env=None):
    r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20)
    return r.stdout.split()


def windows(env, visible_only):
    args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^Tesmir$"]
    return xdotool(*args, env=env)
