"""Every document a connect writes, read by the real engines: the plan of each
profile of a corpus (every transport and security, flows, fingerprints, ALPN
lists, Hysteria2 with and without obfuscation and SNI, insecure on and off,
raw Xray documents, and the profiles made from the repository's link and
subscription fixtures) goes through `sing-box check` and `xray run -test`.

  documents_test.py BIN_DIR ENGINE_DIR FIXTURES_DIR WORK_DIR

A profile that is broken in itself (an empty obfuscation password, a
malformed REALITY key) must be refused, by the engine that reads it, with a
line that names the cause; every other document must pass."""

import base64
import binascii
import concurrent.futures
import itertools
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_support import Invoke, check_document, engines_in, write_config  # noqa: E402

UUID = "b831381d-6324-4d53-ad4f-8cda48b30811"
PUBLIC_KEY = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"


def vless(name, transport="tcp", tls="none", **fields):
    outbound = {"kind": "vless", "server": "proxy.example.com", "port": 443, "uuid": UUID, "flow": None,
                "transport": transport, "tls": tls, "sni": None, "fingerprint": None, "alpn": [], "insecure": False,
                "public_key": None, "short_id": None, "path": None, "host": None, "service_name": None}
    if tls == "reality":
        outbound.update(sni="www.example.com", public_key=PUBLIC_KEY, short_id="6ba85179e30d4fc2")
    outbound.update(fields)
    return {"name": name, "outbound": outbound}


def hysteria2(name, **fields):
    outbound = {"kind": "hysteria2", "server": "hy.example.com", "port": 443, "password": "pw", "sni": None,
                "insecure": False, "obfs_password": None}
    outbound.update(fields)
    return {"name": name, "outbound": outbound}


def raw(name, document, outbound=None):
    profile = outbound or vless(name)
    profile["name"] = name
    profile["raw_xray"] = document
    return profile


def corpus():
    """The generated profiles."""
    profiles = []
    transport_fields = {"tcp": {}, "ws": {"path": "/ws", "host": "cdn.example.com"},
                        "grpc": {"service_name": "svc"}, "http": {"path": "/h2", "host": "h2.example.com"},
                        "xhttp": {"path": "/xh", "host": "xh.example.com"}}
    for transport, security in itertools.product(transport_fields, ("none", "tls", "reality")):
        extra = dict(transport_fields[transport])
        if security == "tls":
            extra.update(sni="tls.example.com")
        profiles.append(vless(f"{transport}+{security}", transport, security, **extra))
        if transport != "tcp":
            profiles.append(vless(f"{transport}+{security} bare", transport, security))
    for flow, security in itertools.product(("", "xtls-rprx-vision", "xtls-rprx-vision-udp443"), ("tls", "reality")):
        profiles.append(vless(f"flow {flow or 'empty'} {security}", "tcp", security, flow=flow))
        profiles.append(vless(f"flow {flow or 'empty'} {security} xhttp", "xhttp", security, flow=flow))
    fingerprints = ("chrome", "Chrome", "FIREFOX", "firefox", "safari", "ios", "android", "edge", "360", "qq",
                    "random", "randomized", "")
    for fp, security in itertools.product(fingerprints, ("tls", "reality")):
        profiles.append(vless(f"fp {fp or 'empty'} {security}", "tcp", security, fingerprint=fp))
    profiles.append(vless("fp Chrome xhttp tls", "xhttp", "tls", fingerprint="Chrome"))
    for alpn, transport in itertools.product((["h2"], ["http/1.1"], ["h2", "http/1.1"], ["h3"]),
                                             ("tcp", "ws", "grpc", "http", "xhttp")):
        profiles.append(vless(f"alpn {','.join(alpn)} {transport}", transport, "tls", alpn=alpn, sni="a.example.com"))
    for insecure, transport in itertools.product((True, False), ("tcp", "ws", "xhttp")):
        profiles.append(vless(f"insecure {insecure} {transport}", transport, "tls", insecure=insecure))
    profiles.append(vless("reality without sni and ids", "tcp", "reality", sni=None, short_id=None))
    profiles.append(vless("reality empty short id", "tcp", "reality", short_id=""))
    profiles.append(vless("ipv6 server", "tcp", "tls", server="2001:db8::1"))
    profiles.append(vless("bracketed ipv6 server", "ws", "tls", server="[2001:db8::1]"))
    for sni, obfs, insecure in itertools.product((None, "hy.example.com"), (None, "0bf5"), (False, True)):
        profiles.append(hysteria2(f"hy2 sni={sni} obfs={obfs} insecure={insecure}", sni=sni, obfs_password=obfs,
                                  insecure=insecure))

    # Broken in themselves: each must be refused with a line that names the
    # cause (see expectation below).
    profiles += [
        hysteria2("broken: hy2 empty obfs password", obfs_password=""),
        vless("broken: reality key not base64", "tcp", "reality", public_key="not*base64"),
        vless("broken: reality key too short", "tcp", "reality", public_key="AAAA"),
        vless("broken: reality without a key", "tcp", "reality", public_key=None),
        vless("broken: reality short id not hex", "tcp", "reality", short_id="zz"),
        vless("broken: reality short id odd", "tcp", "reality", short_id="abc"),
        vless("broken: reality short id too long", "tcp", "reality", short_id="00112233445566778899"),
        vless("broken: xhttp reality key too short", "xhttp", "reality", public_key="AAAA"),
        vless("broken: xhttp reality short id too long", "xhttp", "reality", short_id="00112233445566778899"),
        vless("broken: unknown fingerprint", "tcp", "tls", fingerprint="netscape"),
        vless("broken: xhttp unknown fingerprint", "xhttp", "tls", fingerprint="netscape"),
        vless("broken: unknown flow", "tcp", "tls", flow="xtls-rprx-origin"),
    ]

    # Raw Xray documents: a provider's whole configuration, as the Xray
    # importer keeps it.
    freedom = {"protocol": "freedom", "tag": "direct"}
    vnext = {"protocol": "vless", "tag": "proxy", "settings": {"vnext": [{"address": "proxy.example.com", "port": 443,
             "users": [{"id": UUID, "encryption": "none", "flow": "xtls-rprx-vision"}]}]},
             "streamSettings": {"network": "tcp", "security": "reality", "realitySettings": {
                 "serverName": "www.example.com", "fingerprint": "chrome", "publicKey": PUBLIC_KEY,
                 "shortId": "6ba85179e30d4fc2"}}}
    profiles.append(raw("raw minimal", {"outbounds": [vnext, freedom]}))
    profiles.append(raw("raw with its own inbounds, routing and dns", {
        "log": {"loglevel": "debug", "access": "/tmp/tesmir-access.log", "error": "/tmp/tesmir-error.log"},
        "inbounds": [{"port": 2222, "listen": "0.0.0.0", "protocol": "socks", "settings": {"auth": "noauth"}}],
        "dns": {"servers": ["1.1.1.1", {"address": "8.8.8.8", "domains": ["geosite:google"]}]},
        "routing": {"domainStrategy": "IPIfNonMatch", "rules": [{"type": "field", "ip": ["geoip:private"],
                                                                "outboundTag": "direct"}]},
        "api": {"tag": "api", "listen": "0.0.0.0:10085", "services": ["HandlerService"]},
        "metrics": {"tag": "metrics", "listen": "0.0.0.0:11111"},
        "policy": {"levels": {"0": {"handshake": 4}}},
        "outbounds": [vnext, freedom, {"protocol": "blackhole", "tag": "block"}]}))
    profiles.append(raw("raw with a hysteria2 outbound beside it", {"outbounds": [vnext, freedom]},
                        hysteria2("")))
    return profiles


SINGBOX_FINGERPRINTS = {"", "chrome", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq",
                        "chrome_pq_psk", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random",
                        "randomized"}
XRAY_FINGERPRINTS = SINGBOX_FINGERPRINTS - {"chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle",
                                            "chrome_pq", "chrome_pq_psk"} | {"randomizednoalpn"}


def reality_key_ok(key):
    try:
        return key is not None and len(base64.urlsafe_b64decode(key + "=" * (-len(key) % 4))) == 32 and \
            "=" not in key and "+" not in key and "/" not in key
    except (ValueError, binascii.Error):
        return False


VLESS_FIELDS = ("kind", "server", "port", "uuid", "flow", "transport", "tls", "sni", "fingerprint", "alpn", "insecure",
                "public_key", "short_id", "path", "host", "service_name")
HYSTERIA2_FIELDS = ("kind", "server", "port", "password", "sni", "insecure", "obfs_password")


def outbound_fields(outbound):
    """An outbound as an object; the profile reader takes the array form too."""
    if isinstance(outbound, dict):
        return outbound
    names = VLESS_FIELDS if outbound[0] == "vless" else HYSTERIA2_FIELDS
    return dict(zip(names, outbound))


def expectation(profile, engine_dir):
    """(cause, must_refuse) for a profile whose documents an engine may
    refuse: cause is what the refusal must name. must_refuse is False where
    it depends on what the engines beside the program hold (a newer Xray
    knows more outbounds; Xray's geo data files are not part of the build)."""
    out = outbound_fields(profile["outbound"])
    raw_text = json.dumps(profile.get("raw_xray")) if profile.get("raw_xray") is not None else None
    if raw_text is not None:
        if not isinstance(profile["raw_xray"], dict):
            return "not a JSON object", True
        needs_geo = "geoip:" in raw_text or "geosite:" in raw_text
        if needs_geo and not all(os.path.exists(os.path.join(engine_dir, n)) for n in ("geoip.dat", "geosite.dat")):
            return r"geo(ip|site)\.dat", True
        if '"protocol": "hysteria2"' in raw_text or '"protocol": "hysteria"' in raw_text:
            return "hysteria", False
        return None, False
    if out["kind"] == "hysteria2":
        return ("obfs password", True) if out["obfs_password"] == "" else (None, False)
    by_xray = out["transport"] == "xhttp"
    if out["tls"] == "reality":
        if not reality_key_ok(out["public_key"]):
            return ("REALITY" if by_xray else "public_key"), True
        short_id = out["short_id"] or ""
        if len(short_id) > 16 or len(short_id) % 2 or any(c not in "0123456789abcdefABCDEF" for c in short_id):
            if len(short_id) > 16:
                return "short id", True  # refused by the plan: both engines would crash on it
            return ("shortId" if by_xray else "short_id"), True
    if out["tls"] != "none":
        fp = (out["fingerprint"] if out["fingerprint"] is not None else "chrome").lower()
        if fp not in (XRAY_FINGERPRINTS if by_xray else SINGBOX_FINGERPRINTS):
            return fp, True
    if out["flow"] not in (None, "", "xtls-rprx-vision", "xtls-rprx-vision-udp443"):
        return "flow", True
    return None, False


def fixture_profiles(invoke, fixtures):
    """The profiles the importers make of the repository's own fixtures."""
    profiles = []
    with open(os.path.join(fixtures, "golden", "plan_profiles.jsonl"), encoding="utf-8") as f:
        profiles += [json.loads(line) for line in f if line.strip()]
    with open(os.path.join(fixtures, "golden", "links.jsonl"), encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            kind, value = invoke.ask("parse_link_cmd", {"link": json.loads(line)})
            if kind == "ok":
                profiles.append(value)
    bodies = [os.path.join(fixtures, "golden", n) for n in sorted(os.listdir(os.path.join(fixtures, "golden")))
              if n.endswith(".body")]
    bodies += [os.path.join(fixtures, "subscription", n)
               for n in sorted(os.listdir(os.path.join(fixtures, "subscription")))]
    for body in bodies:
        with open(body, encoding="utf-8") as f:
            kind, value = invoke.ask("parse_sub", {"body": f.read()})
        assert kind == "ok", (body, value)
        for profile in value["servers"]:
            profile["name"] = f"{os.path.basename(body)}: {profile['name']}"
            profiles.append(profile)
    return profiles


def main():
    bin_dir, engine_dir, fixtures, work = sys.argv[1:5]
    singbox, xray, versions = engines_in(engine_dir)
    print(f"engines: {versions['sing-box']}; {versions['xray']}", flush=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    plans, failures, verdicts = [], [], {}
    with Invoke(os.path.join(bin_dir, "tesmir-invoke"), os.path.join(work, "data"), work) as invoke:
        profiles = corpus() + fixture_profiles(invoke, fixtures)
        for i, profile in enumerate(profiles):
            cause, must_refuse = expectation(profile, engine_dir)
            verdicts[profile["name"]] = (cause, must_refuse, [])
            kind, plan = invoke.ask("debug:plan", {"profile": profile})
            if kind == "err":
                # No plan: the connect fails with this text before any engine
                # runs (a raw configuration that is not an object, or a
                # profile the program itself refuses).
                verdicts[profile["name"]][2].append(f"plan: {plan}")
                continue
            folder = os.path.join(work, f"{i:04d}")
            os.makedirs(folder)
            for file in plan["files"]:
                path = os.path.join(folder, file["file_name"])
                write_config(path, file["config"])
                plans.append((profile["name"], file["engine"], path))

    def run(entry):
        name, engine, path = entry
        return (name, engine, path) + check_document(singbox, xray, engine, path)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        for name, engine, path, ok, text in pool.map(run, plans):
            if not ok:
                verdicts[name][2].append(f"{engine}: {text} ({path})")

    refused_as_expected = 0
    for name, (cause, must_refuse, refusals) in verdicts.items():
        if not refusals:
            if must_refuse:
                failures.append(f"{name}: accepted, though it should be refused for {cause!r}")
            continue
        if cause is None:
            failures.append(f"{name}: refused: {refusals[0]}")
        elif not any(re.search(cause, r) for r in refusals):
            failures.append(f"{name}: refused without naming {cause!r}: {refusals[0]}")
        else:
            refused_as_expected += 1
            print(f"refused, naming {cause!r}: {name}: {refusals[0][-300:]}")

    print(f"{len(verdicts)} profiles, {len(plans)} documents checked by {versions['sing-box']} and "
          f"{versions['xray'].split(' (')[0]}; {refused_as_expected} refused for their own fault; "
          f"{len(failures)} unexpected", flush=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
