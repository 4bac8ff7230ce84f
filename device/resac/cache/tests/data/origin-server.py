#!/usr/bin/python3
# A loopback HTTP origin that answers as web servers do (validators, "304 Not Modified",
# Cache-Control), and fails on demand, for the cache's invariant tests.
# Usage: origin-server.py PORT PORT_FILE (PORT 0: any free port; the port it holds is written
# into PORT_FILE, whole, once it listens)
#   /control/put?name=N&body=B[&cc=C][&cc304=C][&lm=0|1][&lm304=0|1][&ct=T][&times=K]
#        the content of /N becomes B; its ETag is made from B; C is its Cache-Control (none when
#        absent); with lm=1 (the default) a Last-Modified goes with it, changed with the body; a
#        "304" sends the ETag, the Last-Modified only with lm304=1 (the default) and cc304 as
#        its Cache-Control (none when absent); T its Content-Type (text/plain when absent); the
#        body is B K times over (once when absent: a large body in a short address)
#   /control/fault?mode=M   every later request for content: "ok" answered, "500" a 500,
#                           "close" the connection closed without an answer, "cut" a "200"
#                           with the whole length and half the body, then closed (a "304" is
#                           still answered: the cut is of content that changed), "hold" as
#                           "cut" but the rest of the body follows once the mode changes,
#                           "holdnolength" as "hold" without a Content-Length (the body ends
#                           where the connection does),
#                           "holdhead" the answer begins only once the mode changes (a slow
#                           server, held where a test wants it), "trickle" the whole body at
#                           1 KiB/s (256 bytes every 0.25 s: a link that all but died),
#                           "killed" the first request a "200" with the whole length and a
#                           quarter of the body, then the connection reset, every later one
#                           reset before an answer (a server killed in the middle of an
#                           answer, and away until the mode changes)
#   /control/count?name=N   "N" requests came for /N
import hashlib
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
changed = threading.Condition(lock)  # the fault mode changed
content = {}  # name -> dict(body, etag, cc, cc304, lm, lm304, modified)
counts = {}
fault = {"mode": "ok"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def control(self, path, q):
        if path == "/control/put":
            body = q.get("body", "").encode() * int(q.get("times", "1"))
            with lock:
                old = content.get(q["name"])
                modified = time.time()
                if old is not None and old["body"] == body:
                    modified = old["modified"]
                content[q["name"]] = {
                    "body": body,
                    "etag": '"%s"' % hashlib.sha1(body).hexdigest()[:16],
                    "cc": q.get("cc"),
                    "cc304": q.get("cc304"),
                    "lm": q.get("lm", "1") == "1",
                    "lm304": q.get("lm304", "1") == "1",
                    "modified": modified,
                    "ct": q.get("ct", "text/plain"),
                }
            return self.reply(200, b"ok")
        if path == "/control/fault":
            with lock:
                fault["mode"] = q.get("mode", "ok")
                fault["dead"] = False
                changed.notify_all()
            return self.reply(200, b"ok")
        if path == "/control/count":
            with lock:
                n = counts.get(q.get("name", ""), 0)
            return self.reply(200, str(n).encode())
        return self.reply(404)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        if url.path.startswith("/control/"):
            return self.control(url.path, q)
        name = url.path.lstrip("/")
        with lock:
            counts[name] = counts.get(name, 0) + 1
            mode = fault["mode"]
            c = dict(content[name]) if name in content else None
        if mode == "holdhead":
            with lock:
                while fault["mode"] == "holdhead":
                    changed.wait()
                c = dict(content[name]) if name in content else None
        if mode == "500":
            return self.reply(500, b"failed", [("Content-Type", "text/plain")])
        if mode == "close":
            self.close_connection = True
            return
        if mode == "killed":
            with lock:
                dead = fault.get("dead", False)
                fault["dead"] = True
            if dead or c is None:
                return self.reset()
        if c is None:
            return self.reply(404, b"", [("Content-Type", "text/plain")])
        lm = formatdate(c["modified"], usegmt=True)
        if self.headers.get("If-None-Match") == c["etag"]:
            h = [("ETag", c["etag"])]
            if c["lm304"] and c["lm"]:
                h.append(("Last-Modified", lm))
            if c["cc304"]:
                h.append(("Cache-Control", c["cc304"]))
            self.send_response(304)
            for k, v in h:
                self.send_header(k, v)
            self.end_headers()
            return
        h = [("Content-Type", c["ct"]), ("ETag", c["etag"])]
        if c["lm"]:
            h.append(("Last-Modified", lm))
        if c["cc"]:
            h.append(("Cache-Control", c["cc"]))
        if mode == "trickle":
            self.send_response(200)
            for k, v in h:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(c["body"])))
            self.end_headers()
            try:
                for at in range(0, len(c["body"]), 256):
                    self.wfile.write(c["body"][at:at + 256])
                    self.wfile.flush()
                    time.sleep(0.25)
            except OSError:
                pass
            self.close_connection = True
            return
        if mode in ("nolength", "holdnolength"):
            # No Content-Length: the body ends where the connection does.
            self.send_response(200)
            for k, v in h:
                self.send_header(k, v)
            self.send_header("Connection", "close")
            self.end_headers()
            rest = c["body"]
            if mode == "holdnolength":
                half = len(rest) // 2
                self.wfile.write(rest[:half])
                self.wfile.flush()
                rest = rest[half:]
                with lock:
                    while fault["mode"] == "holdnolength":
                        changed.wait()
            try:
                self.wfile.write(rest)
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        if mode == "killed":
            self.send_response(200)
            for k, v in h:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(c["body"])))
            self.end_headers()
            self.wfile.write(c["body"][:len(c["body"]) // 4])
            self.wfile.flush()
            return self.reset()
        if mode in ("cut", "hold"):
            self.send_response(200)
            for k, v in h:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(c["body"])))
            self.end_headers()
            half = len(c["body"]) // 2
            self.wfile.write(c["body"][:half])
            self.wfile.flush()
            if mode == "hold":
                with lock:
                    while fault["mode"] == "hold":
                        changed.wait()
                try:
                    self.wfile.write(c["body"][half:])
                    self.wfile.flush()
                except OSError:
                    pass
            self.close_connection = True
            return
        return self.reply(200, c["body"], h)

    def reset(self):
        # A process that dies leaves its connections to the kernel, which resets them.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    do_HEAD = do_GET


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    tmp = sys.argv[2] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
