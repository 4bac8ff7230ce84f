#!/usr/bin/env python3
# A loopback HTTP peer for the request tests. Arguments: port (0: any), file to write the bound
# port to. Paths:
#   /trickle?parts=N&delay=MS   N parts of 1,000 bytes with a pause before each, length announced
#   /hold?ms=MS                 answers "late" after MS milliseconds
#   /chunked?size=N             N bytes of 'x' in chunks of 1 MiB, no length announced
#                               (&ramp=1: byte i is i % 251 instead; &hold=MS: a pause after
#                               the first chunk); "DROPPED path" when the client hangs up
#   /echo                       the request body back, with the request's Content-Type
#   /status?code=N              an empty answer with that status
#   /redirect?to=PATH           302 to PATH
#   /file?name=F                a file of the folder given as third argument (text/html for .html)
# Every answer allows any origin (Access-Control-Allow-Origin *) except under /closed/.
import http.server
import os
import socketserver
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        url = urllib.parse.urlparse(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        body = b""
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            body = self.rfile.read(length)
        print("REQUEST %s %s" % (self.command, self.path), flush=True)
        if url.path in ("/trickle", "/closed/trickle"):
            parts, delay = int(q.get("parts", 5)), int(q.get("delay", 50))
            self.send_response(200)
            self.cors()
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(parts * 1000))
            self.end_headers()
            try:
                for _ in range(parts):
                    time.sleep(delay / 1000.0)
                    self.wfile.write(b"t" * 1000)
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/hold":
            time.sleep(int(q.get("ms", 1000)) / 1000.0)
            self.reply(200, b"late")
        elif url.path == "/chunked":
            size = int(q.get("size", 0))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                ramp = bytes(range(251)) * ((1 << 20) // 251 + 2)
                sent = 0
                while size > 0:
                    n = min(size, 1 << 20)
                    part = ramp[sent % 251:sent % 251 + n] if q.get("ramp") else b"x" * n
                    self.wfile.write(b"%x\r\n" % n + part + b"\r\n")
                    self.wfile.flush()
                    size -= n
                    if sent == 0:
                        time.sleep(int(q.get("hold", 0)) / 1000.0)
                    sent += n
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                print("DROPPED %s" % self.path, flush=True)
        elif url.path == "/echo":
            self.reply(200, body, self.headers.get("Content-Type") or "application/octet-stream")
        elif url.path in ("/status", "/closed/status"):
            self.reply(int(q.get("code", 200)), b"")
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", q.get("to", "/"))
            self.send_header("Content-Length", "0")
            self.cors()
            self.end_headers()
        elif url.path == "/file" and len(sys.argv) > 3:
            name = os.path.basename(q.get("name", ""))
            with open(os.path.join(sys.argv[3], name), "rb") as f:
                data = f.read()
            self.reply(200, data, "text/html" if name.endswith(".html") else
                       "image/svg+xml" if name.endswith(".svg") else "text/plain")
        else:
            self.reply(404, b"")

    def cors(self):
        if not self.path.startswith("/closed/"):
            self.send_header("Access-Control-Allow-Origin", "*")

    def reply(self, code, body, type_="text/plain"):
        self.send_response(code)
        self.cors()
        self.send_header("Content-Type", type_)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer
    do_PUT = answer

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
print("listening", flush=True)
server.serve_forever()
