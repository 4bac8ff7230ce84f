#!/usr/bin/env python3
# A loopback HTTP peer that logs every request line and answers 404: tests start it to show
# that nothing asks it anything. Arguments: port (0: any), file to write the bound port to.
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("REQUEST " + self.requestline, flush=True)
        self.send_error(404)

    do_HEAD = do_GET
    do_POST = do_GET

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
print("listening", flush=True)
server.serve_forever()
