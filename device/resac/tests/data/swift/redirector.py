#!/usr/bin/python3
# An https peer that records each request as "METHOD PATH auth=<scheme or none>" in LOG and answers
# either 307 to LOCATION or, with LOCATION "-", 200 with an empty body:
#   redirector.py CERT KEY IP PORT LOCATION LOG READY_FILE
# READY_FILE gets the port once it listens.
import http.server
import os
import ssl
import sys

cert, key, ip, port, location, log, ready = sys.argv[1:8]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        auth = self.headers.get("Authorization")
        with open(log, "a") as f:
            f.write("%s %s auth=%s\n" % (self.command, self.path, auth.split(" ")[0] if auth else "none"))
        if location != "-":
            self.send_response(307)
            self.send_header("Location", location)
        else:
            self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((ip, int(port)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(ready + ".tmp", "w") as f:
    f.write(port)
os.rename(ready + ".tmp", ready)
server.serve_forever()
