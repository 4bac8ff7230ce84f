// OriginPeer: the acceptance runner's HTTP peer that answers as web servers commonly do, for the
// `serve DIR headers PREFIX "Header: value"` and `serve DIR counter PREFIX` options. Runner only.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace acceptance {

struct OriginPeer {
    // (prefix, header line) pairs: every answer for a name beginning with the prefix carries it.
    std::vector<std::pair<std::string, std::string>> headers;
    // Prefixes of names whose text "{n}" becomes the number of the request (1, 2, ...) for that name.
    std::vector<std::string> counters;

    bool used() const { return !headers.empty() || !counters.empty(); }

    // A static server with the habits of a real one: each file gets an ETag made from its bytes
    // and its Last-Modified; a request whose If-None-Match names the current ETag gets "304 Not
    // Modified" with the ETag and the configured headers but no Last-Modified (allowed with an
    // ETag, and what several servers do); If-Modified-Since alone is answered as the standard
    // library's server does. Requests are logged one a line, as that server logs them.
    // Its process; it prints "Serving HTTP on 127.0.0.1 port N" to `logFile` once it listens.
    pid_t start(const std::string& root, const std::string& logFile) const
    {
        static const char* kOrigin =
            "import functools, hashlib, os, sys, threading\n"
            "from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer\n"
            "args = sys.argv[2:]\n"
            "headers, counters = [], []\n"
            "while args:\n"
            "    if args[0] == 'h':\n"
            "        headers.append((args[1], args[2])); args = args[3:]\n"
            "    else:\n"
            "        counters.append(args[1]); args = args[2:]\n"
            "counts = {}\n"
            "lock = threading.Lock()\n"
            "def named(name, prefix):\n"
            "    return name.rsplit('/', 1)[-1].startswith(prefix)\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        name = self.path.split('?', 1)[0]\n"
            "        path = self.translate_path(name)\n"
            "        if not os.path.isfile(path):\n"
            "            return super().do_GET()\n"
            "        with open(path, 'rb') as f:\n"
            "            body = f.read()\n"
            "        if any(named(name, p) for p in counters):\n"
            "            with lock:\n"
            "                counts[name] = counts.get(name, 0) + 1\n"
            "                n = counts[name]\n"
            "            body = body.replace(b'{n}', str(n).encode())\n"
            "        etag = '\"%s\"' % hashlib.sha1(body).hexdigest()[:16]\n"
            "        extra = [h for p, h in headers if named(name, p)]\n"
            "        if self.headers.get('If-None-Match') == etag:\n"
            "            self.send_response(304)\n"
            "            self.send_header('ETag', etag)\n"
            "            for h in extra:\n"
            "                k, v = h.split(':', 1)\n"
            "                self.send_header(k.strip(), v.strip())\n"
            "            self.end_headers()\n"
            "            return\n"
            "        self.send_response(200)\n"
            "        self.send_header('Content-Type', self.guess_type(path))\n"
            "        self.send_header('Content-Length', str(len(body)))\n"
            "        self.send_header('Last-Modified', self.date_time_string(int(os.stat(path).st_mtime)))\n"
            "        self.send_header('ETag', etag)\n"
            "        for h in extra:\n"
            "            k, v = h.split(':', 1)\n"
            "            self.send_header(k.strip(), v.strip())\n"
            "        self.end_headers()\n"
            "        self.wfile.write(body)\n"
            "server = ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))\n"
            "server.daemon_threads = True\n"
            "print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)\n"
            "server.serve_forever()\n";
        std::vector<std::string> argv = {"python3", "-u", "-c", kOrigin, root};
        for (const auto& [prefix, line] : headers)
            argv.insert(argv.end(), {"h", prefix, line});
        for (const std::string& prefix : counters)
            argv.insert(argv.end(), {"c", prefix});
        return spawn(argv, root, logFile, logFile);
    }
};

} // namespace acceptance
