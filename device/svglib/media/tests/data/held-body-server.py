# The tests' web server whose bodies wait: `held-body-server.py 0 PORT_FILE ROOT GATE [HOLD]` serves
# the files of ROOT (whole, or the one byte range asked for, as a static server does, typed by their
# names: a name of no known type has no Content-Type; a HEAD gets the headers alone), sends each
# answer's headers at once and its body only once the file GATE exists (a link that stalls after
# the headers). HOLD `headers`: nothing at all is sent before GATE exists (a server that takes the
# connection and stays silent); `cut`: the headers and half the body at once, then the connection
# closes (a server killed in the middle of an answer). Until GATE exists, `503` answers every
# request "503 Service Unavailable", `cutfirst` cuts as `cut` does, and `refused` refuses every
# connection (its port bound, not listening); then each serves as a static server does. Each GET
# adds a line to ROOT/requests. Where ROOT/plan exists, its N-th line says how the N-th GET is
# answered, whatever HOLD and GATE say (past its end: `ok`): `ok` at once and whole, `503`, `cut` as
# above, `silent` nothing until a later GET comes, then the connection closes (a server hung until
# it is restarted). It binds a free loopback port and writes it into PORT_FILE once it listens.
import http.server
import mimetypes
import os
import re
import socket
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        sys.stderr.write("%s %s\n" % (self.command, self.path))

    def do_HEAD(self):
        # A check's answer: the headers a GET would get (or its 503), no body.
        if sys.argv[5:6] == ["503"] and not os.path.exists(sys.argv[4]):
            self.send_error(503)
            return
        path = os.path.join(sys.argv[3], os.path.basename(self.path.split("?", 1)[0]))
        if not os.path.exists(path):
            self.send_error(404)
            return
        self.send_response(200)
        typed = mimetypes.guess_type(path)[0]
        if typed:
            self.send_header("Content-Type", typed)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()

    def requests(self):
        with open(os.path.join(sys.argv[3], "requests")) as log:
            return sum(1 for _ in log)

    # The planned answer of this GET (the last one counted), "" without a plan.
    def planned(self):
        try:
            with open(os.path.join(sys.argv[3], "plan")) as plan:
                words = plan.read().split()
        except OSError:
            return ""
        n = self.requests()
        return words[n - 1] if n <= len(words) else "ok"

    def do_GET(self):
        hold = sys.argv[5] if len(sys.argv) > 5 else "body"
        with open(os.path.join(sys.argv[3], "requests"), "a") as log:
            log.write(self.path + "\n")
        planned = self.planned()
        if planned == "503":
            self.send_error(503)
            return
        if planned == "silent":
            seen = self.requests()
            while self.requests() == seen:
                time.sleep(0.01)
            self.close_connection = True
            return
        if planned:
            hold = "cut" if planned == "cut" else "none"
        if hold == "headers":
            while not os.path.exists(sys.argv[4]):
                time.sleep(0.01)
        gated = not os.path.exists(sys.argv[4])
        if hold == "503" and gated:
            self.send_error(503)
            return
        path = os.path.join(sys.argv[3], os.path.basename(self.path.split("?", 1)[0]))
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        first, last = 0, len(body) - 1
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if asked:
            first = int(asked.group(1))
            if asked.group(2):
                last = min(last, int(asked.group(2)))
            if first > last:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(body))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(body)))
        else:
            self.send_response(200)
        typed = mimetypes.guess_type(path)[0]
        if typed:  # a name of no type it knows goes without one
            self.send_header("Content-Type", typed)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        self.wfile.flush()
        if hold == "cut" or (hold == "cutfirst" and gated):
            self.wfile.write(body[first:first + (last + 1 - first) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        while hold == "body" and not os.path.exists(sys.argv[4]):
            time.sleep(0.01)
        try:
            self.wfile.write(body[first:last + 1])
        except OSError:
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
with open(sys.argv[2] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
if sys.argv[5:6] == ["refused"]:
    # The starter's probe is taken; then the port stays bound but does not listen (every
    # connection refused) until GATE exists.
    probe, _ = server.socket.accept()
    probe.close()
    server.socket.close()
    server.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.socket.bind(server.server_address)
    while not os.path.exists(sys.argv[4]):
        time.sleep(0.01)
    server.socket.listen(16)
server.serve_forever()
