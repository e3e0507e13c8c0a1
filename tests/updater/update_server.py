#!/usr/bin/env python3
"""A local HTTPS update server for the updater tests.

Makes its own certificate authority and a server certificate for 127.0.0.1
in --dir (ca.pem is what clients trust), listens on 127.0.0.1 with a port
the system picks, prints that port on a line of its own and serves files
from --root: a file F answers 200 with its bytes; when F.status exists its
number is the status instead (a 204 or a 404 with F's bytes, or none).
Every request is logged to --log as "PATH ACCEPT". Ends when its standard
input closes (the test is gone) or after --lifetime seconds at the latest.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
from pathlib import Path


OPENSSL = "openssl"


def openssl(*args):
    done = subprocess.run([OPENSSL, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"update_server: openssl {args[0]} failed: {done.stderr.strip()}")


def make_certificates(d: Path):
    ext = d / "server.ext"
    ext.write_text("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                   "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", str(d / "ca.key"), "-out", str(d / "ca.pem"), "-days", "2",
            "-subj", "/CN=Tesmir updater test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", str(d / "server.key"), "-out", str(d / "server.csr"), "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", str(d / "server.csr"), "-CA", str(d / "ca.pem"),
            "-CAkey", str(d / "ca.key"), "-CAcreateserial", "-days", "2",
            "-extfile", str(ext), "-out", str(d / "server.pem"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, type=Path)
    parser.add_argument("--root", required=True, type=Path)
    parser.add_argument("--log", required=True, type=Path)
    parser.add_argument("--lifetime", type=float, default=300)
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    global OPENSSL
    OPENSSL = args.openssl
    make_certificates(args.dir)
    root = args.root.resolve()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(f"{self.path} {self.headers.get('Accept', '')}\n")
            path = (root / self.path.split("?", 1)[0].lstrip("/")).resolve()
            if root not in path.parents:
                return self.answer(404, b"")
            status_file = Path(str(path) + ".status")
            body = path.read_bytes() if path.is_file() else None
            if status_file.is_file():
                status = int(status_file.read_text().strip())
            else:
                status = 200 if body is not None else 404
            self.answer(status, body or b"")

        def answer(self, status, body):
            self.send_response(status)
            if status != 204:
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(args.dir / "server.pem"), str(args.dir / "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
