#!/usr/bin/python3
# A loopback HTTP peer that behaves as a hostile or slow server would, for the transfer-limit
# tests. Usage: hostile-server.py PORT PORT_FILE (PORT 0: any free port; the port it holds is
# written into PORT_FILE, whole, once it listens)
#   /endless?type=T    200 of type T (default application/octet-stream), no length, never ends
#   /slow?size=N       N bytes with their length, 16 KiB every 50 ms
#   /trickle?size=N    N bytes with their length, one every 0.5 s
#   /stall?size=N&first=K  N bytes with their length: the first K at once, the rest once
#                      /release is asked (30 s at most)
#   /release           lets the held /stall bodies go on
#   /requests          "endless=N slow=M": how many /endless and /slow requests came
#   /hold?n=N          answers only once N /hold requests are open at once (10 s at most),
#                      with "open=K", K the most that were open together
#   /stats             "sent=B" bytes of body the last /endless request wrote
#   /redirect?to=U     302 to U
#   /signed-redirect   302 to /echo-headers on this host with a password and a signed query
#   /echo-headers      "key=[K] auth=[A]", the X-Api-Key and Authorization it was sent
#   /held?etag=E       GET: "held" with the ETag "one" at once; HEAD: held until /let-heads is
#                      asked (60 s at most), then 200 with the ETag E
#   /let-heads         lets the held HEADs be answered
#   /heads             "heads=N answered=M": the HEAD /held requests that came, and were answered
#   /cut?at=W          a response cut inside its headers, then the connection closed: W "status"
#                      (the status line alone), "line" (a whole header line, no blank line),
#                      "half" (half a header line), "error" (a 500 cut in its second line)
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Condition()
state = {"open": 0, "most": 0, "sent": 0, "endless": 0, "slow": 0, "released": False, "heads": 0, "answered": 0,
         "headsLet": False}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        if url.path != "/held":
            self.send_error(501, "Unsupported method ('HEAD')")
            return
        with lock:
            state["heads"] += 1
            lock.notify_all()
            lock.wait_for(lambda: state["headsLet"], timeout=60)
        try:
            self.send_response(200)
            self.send_header("ETag", '"%s"' % q.get("etag", "one"))
            self.send_header("Content-Length", "4")
            self.end_headers()
        except OSError:
            return
        with lock:
            state["answered"] += 1

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/held":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("ETag", '"one"')
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.write(b"held")
        elif url.path == "/let-heads":
            with lock:
                state["headsLet"] = True
                lock.notify_all()
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/heads":
            with lock:
                body = ("heads=%d answered=%d" % (state["heads"], state["answered"])).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", q.get("type", "application/octet-stream"))
            self.end_headers()
            block = b"e" * 65536
            with lock:
                state["sent"] = 0
                state["endless"] += 1
            try:
                while True:
                    self.wfile.write(block)
                    with lock:
                        state["sent"] += len(block)
            except OSError:
                return
        elif url.path == "/slow":
            with lock:
                state["slow"] += 1
            size = int(q.get("size", "1048576"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                while size > 0:
                    n = min(size, 16384)
                    self.wfile.write(b"s" * n)
                    size -= n
                    time.sleep(0.05)
            except OSError:
                return
        elif url.path == "/trickle":
            size = int(q.get("size", "1000"))
            self.send_response(200)
            self.send_header("Content-Type", q.get("type", "application/octet-stream"))
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                while size > 0:
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    size -= 1
                    time.sleep(0.5)
            except OSError:
                return
        elif url.path == "/stall":
            size, first = int(q.get("size", "40")), int(q.get("first", "16"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                self.wfile.write(b"h" * first)
                self.wfile.flush()
                with lock:
                    lock.wait_for(lambda: state["released"], timeout=30)
                self.wfile.write(b"r" * (size - first))
            except OSError:
                return
        elif url.path == "/short":
            # The length of a whole body, part of it, and the connection closed (a server
            # killed in the middle of an answer).
            size, sent = int(q.get("size", "40")), int(q.get("sent", "16"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(b"c" * sent)
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/release":
            with lock:
                state["released"] = True
                lock.notify_all()
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/requests":
            with lock:
                body = ("endless=%d slow=%d" % (state["endless"], state["slow"])).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/hold":
            want = int(q.get("n", "2"))
            with lock:
                state["open"] += 1
                state["most"] = max(state["most"], state["open"])
                lock.notify_all()
                lock.wait_for(lambda: state["open"] >= want, timeout=10)
                most = state["most"]
            body = ("open=%d" % most).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            with lock:
                state["open"] -= 1
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", q.get("to", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/signed-redirect":
            self.send_response(302)
            self.send_header("Location", "http://joe:locpwsecretvalue@%s/echo-headers?X-Amz-Signature="
                             "sigsecretvalue&access_token=toksecretvalue&page=3" % self.headers.get("Host"))
            self.send_header("Content-Location", "/signed?signature=clsecretvalue")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/cut":
            cuts = {
                "status": b"HTTP/1.1 200 OK\r\n",
                "line": b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n",
                "half": b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Cont",
                "error": b"HTTP/1.1 500 Internal Server Error\r\nContent-Ty",
            }
            self.wfile.write(cuts[q.get("at", "half")])
            self.wfile.flush()
            self.close_connection = True
        elif url.path in ("/stats", "/echo-headers"):
            with lock:
                body = ("sent=%d" % state["sent"]).encode()
            if url.path == "/echo-headers":
                body = ("key=[%s] auth=[%s]" % (self.headers.get("X-Api-Key", ""),
                                                self.headers.get("Authorization", ""))).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_error(404)


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
