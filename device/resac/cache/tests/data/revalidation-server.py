#!/usr/bin/python3
# A loopback HTTP peer for the revalidation tests of the disk cache. Usage:
# revalidation-server.py PORT PORT_FILE ROOT (PORT 0: any free port; the port it holds is written
# into PORT_FILE, whole, once it listens). GET /NAME serves ROOT/NAME with a strong ETag (a hash
# of its bytes) and a max-age of 1 s. A conditional request is held while ROOT/hold exists (at
# most 30 s), then answered 304 when its ETag still matches the file, else 200 with the file.
# While ROOT/holdbody exists (at most 30 s), a 200 sends its headers and the first half of its
# body, and holds the rest back.
# While ROOT/ignore exists, validators are ignored (every request gets 200 with the file), and
# while ROOT/newtag exists every answer carries a new ETag (the hash and a counter).
# Every answer is noted in ROOT/requests.log ("GET NAME STATUS"), a held request also when it
# arrives ("GET NAME 0"), a held body when its headers are sent ("GET NAME 1").
import hashlib
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

root = sys.argv[3]
answers = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def note(self, status):
        with open(os.path.join(root, "requests.log"), "a") as f:
            f.write("GET %s %d\n" % (self.path, status))

    def do_GET(self):
        name = os.path.basename(self.path)
        path = os.path.join(root, name)
        conditional = self.headers.get("If-None-Match")
        if conditional is not None and os.path.exists(os.path.join(root, "hold")):
            self.note(0)
            deadline = time.monotonic() + 30
            while os.path.exists(os.path.join(root, "hold")) and time.monotonic() < deadline:
                time.sleep(0.01)
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.note(404)
            self.send_error(404)
            return
        etag = '"%s"' % hashlib.sha1(body).hexdigest()
        if os.path.exists(os.path.join(root, "newtag")):
            global answers
            answers += 1
            etag = '"%s-%d"' % (hashlib.sha1(body).hexdigest(), answers)
        if conditional == etag and not os.path.exists(os.path.join(root, "ignore")):
            self.note(304)
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Cache-Control", "max-age=1")
            self.end_headers()
            return
        self.note(200)
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", etag)
        self.send_header("Cache-Control", "max-age=1")
        self.end_headers()
        if os.path.exists(os.path.join(root, "holdbody")):
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.note(1)
            deadline = time.monotonic() + 30
            while os.path.exists(os.path.join(root, "holdbody")) and time.monotonic() < deadline:
                time.sleep(0.01)
            body = body[len(body) // 2:]
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
