// OriginPeer: the acceptance runner's HTTP peer that answers as web servers commonly do, for the
// `serve DIR headers PREFIX "Header: value"`, `serve DIR counter PREFIX`, `serve DIR type
// PREFIX MIME` and `serve DIR nohead PREFIX` options; NginxPeer: a stock nginx for `serve DIR nginx`. Runner only.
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
    // (prefix, MIME type) pairs: the Content-Type of every answer for a name beginning with the
    // prefix (the first that matches), as a server that types by its own rules does.
    std::vector<std::pair<std::string, std::string>> types;
    // Prefixes of names whose HEAD requests get "405 Method Not Allowed", as some servers answer.
    std::vector<std::string> noHeads;

    bool used() const { return !headers.empty() || !counters.empty() || !types.empty() || !noHeads.empty(); }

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
            "headers, counters, types, noheads = [], [], [], []\n"
            "while args:\n"
            "    if args[0] == 'h':\n"
            "        headers.append((args[1], args[2])); args = args[3:]\n"
            "    elif args[0] == 't':\n"
            "        types.append((args[1], args[2])); args = args[3:]\n"
            "    elif args[0] == 'n':\n"
            "        noheads.append(args[1]); args = args[2:]\n"
            "    else:\n"
            "        counters.append(args[1]); args = args[2:]\n"
            "counts = {}\n"
            "lock = threading.Lock()\n"
            "def named(name, prefix):\n"
            "    return name.rsplit('/', 1)[-1].startswith(prefix)\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def do_HEAD(self):\n"
            "        if any(named(self.path.split('?', 1)[0], p) for p in noheads):\n"
            "            return self.send_error(405)\n"
            "        return super().do_HEAD()\n"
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
            "        typed = [t for p, t in types if named(name, p)]\n"
            "        self.send_header('Content-Type', typed[0] if typed else self.guess_type(path))\n"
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
        for (const auto& [prefix, mime] : types)
            argv.insert(argv.end(), {"t", prefix, mime});
        for (const std::string& prefix : noHeads)
            argv.insert(argv.end(), {"n", prefix});
        return spawn(argv, root, logFile, logFile);
    }
};

// `serve DIR nginx`: Debian's nginx as installed, typing files by its own mime.types with its
// default type application/octet-stream (.mkv among them), one process in the foreground.
struct NginxPeer {
    bool on = false;

    bool used() const { return on; }

    // Its process, listening on 127.0.0.1:port (nginx takes no port 0: the caller finds a free
    // one); its configuration and temporary folders go under `scratch`, its access log (one
    // '"GET /path HTTP/1.1" 200' line a request, as the standard library's server writes) and
    // its error log into `logFile`.
    pid_t start(const std::string& root, const std::string& logFile, const std::string& scratch, int port) const
    {
        const std::string dir = scratch + "/nginx";
        fs::create_directories(dir);
        const std::string conf = dir + "/nginx.conf";
        std::string text = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
        text += "pid " + dir + "/nginx.pid;\nerror_log " + logFile + " info;\n";
        text += "events { worker_connections 64; }\n";
        text += "http {\n  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n";
        text += "  access_log " + logFile + ";\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            text += std::string("  ") + t + "_temp_path " + dir + "/" + t + ";\n";
        text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root + ";\n  }\n}\n";
        writeAll(conf, text);
        return spawn({"nginx", "-p", dir, "-e", logFile, "-c", conf}, root, logFile, logFile);
    }
};

} // namespace acceptance
