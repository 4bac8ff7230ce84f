#!/usr/bin/python3
# Loopback stand-in for the credentials provider: HTTPS that requires a client certificate of the
# test CA and answers every GET with the reply described in a JSON file that the test rewrites:
# {"status": 200, "headers": [["Content-Type", "application/json"], ...], "body": "..."}.
# The request line and headers of every request are appended to the request log.
# Usage: creds-standin.py PORTFILE CERT KEY CAFILE REPLYFILE REQUESTLOG {tls1.2|any}
import http.server
import json
import os
import ssl
import sys

port_file, cert, key, cafile, reply_file, request_log, version = sys.argv[1:8]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(request_log, "a") as log:
            log.write(self.requestline + "\n" + str(self.headers) + "\n")
        with open(reply_file) as f:
            reply = json.load(f)
        body = reply.get("body", "").encode()
        self.send_response_only(reply.get("status", 200))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
ctx.load_verify_locations(cafile)
ctx.verify_mode = ssl.CERT_REQUIRED
if version == "tls1.2":
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, port_file)
server.serve_forever()
