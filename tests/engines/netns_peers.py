"""The small servers and the client of the namespace suite, one role a
process, each run inside its namespace with `ip netns exec`:

  netns_peers.py http ADDR PORT LOG          the target: answers every GET with
                                             its path and logs the peer's address
  netns_peers.py doh ADDR PORT CERT KEY NAME=IP...
                                             DNS over HTTPS (RFC 8484, POST and GET)
  netns_peers.py dns ADDR PORT NAME=IP...    plain DNS over UDP
  netns_peers.py tls ADDR PORT CERT KEY      a TLS 1.3 server that REALITY borrows
  netns_peers.py get URL [NAMESERVER]        one HTTP GET; a host name is resolved
                                             by a DNS query to NAMESERVER

Servers print "ready" once they listen and run until killed."""

import base64
import http.server
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse


def dns_answer(query, names):
    """The answer to a DNS query: A records from names, else NXDOMAIN."""
    ident, _flags, qdcount = struct.unpack(">HHH", query[:6])
    pos, labels = 12, []
    while query[pos]:
        length = query[pos]
        labels.append(query[pos + 1:pos + 1 + length].decode("ascii").lower())
        pos += 1 + length
    qtype, _qclass = struct.unpack(">HH", query[pos + 1:pos + 5])
    question = query[12:pos + 5]
    name = ".".join(labels)
    address = names.get(name)
    if address is None:
        return struct.pack(">HHHHHH", ident, 0x8183, qdcount, 0, 0, 0) + question
    if qtype != 1:  # no AAAA or other records: an empty answer
        return struct.pack(">HHHHHH", ident, 0x8180, qdcount, 0, 0, 0) + question
    record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
    return struct.pack(">HHHHHH", ident, 0x8180, qdcount, 1, 0, 0) + question + record


def dns_query(name, ident=0x7473):
    labels = b"".join(bytes([len(part)]) + part.encode("ascii") for part in name.split("."))
    return struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + labels + b"\x00" + struct.pack(">HH", 1, 1)


def skip_name(message, pos):
    while message[pos]:
        if message[pos] & 0xC0 == 0xC0:
            return pos + 2
        pos += 1 + message[pos]
    return pos + 1


def parse_a(answer):
    """The first A record of a DNS answer, or None."""
    _ident, flags, qdcount, ancount = struct.unpack(">HHHH", answer[:8])
    if flags & 0x000F or not ancount:
        return None
    pos = 12
    for _ in range(qdcount):
        pos = skip_name(answer, pos) + 4
    for _ in range(ancount):
        pos = skip_name(answer, pos)
        rtype, _rclass, _ttl, length = struct.unpack(">HHIH", answer[pos:pos + 10])
        pos += 10
        if rtype == 1 and length == 4:
            return socket.inet_ntoa(answer[pos:pos + 4])
        pos += length
    return None


def names_of(pairs):
    return dict(pair.lower().split("=", 1) for pair in pairs)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve_http(addr, port, log):
    lock = threading.Lock()

    class Target(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = f"tesmir target: {self.path}\n".encode()
            with lock, open(log, "a", encoding="utf-8") as f:
                f.write(f"{self.client_address[0]} {self.path}\n")
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = Server((addr, int(port)), Target)
    print("ready", flush=True)
    server.serve_forever()


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def serve_doh(addr, port, cert, key, pairs):
    names = names_of(pairs)

    class Doh(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self, query):
            body = dns_answer(query, names)
            self.send_response(200)
            self.send_header("Content-Type", "application/dns-message")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

        def do_GET(self):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("dns", [""])[0]
            self.answer(base64.urlsafe_b64decode(query + "=" * (-len(query) % 4)))

        def log_message(self, *args):
            pass

    server = Server((addr, int(port)), Doh)
    server.socket = tls_context(cert, key).wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


def serve_dns(addr, port, pairs):
    names = names_of(pairs)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((addr, int(port)))
    print("ready", flush=True)
    while True:
        query, peer = sock.recvfrom(4096)
        try:
            sock.sendto(dns_answer(query, names), peer)
        except (IndexError, struct.error, UnicodeDecodeError):
            pass


def serve_tls(addr, port, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2", "http/1.1"])
    listener = socket.create_server((addr, int(port)), reuse_port=False)

    def one(conn):
        try:
            with context.wrap_socket(conn, server_side=True) as tls:
                tls.settimeout(10)
                tls.recv(4096)
                tls.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
        except OSError:
            pass

    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=one, args=(conn,), daemon=True).start()


def get(url, nameserver=None, attempts=5):
    """Prints the body of one GET and exits 0, or prints why not and exits 1."""
    parts = urllib.parse.urlsplit(url)
    host, port = parts.hostname, parts.port or 80
    error = "?"
    for attempt in range(attempts):
        if attempt:
            time.sleep(1)
        try:
            address = host
            if not host.replace(".", "").isdigit():
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                    s.settimeout(5)
                    s.sendto(dns_query(host), (nameserver, 53))
                    address = parse_a(s.recv(4096))
                if address is None:
                    error = f"{host} did not resolve"
                    continue
            with socket.create_connection((address, port), timeout=10) as s:
                s.sendall(f"GET {parts.path or '/'} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.") or b" 200 " not in head.split(b"\r\n")[0]:
                error = f"answer: {head[:80]!r}"
                continue
            sys.stdout.write(body.decode())
            return 0
        except (OSError, struct.error, IndexError) as e:
            error = f"{type(e).__name__}: {e}"
    print(f"no answer from {url}: {error}", flush=True)
    return 1


def main():
    role, args = sys.argv[1], sys.argv[2:]
    if role == "get":
        return get(*args)
    if role == "http":
        serve_http(*args)
    elif role == "tls":
        serve_tls(*args)
    elif role == "doh":
        serve_doh(args[0], args[1], args[2], args[3], args[4:])
    elif role == "dns":
        serve_dns(args[0], args[1], args[2:])
    else:
        print(f"unknown role {role}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
