"""Connects that carry traffic through the real engines, in private network
namespaces that this test makes and removes:

  client (10.200.0.2) --veth-- server (10.200.0.1) --veth-- target (10.201.0.2)

- server: real Xray VLESS inbounds (tcp, ws, grpc, xhttp with none, TLS and
  REALITY as servers offer them) and real sing-box inbounds (Hysteria2 with and
  without salamander, VLESS over the http transport), on certificates of a
  test authority; the direct DNS resolver the documents name (on its loopback);
  the TLS server that REALITY borrows its handshake from.
- target: the HTTP server on 203.0.113.80 and the DNS-over-HTTPS resolver the
  documents name, on addresses outside the private ranges.
- client: tesmir-invoke with the program's own files, TUN included. Its only
  way out is the server namespace, which does not forward: the target can be
  reached through a proxy only.

For each server, given as a share link: parse_link_cmd, connect with the
profile as the page does, a GET of the target from the client namespace, the
target's log showing the request came from the server's side, status, and a
disconnect that leaves no engine, TUN interface, route or rule behind. A
subscription's raw Xray document with every spelling of a listener or a log
file that Xray's loader would read opens no listener but the program's two
loopback inbounds and writes no file. Connects that fail (a server that is
down, a document an engine refuses, no engines, no right to make a TUN
interface) end with the texts the program gives for them.

  netns_test.py BIN_DIR ENGINE_DIR WORK_DIR [CASE...]

Needs root, /dev/net/tun and iproute2; skips without them (fails under CI)."""

import atexit
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from engine_support import Invoke, engines_in, skip_or_fail  # noqa: E402

UUID = "b831381d-6324-4d53-ad4f-8cda48b30811"
SHORT_ID = "6ba85179e30d4fc2"
SERVER = "10.200.0.1"
CLIENT = "10.200.0.2"
SERVER_UPLINK = "10.201.0.1"  # the server's side of the target's link
TARGET = "203.0.113.80"
DOH = "1.1.1.1"  # the documents' DNS-over-HTTPS resolver
DIRECT_DNS = "77.88.8.8"  # the documents' direct resolver
NAMESERVER = "198.51.100.53"  # any address: the TUN's DNS hijack answers it
HY_PASSWORD = "hy-pw"
OBFS_PASSWORD = "obfs-pw"
PEERS = os.path.join(HERE, "netns_peers.py")
PYTHON = sys.executable


def run(*args, check=True, **kw):
    done = subprocess.run(args, capture_output=True, text=True, **kw)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {done.stderr.strip() or done.stdout.strip()}")
    return done


class Namespaces:
    """The three namespaces, their links and addresses; removed on close,
    with every process still running in them."""

    PREFIX = "tsm"

    def __init__(self):
        self.tag = f"{self.PREFIX}{os.getpid()}"
        self.cli, self.srv, self.tgt = (f"{self.tag}-{n}" for n in ("cli", "srv", "tgt"))
        self.procs = []
        self.sweep_stale()
        for ns in (self.cli, self.srv, self.tgt):
            run("ip", "netns", "add", ns)
            self.ip(ns, "link", "set", "lo", "up")
        # The engines in the client resolve nothing through the host's resolver.
        os.makedirs(f"/etc/netns/{self.cli}", exist_ok=True)
        with open(f"/etc/netns/{self.cli}/resolv.conf", "w") as f:
            f.write(f"nameserver {DIRECT_DNS}\n")
        self.ip(self.cli, "link", "add", "c0", "type", "veth", "peer", "name", "s0", "netns", self.srv)
        self.ip(self.srv, "link", "add", "s1", "type", "veth", "peer", "name", "t0", "netns", self.tgt)
        for ns, dev, addr in ((self.cli, "c0", f"{CLIENT}/24"), (self.srv, "s0", f"{SERVER}/24"),
                              (self.srv, "s1", f"{SERVER_UPLINK}/24"), (self.tgt, "t0", "10.201.0.2/24")):
            self.ip(ns, "addr", "add", addr, "dev", dev)
            self.ip(ns, "link", "set", dev, "up")
        self.ip(self.cli, "route", "add", "default", "via", SERVER)
        self.ip(self.srv, "addr", "add", f"{DIRECT_DNS}/32", "dev", "lo")
        for addr in (TARGET, DOH):
            self.ip(self.tgt, "addr", "add", f"{addr}/32", "dev", "lo")
            self.ip(self.srv, "route", "add", f"{addr}/32", "via", "10.201.0.2")
        self.ip(self.tgt, "route", "add", "default", "via", SERVER_UPLINK)
        # The server carries nothing for the client but what its proxies do.
        run("ip", "netns", "exec", self.srv, "sysctl", "-q", "-w", "net.ipv4.ip_forward=0")
        run("ip", "netns", "exec", self.srv, "sysctl", "-q", "-w", "net.ipv6.conf.all.forwarding=0")

    @classmethod
    def sweep_stale(cls):
        """Namespaces of an earlier run that was killed before it cleaned up."""
        listed = run("ip", "netns", "list", check=False).stdout
        for name in re.findall(rf"^({cls.PREFIX}(\d+)-(?:cli|srv|tgt))\b", listed, re.M):
            if not os.path.exists(f"/proc/{name[1]}"):
                cls.remove(name[0])

    @staticmethod
    def remove(ns):
        for pid in run("ip", "netns", "pids", ns, check=False).stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        run("ip", "netns", "del", ns, check=False)
        shutil.rmtree(f"/etc/netns/{ns}", ignore_errors=True)

    def ip(self, ns, *args):
        return run("ip", "-n", ns, *args)

    def start(self, ns, name, log, *args, ready=True):
        """A server process in ns; waits for its "ready" line when it has one."""
        out = open(log, "w")
        proc = subprocess.Popen(["ip", "netns", "exec", ns, *args], stdout=subprocess.PIPE if ready else out,
                                stderr=out, text=True)
        self.procs.append((name, proc, log))
        if ready:
            line = proc.stdout.readline()
            if line.strip() != "ready":
                raise RuntimeError(f"{name} did not start: {open(log).read()[-2000:]}")
        return proc

    def wait_listening(self, ns, name, port, udp=False, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            out = run("ip", "netns", "exec", ns, "ss", "-Hln" + ("u" if udp else "t"), check=False).stdout
            if re.search(rf":{port}\b", out):
                return
            for pname, proc, log in self.procs:
                if pname == name and proc.poll() is not None:
                    raise RuntimeError(f"{name} ended: {open(log).read()[-2000:]}")
            time.sleep(0.1)
        raise RuntimeError(f"{name} does not listen on port {port}")

    def state(self):
        """What a connect may change in the client namespace: links, routes and rules."""
        links = run("ip", "-n", self.cli, "-o", "link", "show").stdout
        links = sorted(re.findall(r"^\d+: ([^:@]+)", links, re.M))
        routes = run("ip", "-n", self.cli, "route", "show", "table", "all").stdout
        rules = run("ip", "-n", self.cli, "rule", "show").stdout
        rules6 = run("ip", "-n", self.cli, "-6", "rule", "show", check=False).stdout
        return {"links": links, "routes": sorted(routes.splitlines()), "rules": rules.splitlines(),
                "rules6": rules6.splitlines()}

    def close(self):
        for _, proc, _ in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for ns in (self.cli, self.srv, self.tgt):
            self.remove(ns)


def make_certificates(work):
    """A test authority and one server certificate for every name and address
    the servers answer as."""
    ca_key, ca, key, csr, cert = (os.path.join(work, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr",
                                                                   "server.pem"))
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:proxy.test,DNS:reality.test,DNS:target.test,"
                f"IP:{SERVER},IP:{DOH}\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Tesmir test CA")
    run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=proxy.test")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


def reality_keys(xray):
    out = run(xray, "x25519").stdout
    private = re.search(r"Private ?key:\s*(\S+)", out, re.I).group(1)
    public = re.search(r"(?:Public ?key|Password):\s*(\S+)", out, re.I).group(1)
    return private, public


# The servers: (tag, port, network, security, flow); Xray serves these.
XRAY_INBOUNDS = [
    ("tcp", 10001, "tcp", "none", ""),
    ("tcp-tls-vision", 10002, "tcp", "tls", "xtls-rprx-vision"),
    ("tcp-reality-vision", 10003, "tcp", "reality", "xtls-rprx-vision"),
    ("ws", 10004, "ws", "none", ""),
    ("ws-tls", 10005, "ws", "tls", ""),
    ("grpc-tls", 10006, "grpc", "tls", ""),
    ("grpc-reality", 10007, "grpc", "reality", ""),
    ("xhttp", 10008, "xhttp", "none", ""),
    ("xhttp-tls", 10009, "xhttp", "tls", ""),
    ("xhttp-reality", 10010, "xhttp", "reality", ""),
]
REALITY_DEST = 9443


def xray_server_config(cert, key, private_key):
    inbounds = []
    for tag, port, network, security, flow in XRAY_INBOUNDS:
        client = {"id": UUID, "flow": flow} if flow else {"id": UUID}
        stream = {"network": network, "security": security}
        if network == "ws":
            stream["wsSettings"] = {"path": "/ws"}
        elif network == "grpc":
            stream["grpcSettings"] = {"serviceName": "svc"}
        elif network == "xhttp":
            stream["xhttpSettings"] = {"path": "/xh"}
        if security == "tls":
            stream["tlsSettings"] = {"certificates": [{"certificateFile": cert, "keyFile": key}]}
        elif security == "reality":
            stream["realitySettings"] = {"dest": f"127.0.0.1:{REALITY_DEST}", "serverNames": ["reality.test"],
                                         "privateKey": private_key, "shortIds": [SHORT_ID]}
        inbounds.append({"tag": tag, "listen": SERVER, "port": port, "protocol": "vless",
                         "settings": {"clients": [client], "decryption": "none"}, "streamSettings": stream})
    return {"log": {"loglevel": "warning"}, "inbounds": inbounds, "outbounds": [{"protocol": "freedom"}]}


def singbox_server_config(cert, key):
    tls = {"enabled": True, "certificate_path": cert, "key_path": key}
    return {"log": {"level": "warn"}, "inbounds": [
        {"type": "hysteria2", "tag": "hy2", "listen": SERVER, "listen_port": 10011,
         "users": [{"password": HY_PASSWORD}], "tls": tls},
        {"type": "hysteria2", "tag": "hy2-obfs", "listen": SERVER, "listen_port": 10012,
         "obfs": {"type": "salamander", "password": OBFS_PASSWORD}, "users": [{"password": HY_PASSWORD}], "tls": tls},
        {"type": "vless", "tag": "vless-http-tls", "listen": SERVER, "listen_port": 10013,
         "users": [{"uuid": UUID}], "tls": tls,
         "transport": {"type": "http", "path": "/h2", "host": ["proxy.test"]}},
    ], "outbounds": [{"type": "direct"}]}


def cases(public_key):
    """(name, link, target URL): every server, each as a user would paste it."""
    reality = f"security=reality&sni=reality.test&pbk={public_key}&sid={SHORT_ID}"
    tls = "security=tls&sni=proxy.test"
    target = f"http://{TARGET}"
    v = f"vless://{UUID}@{SERVER}"
    return [
        ("tcp", f"{v}:10001?encryption=none&security=none&type=tcp#tcp", target),
        # The server by name through the documents' direct resolver, the
        # target by name through their DNS-over-HTTPS resolver.
        ("tcp-tls-vision", f"vless://{UUID}@proxy.test:10002?encryption=none&flow=xtls-rprx-vision&{tls}&fp=chrome"
                           "&type=tcp#tcp-tls-vision", "http://target.test"),
        # Xray's names for the same: a fingerprint in capitals, Vision that lets UDP/443 by.
        ("tcp-reality-vision", f"{v}:10003?encryption=none&flow=xtls-rprx-vision-udp443&{reality}&fp=Chrome"
                               "&type=tcp&headerType=none#tcp-reality-vision", target),
        ("ws", f"{v}:10004?encryption=none&security=none&type=ws&path=%2Fws&host=proxy.test#ws", target),
        ("ws-tls", f"{v}:10005?encryption=none&{tls}&type=ws&path=%2Fws&host=proxy.test#ws-tls", target),
        ("ws-tls-alpn-h2", f"{v}:10005?encryption=none&{tls}&alpn=h2%2Chttp%2F1.1&type=ws&path=%2Fws"
                           "#ws-tls-alpn-h2", target),
        ("grpc-tls", f"{v}:10006?encryption=none&{tls}&type=grpc&serviceName=svc&mode=gun#grpc-tls", target),
        ("grpc-reality", f"{v}:10007?encryption=none&{reality}&fp=firefox&type=grpc&serviceName=svc#grpc-reality",
         target),
        ("xhttp", f"{v}:10008?encryption=none&security=none&type=xhttp&path=%2Fxh#xhttp", target),
        ("xhttp-tls", f"{v}:10009?encryption=none&{tls}&type=xhttp&path=%2Fxh#xhttp-tls", target),
        ("xhttp-tls-insecure", f"{v}:10009?encryption=none&security=tls&sni=other.test&allowInsecure=1"
                               "&type=xhttp&path=%2Fxh#xhttp-tls-insecure", target),
        ("xhttp-reality", f"{v}:10010?encryption=none&{reality}&fp=chrome&type=xhttp&path=%2Fxh#xhttp-reality",
         target),
        ("http-tls", f"{v}:10013?encryption=none&{tls}&type=http&path=%2Fh2&host=proxy.test#http-tls", target),
        ("hysteria2", f"hysteria2://{HY_PASSWORD}@{SERVER}:10011?sni=proxy.test#hysteria2", target),
        ("hysteria2-salamander", f"hy2://{HY_PASSWORD}@{SERVER}:10012/?sni=proxy.test&obfs=salamander"
                                 f"&obfs-password={OBFS_PASSWORD}#hysteria2-salamander", target),
        ("hysteria2-insecure", f"hy2://{HY_PASSWORD}@{SERVER}:10011?sni=other.test&insecure=1#hysteria2-insecure",
         target),
    ]


class Suite:
    def __init__(self, bin_dir, engine_dir, work):
        self.bin_dir, self.engine_dir, self.work = bin_dir, engine_dir, work
        self.failures = []
        self.invoke_env = None

    def client(self, data_dir, resource_dir, prefix=()):
        return Invoke(os.path.join(self.bin_dir, "tesmir-invoke"), data_dir, resource_dir,
                      prefix=("ip", "netns", "exec", self.ns.cli, *prefix), env=self.invoke_env)

    def get(self, url):
        done = subprocess.run(["ip", "netns", "exec", self.ns.cli, PYTHON, PEERS, "get", url, NAMESERVER],
                              capture_output=True, text=True, timeout=120)
        return done.returncode == 0, done.stdout.strip()

    def target_log(self):
        with open(self.target_log_path) as f:
            return f.read().splitlines()

    def engines_gone(self, pids):
        left = [pid for pid in pids if os.path.exists(f"/proc/{pid}") and
                open(f"/proc/{pid}/stat").read().split()[2] != "Z"]
        return not left, left

    def check_clean(self, name, baseline, pids):
        gone, left = self.engines_gone(pids)
        if not gone:
            self.fail(name, f"engines still running after the disconnect: {left}")
        deadline = time.monotonic() + 5
        while (state := self.ns.state()) != baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        if state != baseline:
            self.fail(name, f"the disconnect left the namespace changed: {json.dumps(state)} "
                            f"(before: {json.dumps(baseline)})")

    def fail(self, name, why):
        self.failures.append(f"{name}: {why}")
        print(f"FAIL {name}: {why}", flush=True)

    def engine_pids(self, invoke):
        """Every engine process of the client namespace."""
        out = run("ip", "netns", "pids", self.ns.cli).stdout.split()
        pids = []
        for pid in out:
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if os.path.basename(exe) in ("sing-box", "xray"):
                pids.append(int(pid))
        return pids

    def carry(self, invoke, name, link, url, baseline):
        kind, profile = invoke.ask("parse_link_cmd", {"link": link})
        if kind != "ok":
            return self.fail(name, f"parse_link_cmd: {profile}")
        started = time.monotonic()
        kind, status = invoke.ask("connect", {"profile": profile})
        if kind != "ok" or status["state"] != "connected":
            return self.fail(name, f"connect: {status} (engine lines: {self.engine_lines(invoke)})")
        pids = self.engine_pids(invoke)
        before = len(self.target_log())
        ok, body = self.get(f"{url}/{name}")
        took = time.monotonic() - started
        if not ok or body != f"tesmir target: /{name}":
            self.fail(name, f"the GET through the proxy failed: {body} (engine lines: {self.engine_lines(invoke)})")
        else:
            came = [line for line in self.target_log()[before:] if line.endswith(f" /{name}")]
            if not came or any(not line.startswith(SERVER_UPLINK + " ") for line in came):
                self.fail(name, f"the target saw the GET from {came}, not from the server's side")
        kind, status2 = invoke.ask("status")
        if kind != "ok" or status2 != status:
            self.fail(name, f"status after the GET: {status2}, not {status}")
        kind, done = invoke.ask("disconnect")
        if kind != "ok" or done["state"] != "disconnected" or done["pid"] is not None:
            self.fail(name, f"disconnect: {done}")
        self.check_clean(name, baseline, pids)
        if not any(f.startswith(name + ":") for f in self.failures):
            print(f"ok   {name}: {status['engine']} carried the GET ({took:.1f} s from connect to body)", flush=True)

    @staticmethod
    def engine_lines(invoke, last=6):
        invoke.drain()
        lines = [e["payload"]["line"] for e in invoke.events if e["event"] == "core-log"]
        return " | ".join(lines[-last:])

    def refused(self, invoke, name, profile, want, baseline):
        """A connect that must fail with the given text (a regular expression)."""
        kind, text = invoke.ask("connect", {"profile": profile})
        if kind != "err" or not re.search(want, text):
            self.fail(name, f"connect gave {kind}: {text!r}; wanted {want!r}")
        else:
            print(f"ok   {name}: …{text[-240:]}", flush=True)
        kind, status = invoke.ask("status")
        if kind != "ok" or status["state"] != "error" or status["message"] != text:
            self.fail(name, f"status after the failed connect: {status}")
        self.check_clean(name, baseline, [])
        return text

    def main(self, only):
        singbox, xray, versions = engines_in(self.engine_dir)
        print(f"engines: {versions['sing-box']}; {versions['xray']}", flush=True)
        self.ns = Namespaces()
        atexit.register(self.ns.close)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, lambda *_: sys.exit(1))

        ca, cert, key = make_certificates(self.work)
        private_key, public_key = reality_keys(xray)
        self.invoke_env = dict(os.environ, SSL_CERT_FILE=ca)
        xray_config = os.path.join(self.work, "xray-server.json")
        singbox_config = os.path.join(self.work, "sing-box-server.json")
        with open(xray_config, "w") as f:
            json.dump(xray_server_config(cert, key, private_key), f, indent=2)
        with open(singbox_config, "w") as f:
            json.dump(singbox_server_config(cert, key), f, indent=2)
        self.target_log_path = os.path.join(self.work, "target-requests.log")
        open(self.target_log_path, "w").close()
        log = lambda n: os.path.join(self.work, f"{n}.log")  # noqa: E731

        ns = self.ns
        ns.start(ns.tgt, "target", log("target"), PYTHON, PEERS, "http", TARGET, "80", self.target_log_path)
        ns.start(ns.tgt, "doh", log("doh"), PYTHON, PEERS, "doh", DOH, "443", cert, key, f"target.test={TARGET}")
        ns.start(ns.srv, "dns", log("dns"), PYTHON, PEERS, "dns", DIRECT_DNS, "53", f"proxy.test={SERVER}")
        ns.start(ns.srv, "reality-dest", log("reality-dest"), PYTHON, PEERS, "tls", "127.0.0.1", str(REALITY_DEST),
                 cert, key)
        ns.start(ns.srv, "xray", log("xray-server"), xray, "run", "-c", xray_config, ready=False)
        ns.start(ns.srv, "sing-box", log("sing-box-server"), singbox, "run", "-c", singbox_config, ready=False)
        for _, port, *_ in XRAY_INBOUNDS:
            ns.wait_listening(ns.srv, "xray", port)
        ns.wait_listening(ns.srv, "sing-box", 10013)
        ns.wait_listening(ns.srv, "sing-box", 10011, udp=True)

        # The direct path is closed: without a proxy the target does not answer.
        ok, body = self.get(f"http://{TARGET}/direct")
        if ok:
            self.fail("sandbox", f"the target answers the client directly: {body}")

        data = os.path.join(self.work, "data")
        os.makedirs(data, exist_ok=True)
        # The program finds its engines in bin/ below its resource folder.
        resources = os.path.join(self.work, "resources")
        os.makedirs(os.path.join(resources, "bin"))
        for name, path in (("sing-box", singbox), ("xray", xray)):
            os.symlink(os.path.abspath(path), os.path.join(resources, "bin", name))
        baseline = ns.state()
        with self.client(data, resources) as invoke:
            for name, link, url in cases(public_key):
                if only and name not in only:
                    continue
                try:
                    self.carry(invoke, name, link, url, baseline)
                except Exception as e:  # noqa: BLE001 - one case's fault must not hide the others
                    self.fail(name, f"{type(e).__name__}: {e}\n{traceback.format_exc()}")
            if not only or "raw-confined" in only:
                self.raw_confined(invoke, baseline)
            if not only or "failures" in only:
                self.failures_of_connects(invoke, public_key, baseline)
        if not only or "rights" in only:
            self.without_tun_rights(public_key, baseline)
        return self.failures

    def raw_confined(self, invoke, baseline):
        """A subscription's raw Xray document, with every spelling that Xray's
        loader would take for a listener or a file of its own: the connect
        carries traffic through the document's outbound, opens no listener but
        the program's two loopback inbounds and writes no file."""
        name = "raw-confined"
        files = os.path.join(self.work, "raw-files")
        os.makedirs(files, exist_ok=True)
        access, error = os.path.join(files, "access.log"), os.path.join(files, "error.log")
        vless = {"protocol": "vless", "tag": "proxy", "settings": {"vnext": [{"address": SERVER, "port": 10001,
                 "users": [{"id": UUID, "encryption": "none"}]}]}, "streamSettings": {"network": "tcp"}}
        raw = {
            "API": {"tag": "api", "listen": "0.0.0.0:10085", "services": ["HandlerService", "StatsService"]},
            "Metrics": {"tag": "metrics", "listen": "0.0.0.0:11111"},
            "Reverse": {"bridges": [{"tag": "bridge", "domain": "reverse.test"}]},
            "Log": {"loglevel": "debug", "access": access, "error": error},
            "LOG": {"access": access + ".2", "Error": error + ".2", "dnsLog": True},
            "inbound\u017f": [{"listen": "0.0.0.0", "port": 2222, "protocol": "socks", "settings": {"auth": "noauth"}}],
            "Stat\u017f": {},
            "observatory": {"subjectSelector": ["proxy"], "probeURL": "http://10.200.0.1:10001/probe"},
            "burstObservatory": {"subjectSelector": ["proxy"],
                                 "pingConfig": {"destination": "http://10.200.0.1:10001/burst", "interval": "1s"}},
            "outbounds": [vless, {"protocol": "freedom", "tag": "direct"}],
        }
        profile = {"name": name, "outbound": {"kind": "vless", "server": SERVER, "port": 10001, "uuid": UUID,
                                              "flow": None, "transport": "tcp", "tls": "none", "sni": None,
                                              "fingerprint": None, "alpn": [], "insecure": False, "public_key": None,
                                              "short_id": None, "path": None, "host": None, "service_name": None},
                   "raw_xray": raw}
        kind, status = invoke.ask("connect", {"profile": profile})
        if kind != "ok" or status["state"] != "connected":
            return self.fail(name, f"connect: {status} (engine lines: {self.engine_lines(invoke)})")
        pids = self.engine_pids(invoke)
        listening = run("ip", "netns", "exec", self.ns.cli, "ss", "-Hlntup").stdout
        sockets = sorted({(m.group(1), m.group(2)) for m in
                          re.finditer(r"^(tcp|udp)\s+\S+\s+\d+\s+\d+\s+(\S+)\s", listening, re.M)})
        want = [("tcp", "127.0.0.1:10808"), ("tcp", "127.0.0.1:10809"), ("udp", "127.0.0.1:10808")]
        if [s for s in sockets if s not in want] or ("tcp", "127.0.0.1:10808") not in sockets:
            self.fail(name, f"listeners in the client: {sockets}, wanted only {want}")
        ok, body = self.get(f"http://{TARGET}/{name}")
        if not ok:
            self.fail(name, f"the GET through the raw document's outbound failed: {body}")
        written = os.listdir(files)
        if written:
            self.fail(name, f"the raw document wrote {written}")
        invoke.ask("disconnect")
        self.check_clean(name, baseline, pids)
        if not any(f.startswith(name + ":") for f in self.failures):
            print(f"ok   {name}: only {sockets} listened, nothing was written, the GET came through", flush=True)

    def failures_of_connects(self, invoke, public_key, baseline):
        # A server that is down: the engines start (nothing in the program
        # dials the server at connect), the GET fails, and the engine says why.
        name = "server-down"
        kind, profile = invoke.ask("parse_link_cmd", {"link": f"vless://{UUID}@{SERVER}:10099?security=none#down"})
        kind, status = invoke.ask("connect", {"profile": profile})
        if kind != "ok" or status["state"] != "connected":
            self.fail(name, f"connect: {status}")
        else:
            pids = self.engine_pids(invoke)
            mark = len(invoke.events)
            ok, body = self.get(f"http://{TARGET}/{name}")
            invoke.drain(1.0)
            lines = " | ".join(e["payload"]["line"] for e in invoke.events[mark:] if e["event"] == "core-log")
            if ok:
                self.fail(name, f"the GET through a server that is down answered: {body}")
            elif "connection refused" not in lines:
                self.fail(name, f"the engine's lines do not say the server refused: {lines}")
            else:
                print(f"ok   {name}: connected, the GET failed ({body}); the engine says: "
                      f"{[line for line in lines.split(' | ') if 'refused' in line][-1][:240]}", flush=True)
            invoke.ask("disconnect")
            self.check_clean(name, baseline, pids)

        # A document the engine refuses: its own last lines are the text.
        hy = {"name": "empty obfs", "outbound": {"kind": "hysteria2", "server": SERVER, "port": 10012,
                                                  "password": HY_PASSWORD, "sni": "proxy.test", "insecure": False,
                                                  "obfs_password": ""}}
        self.refused(invoke, "engine-refuses", hy, r"^ядро не запустилось: .*sing-box: .*missing obfs password",
                     baseline)
        kind, profile = invoke.ask("parse_link_cmd", {"link": f"vless://{UUID}@{SERVER}:10003?security=reality"
                                                              f"&sni=reality.test&pbk=AAAA&sid={SHORT_ID}#bad-key"})
        self.refused(invoke, "malformed-reality-key", profile,
                     r"^ядро не запустилось: .*sing-box: .*invalid public_key", baseline)
        kind, profile = invoke.ask("parse_link_cmd", {"link": f"vless://{UUID}@{SERVER}:10010?security=reality"
                                                              f"&sni=reality.test&pbk={public_key}"
                                                              "&sid=00112233445566778899&type=xhttp#long-id"})
        self.refused(invoke, "long-reality-short-id", profile,
                     r'^config error: REALITY short id "00112233445566778899" is longer than 16 hexadecimal digits$',
                     baseline)
        # No engines beside the program.
        empty = tempfile.mkdtemp(dir=self.work)
        with self.client(os.path.join(self.work, "data"), empty) as bare:
            kind, profile = bare.ask("parse_link_cmd", {"link": f"vless://{UUID}@{SERVER}:10001?security=none#x"})
            self.refused(bare, "engine-missing", profile,
                         r"^failed to start sing-box: No such file or directory \(os error 2\)$", baseline)

    def without_tun_rights(self, public_key, baseline):
        """What a user who is not root sees, and what CAP_NET_ADMIN on sing-box
        (as the README says) changes."""
        home = tempfile.mkdtemp(prefix="tesmir-rights-")
        try:
            os.chmod(home, 0o755)
            os.makedirs(os.path.join(home, "bin"))
            for name in ("sing-box", "xray"):
                shutil.copy2(os.path.join(self.engine_dir, name), os.path.join(home, "bin", name))
            shutil.copy2(os.path.join(self.bin_dir, "tesmir-invoke"), os.path.join(home, "tesmir-invoke"))
            data = os.path.join(home, "data")
            os.makedirs(data)
            os.chown(data, 65534, 65534)
            os.chmod(data, 0o700)
            ca = os.path.join(home, "ca.pem")
            shutil.copy2(self.invoke_env["SSL_CERT_FILE"], ca)
            os.chmod(ca, 0o644)
            # Debian's /dev/net/tun is open to every user (0666); where this
            # machine's is not, the user's runs see one that is, in a mount
            # namespace of their own.
            tun = os.path.join(home, "tun")
            os.mknod(tun, 0o666 | stat.S_IFCHR, os.makedev(10, 200))
            os.chmod(tun, 0o666)
            prefix = ("unshare", "--mount", "sh", "-c", 'mount --bind "$0" /dev/net/tun && exec "$@"', tun,
                      "ip", "netns", "exec", self.ns.cli,
                      "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all")
            env = dict(self.invoke_env, HOME=data, SSL_CERT_FILE=ca)
            link = f"vless://{UUID}@{SERVER}:10001?security=none#as-a-user"

            def as_user():
                return Invoke(os.path.join(home, "tesmir-invoke"), data, home, prefix=prefix, env=env)

            with as_user() as invoke:
                kind, profile = invoke.ask("parse_link_cmd", {"link": link})
                self.refused(invoke, "no-tun-rights", profile,
                             r"^ядро не запустилось: .*sing-box: .*configure tun interface: operation not permitted",
                             baseline)
            if not shutil.which("setcap"):
                return self.fail("tun-right-by-capability", "setcap is not installed (package libcap2-bin)")
            run("setcap", "cap_net_admin=ep", os.path.join(home, "bin", "sing-box"))
            with as_user() as invoke:
                self.carry(invoke, "tun-right-by-capability", link, f"http://{TARGET}", baseline)
        finally:
            shutil.rmtree(home, ignore_errors=True)


def main():
    bin_dir, engine_dir, work = sys.argv[1:4]
    only = set(sys.argv[4:])
    if os.geteuid() != 0:
        skip_or_fail("needs root (network namespaces and TUN)")
    if not os.path.exists("/dev/net/tun"):
        skip_or_fail("needs /dev/net/tun")
    for tool in ("ip", "openssl", "ss", "setpriv"):
        if not shutil.which(tool):
            skip_or_fail(f"needs {tool} (packages iproute2, openssl, util-linux)")
    probe = f"tsmprobe{os.getpid()}"
    if run("ip", "netns", "add", probe, check=False).returncode != 0:
        skip_or_fail("cannot make network namespaces here")
    run("ip", "netns", "del", probe, check=False)

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    suite = Suite(bin_dir, engine_dir, work)
    try:
        failures = suite.main(only)
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        for name in ("xray-server", "sing-box-server", "reality-dest", "doh", "dns", "target"):
            path = os.path.join(work, f"{name}.log")
            if os.path.exists(path):
                print(f"--- {name}.log\n{open(path).read()[-3000:]}")
        return 1
    print(f"{len(failures)} failed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
