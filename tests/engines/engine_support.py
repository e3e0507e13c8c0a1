"""What the real-engine tests share: the engines themselves, a tesmir-invoke
session, and the corpus of profiles the documents are made from."""

import json
import os
import queue
import subprocess
import threading
import time

# The environment the direct backend gives sing-box (its legacy forms are
# still accepted by 1.13 with these).
SINGBOX_ENV = {"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS": "true", "ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER": "true"}

# Exit status that ctest reads as "skipped".
SKIP = 77


def require_ci():
    """Under CI a test that cannot run fails instead of skipping."""
    return os.environ.get("TESMIR_CI", "") not in ("", "0")


def skip_or_fail(reason):
    print(("FAIL (CI): " if require_ci() else "SKIP: ") + reason, flush=True)
    raise SystemExit(1 if require_ci() else SKIP)


def engines_in(engine_dir):
    """(sing-box, xray) paths in engine_dir, with the versions they report;
    skips (or fails under CI) when either is missing or does not run."""
    paths = {name: os.path.join(engine_dir, name) for name in ("sing-box", "xray")}
    versions = {}
    for name, path in paths.items():
        if not os.access(path, os.X_OK):
            skip_or_fail(f"no {name} in {engine_dir} (bash scripts/engines.sh builds the engines)")
        args = [path, "version"]
        try:
            out = subprocess.run(args, capture_output=True, text=True, timeout=30).stdout
        except (OSError, subprocess.TimeoutExpired) as e:
            skip_or_fail(f"{path} does not run: {e}")
        versions[name] = out.splitlines()[0] if out else "?"
    return paths["sing-box"], paths["xray"], versions


def check_document(singbox, xray, engine, path):
    """Runs the engine's own configuration check on one file: (ok, last lines)."""
    if engine == "sing-box":
        args, env = [singbox, "check", "-c", path], dict(os.environ, **SINGBOX_ENV)
    else:
        args, env = [xray, "run", "-test", "-c", path], dict(os.environ)
    done = subprocess.run(args, capture_output=True, text=True, env=env, timeout=60)
    text = (done.stdout + done.stderr).strip().splitlines()
    return done.returncode == 0, " | ".join(text[-3:])


class Invoke:
    """One tesmir-invoke process: a request a line in, its answer out; the
    events that come in between are kept in order."""

    def __init__(self, binary, data_dir, resource_dir, prefix=(), env=None):
        self.proc = subprocess.Popen(
            [*prefix, binary, "--data-dir", data_dir, "--resource-dir", resource_dir],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, encoding="utf-8", bufsize=1)
        self.lines = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def ask(self, cmd, args=None, timeout=60):
        """("ok", result) or ("err", text)."""
        request = {"cmd": cmd} if args is None else {"cmd": cmd, "args": args}
        self.proc.stdin.write(json.dumps(request, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"no answer to {cmd} within {timeout} s") from None
            if line is None:
                raise EOFError(f"tesmir-invoke ended before answering {cmd}")
            message = json.loads(line)
            if "event" in message:
                self.events.append(message)
                continue
            return ("ok", message["ok"]) if "ok" in message else ("err", message["err"])

    def drain(self, wait=0.3):
        """Takes in the events that came since the last answer."""
        deadline = time.monotonic() + wait
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return
            if line is None:
                self.lines.put(None)
                return
            message = json.loads(line)
            if "event" in message:
                self.events.append(message)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def write_config(path, config):
    """A document as the direct backend writes it: indented by two spaces."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(config, indent=2, ensure_ascii=False))
