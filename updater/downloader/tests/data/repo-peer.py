#!/usr/bin/env python3
"""Loopback repository peer for the downloader tests.

Serves files from a folder and answers scripted paths:
  /status/<code>[?ra=<Retry-After>]   that status (with the header when given)
  /flaky/<code>/<n>/<name>            <code> for the first n requests of <name>, then the file <name>
  /hop/<n>/<name>                     redirects n times, then the file <name>
  /away/<host:port>/<path>            302 to http://<host:port>/<path>
  /digest/<name>                      401 Digest challenge unless an Authorization header came
Every request is logged as one JSON line (path and headers) to the log file.
Usage: repo-peer.py <root> <log> <port-file> <addr:port> [<addr:port> ...]
Port 0 takes a free port; once every server listens, the ports they hold are written into
<port-file>, whole (by rename), separated by blanks, in the order given.
"""
import json
import os
import posixpath
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

root, log_path, port_file = sys.argv[1], sys.argv[2], sys.argv[3]
binds = sys.argv[4:]
lock = threading.Lock()
counts = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_file(self, name):
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            return self.send_body(404, b"missing\n")
        with open(path, "rb") as f:
            self.send_body(200, f.read())

    def do_GET(self):
        host = self.server.server_address
        with lock:
            with open(log_path, "a") as f:
                f.write(json.dumps({"server": "%s:%d" % host, "path": self.path,
                                    "headers": dict(self.headers.items())}) + "\n")
        path, _, query = self.path.partition("?")
        path = posixpath.normpath(path)
        parts = path.strip("/").split("/")
        if parts[0] == "status":
            headers = []
            if query.startswith("ra="):
                headers.append(("Retry-After", query[3:].replace("%20", " ")))
            return self.send_body(int(parts[1]), b"status body\n", headers)
        if parts[0] == "flaky":
            code, n, name = int(parts[1]), int(parts[2]), "/".join(parts[3:])
            with lock:
                counts[self.path] = counts.get(self.path, 0) + 1
                seen = counts[self.path]
            if seen <= n:
                return self.send_body(code, b"not yet\n")
            return self.serve_file(name)
        if parts[0] == "hop":
            n, name = int(parts[1]), "/".join(parts[2:])
            target = "/%s" % name if n == 0 else "/hop/%d/%s" % (n - 1, name)
            if n == 0:
                return self.serve_file(name)
            return self.send_body(302, b"", [("Location", target)])
        if parts[0] == "away":
            target = "http://%s/%s" % (parts[1], "/".join(parts[2:]))
            if query:
                target += "?" + query
            return self.send_body(302, b"", [("Location", target)])
        if parts[0] == "digest":
            if "Authorization" not in self.headers:
                return self.send_body(401, b"", [("WWW-Authenticate",
                                                  'Digest realm="repo", nonce="abc", qop="auth", algorithm=MD5')])
            return self.send_body(403, b"")
        return self.serve_file(path.lstrip("/"))


servers = []
for b in binds:
    addr, port = b.rsplit(":", 1)
    servers.append(ThreadingHTTPServer((addr, int(port)), Handler))
for s in servers[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    f.write(" ".join(str(s.server_address[1]) for s in servers) + "\n")
os.rename(port_file + ".tmp", port_file)
servers[0].serve_forever()
