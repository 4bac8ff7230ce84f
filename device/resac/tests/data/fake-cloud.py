#!/usr/bin/env python3
"""Loopback test peer: a token service, cookie pages and an echo of what a request carried.

Usage: fake-cloud.py PORT [PORT_FILE [CERT KEY]]

PORT 0 takes a free port; with PORT_FILE, the bound port is written there once the server
listens (tests read it instead of racing other tests for a port picked in advance). With CERT
and KEY (PEM files) it speaks https.

Token service (cloud and proxy paths of the player's token requests). The account or the
group-5 text picks the behaviour:
  ...fail...     500 with a body that names a token
  ...html...     200 text/html
  ...notoken...  200 application/json without a token
  ...slow...     answers after 0.4 s (concurrent callers must wait for one fetch)
  ...third...    fails twice on a path, then answers
  ...short...    the token expires in 30 s
  otherwise      a fresh token "tok-N" valid for one hour
GET /stats: JSON object of request counts by path, and the last request body by path.
GET /cookies/set: sets cookies; GET /cookies/echo: the Cookie header as the body.
GET /cookies/hop: sets a cookie and redirects to /cookies/echo.
GET /cookies/jump?to=URL: redirects to URL.
GET /secrets: answers with a Set-Cookie and a text body.
GET /blob: "blob N" (N: the request's number) as application/octet-stream with an ETag of its
own, whatever the request's validators: a cloud store's download.
GET /auth/hop: redirects to /auth/once; /auth/once refuses its first request with 401, then
answers with the Authorization header it was sent.
"""
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
COUNTS = {}
BODIES = {}
SERIAL = [0]


def next_token():
    with LOCK:
        SERIAL[0] += 1
        return "tok-%d" % SERIAL[0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body are two writes; with Nagle each answer would wait for a delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/plain", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n).decode("latin-1") if n else ""

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        path = self.path.split("?")[0]
        body = self.body()
        with LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1
            BODIES[path] = {"method": method, "body": body,
                            "sha": self.headers.get("X-Amz-Content-SHA256", ""),
                            "auth": self.headers.get("Authorization", "")}
        if path == "/stats":
            with LOCK:
                return self.reply(200, json.dumps({"counts": COUNTS, "last": BODIES}), "application/json")
        if path == "/cookies/set":
            return self.reply(200, "ok", headers=[("Set-Cookie", "sid=abc123; Path=/"),
                                                  ("Set-Cookie", "pref=dark; Max-Age=3600; HttpOnly"),
                                                  ("Set-Cookie", "sec=1; Secure")])
        if path == "/cookies/echo":
            return self.reply(200, self.headers.get("Cookie", ""))
        if path == "/cookies/jump":
            target = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["to"][0]
            return self.reply(302, "", headers=[("Location", target)])
        if path == "/cookies/hop":
            return self.reply(302, "", headers=[("Set-Cookie", "hop=1; Path=/"), ("Location", "/cookies/echo")])
        if path == "/secrets":
            return self.reply(200, "plain body", headers=[("Set-Cookie", "session=respsecretvalue; Path=/")])
        if path == "/blob":
            with LOCK:
                n = COUNTS[path]
            return self.reply(200, "blob %d" % n, "application/octet-stream", headers=[("ETag", '"srv-%d"' % n)])
        if path == "/auth/hop":
            return self.reply(302, "", headers=[("Location", "/auth/once")])
        if path == "/auth/once":
            with LOCK:
                first = COUNTS[path] == 1
            if first:
                return self.reply(401, "token refused")
            return self.reply(200, self.headers.get("Authorization", ""))
        if path.startswith("/iotplayer/") or path.startswith("/proxy/"):
            return self.token(path)
        self.reply(404, "not found")

    def token(self, path):
        if "slow" in path:
            time.sleep(0.4)
        with LOCK:
            attempt = COUNTS.get(path, 0)
        if "fail" in path or ("third" in path and attempt < 3):
            return self.reply(500, '{"accessToken":"leaked-in-error"}', "application/json")
        if "html" in path:
            return self.reply(200, "<html></html>", "text/html")
        if "notoken" in path:
            return self.reply(200, "{}", "application/json")
        life = 30 if "short" in path else 3600
        token = next_token()
        expires = int(time.time()) + life
        iso = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(expires))
        if path.startswith("/iotplayer/"):
            if path.endswith("/sign"):
                reply = {"oauthString": "OAuth " + token, "oauthStringExpiresAt": expires}
            else:
                reply = {"accessToken": token, "accessTokenExpiresAt": expires}
        elif path.endswith("/sign"):
            reply = {"oauth_string": "OAuth " + token, "oauth_string_expires_at": iso}
        else:
            reply = {"access_token": token, "access_token_expires_at": iso}
        self.reply(200, json.dumps(reply), "application/json")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        # The handshake runs on the request thread, not in the accept loop.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    if len(sys.argv) > 2:
        tmp = sys.argv[2] + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(server.server_address[1]))
        os.rename(tmp, sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
