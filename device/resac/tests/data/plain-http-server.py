#!/usr/bin/python3
"""A web server that serves whole files only, as Python's own does: no ranges, no If-Match.

Usage: plain-http-server.py PORT PORT_FILE FOLDER. PORT 0 takes a free port; the bound port is
written into PORT_FILE (whole, by rename) once the server listens.
"""
import functools
import http.server
import os
import sys


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    port, port_file, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
