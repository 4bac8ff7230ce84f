// OutagePeer: the acceptance runner's HTTP peer for
// `serve DIR outage T1 T2 refused|503|silent|cut|trickle|stall|getsilent`, a static server that goes away for a
// while in the middle of a play and comes back, as a web server does through a restart, an
// overload, a crash in the middle of an answer or a dead link. Runner only.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <string>
#include <vector>

namespace acceptance {

struct OutagePeer {
    struct Window {
        double from, to; // seconds after the player's first frame (the first start's); before it, -1
        std::string kind; // refused, 503, silent, cut, trickle, stall or getsilent
    };
    std::vector<Window> windows;

    bool used() const { return !windows.empty(); }
    static bool kindKnown(const std::string& kind)
    {
        return kind == "refused" || kind == "503" || kind == "silent" || kind == "cut" || kind == "trickle" ||
               kind == "stall" || kind == "getsilent";
    }

    // A static server of `root` (the standard library's: Last-Modified, and "304 Not Modified"
    // to an If-Modified-Since of the file's time), with an ETag made from the file's bytes and a
    // "304" to an If-None-Match naming it, as real servers send them. Inside a window it refuses
    // every connection (its port closed), answers "503 Service Unavailable", or accepts and never
    // answers (the connections it held are closed at the window's end, as a restarted server's
    // are); `cut` sends the headers of a whole body and a third of it, then closes (a server
    // killed in the middle of an answer), `trickle` sends the body at 1 KiB/s (256 bytes every
    // 0.25 s) for as long as the client takes it (a link that all but died), `stall` sends the
    // headers of a whole body and a third of it, then nothing while the client keeps the
    // connection (a server hung in the middle of an answer), `getsilent` answers every HEAD as
    // ever and never answers a GET (held until the window's end, then closed: a server whose
    // checks are cheap and whose bodies come from a store that hangs); the windows count
    // from the moment the file `go` first appears, which the run writes
    // at the player's first frame, and before it the time is -1 (a window from a negative time
    // holds from the start). Requests are logged one a line as that server logs
    // them, and each window's start and end with its time. Its process; it prints "Serving HTTP
    // on 127.0.0.1 port N" to `logFile` once it listens.
    pid_t start(const std::string& root, const std::string& logFile, const std::string& go) const
    {
        static const char* kServer =
            "import functools, hashlib, os, select, socket, sys, threading, time\n"
            "from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer\n"
            "root, go = sys.argv[1], sys.argv[2]\n"
            "w = sys.argv[3:]\n"
            "windows = [(float(w[i]), float(w[i + 1]), w[i + 2]) for i in range(0, len(w), 3)]\n"
            "began = None\n"
            "def now():\n"
            "    global began\n"
            "    if began is None and os.path.exists(go):\n"
            "        began = time.monotonic()\n"
            "    return -1.0 if began is None else time.monotonic() - began\n"
            "def mode():\n"
            "    t = now()\n"
            "    for a, b, m in windows:\n"
            "        if a <= t < b:\n"
            "            return m\n"
            "    return 'ok'\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        if mode() == 'getsilent':\n"
            "            print('%.2f holding GET %s' % (now(), self.path), flush=True)\n"
            "            while mode() == 'getsilent':\n"
            "                time.sleep(0.05)\n"
            "            self.close_connection = True\n"
            "            return\n"
            "        super().do_GET()\n"
            "    def send_head(self):\n"
            "        if mode() == '503':\n"
            "            self.send_error(503)\n"
            "            return None\n"
            "        self.etag = None\n"
            "        path = self.translate_path(self.path)\n"
            "        if os.path.isfile(path):\n"
            "            with open(path, 'rb') as f:\n"
            "                self.etag = '\"%s\"' % hashlib.sha1(f.read()).hexdigest()[:16]\n"
            "            if self.headers.get('If-None-Match') == self.etag:\n"
            "                self.send_response(304)\n"
            "                self.end_headers()\n"
            "                return None\n"
            "        return super().send_head()\n"
            "    def copyfile(self, source, out):\n"
            "        m = mode()\n"
            "        if m == 'cut':\n"
            "            body = source.read()\n"
            "            out.write(body[:len(body) // 3])\n"
            "            self.close_connection = True\n"
            "            print('%.2f cut %s after %d of %d bytes' % (now(), self.path, len(body) // 3, len(body)), flush=True)\n"
            "            return\n"
            "        if m == 'trickle':\n"
            "            print('%.2f trickling %s' % (now(), self.path), flush=True)\n"
            "            try:\n"
            "                while True:\n"
            "                    piece = source.read(256)\n"
            "                    if not piece:\n"
            "                        return\n"
            "                    out.write(piece)\n"
            "                    out.flush()\n"
            "                    time.sleep(0.25)\n"
            "            except OSError:\n"
            "                print('%.2f the client left the trickle of %s' % (now(), self.path), flush=True)\n"
            "                return\n"
            "        if m == 'stall':\n"
            "            body = source.read()\n"
            "            out.write(body[:len(body) // 3])\n"
            "            out.flush()\n"
            "            self.close_connection = True\n"
            "            print('%.2f stalled %s after %d of %d bytes' % (now(), self.path, len(body) // 3, len(body)), flush=True)\n"
            "            while True:\n"
            "                readable, _, _ = select.select([self.connection], [], [], 0.25)\n"
            "                try:\n"
            "                    if readable and not self.connection.recv(1, socket.MSG_PEEK):\n"
            "                        break\n"
            "                except OSError:\n"
            "                    break\n"
            "            print('%.2f the client left the stalled %s' % (now(), self.path), flush=True)\n"
            "            return\n"
            "        super().copyfile(source, out)\n"
            "    def end_headers(self):\n"
            "        if getattr(self, 'etag', None):\n"
            "            self.send_header('ETag', self.etag)\n"
            "        super().end_headers()\n"
            "class Server(ThreadingHTTPServer):\n"
            "    daemon_threads = True\n"
            "    allow_reuse_address = True\n"
            "    held = []\n"
            "    def process_request(self, request, client_address):\n"
            "        if mode() == 'silent':\n"
            "            self.held.append(request)\n"
            "            return\n"
            "        super().process_request(request, client_address)\n"
            "    def shutdown_request(self, request):\n"
            "        if request not in self.held:\n"
            "            super().shutdown_request(request)\n"
            "handler = functools.partial(Handler, directory=root)\n"
            "server = Server(('127.0.0.1', 0), handler)\n"
            "port = server.server_address[1]\n"
            "print('Serving HTTP on 127.0.0.1 port', port, flush=True)\n"
            "last = 'ok'\n"
            "while True:\n"
            "    m = mode()\n"
            "    if m != last:\n"
            "        print('%.2f %s' % (now(), m if m != 'ok' else 'serving again'), flush=True)\n"
            "        if last == 'silent':\n"
            "            for c in Server.held:\n"
            "                c.close()\n"
            "            Server.held.clear()\n"
            "        last = m\n"
            "    if m == 'refused':\n"
            "        if server:\n"
            "            server.server_close()\n"
            "            server = None\n"
            "        time.sleep(0.02)\n"
            "        continue\n"
            "    if server is None:\n"
            "        server = Server(('127.0.0.1', port), handler)\n"
            "    server.timeout = 0.02\n"
            "    server.handle_request()\n";
        std::vector<std::string> argv = {"python3", "-u", "-c", kServer, root, go};
        for (const Window& w : windows)
            argv.insert(argv.end(), {std::to_string(w.from), std::to_string(w.to), w.kind});
        return spawn(argv, root, logFile, logFile);
    }
};

} // namespace acceptance
