#!/usr/bin/env python3
"""Loopback test peer: a scriptable S3 endpoint over https, for fault tests of the S3 store.

Usage: fake-s3.py PORT PORT_FILE CERT KEY DIR

Binds 127.0.0.1:PORT (0 takes a free port) and writes the bound port into PORT_FILE (whole, by
rename) once it listens. CERT and KEY are the PEM files of its certificate. DIR is the control
folder the test shares with it:

DIR/requests.log  one JSON object per request, appended as it is answered: method, target (path
                  and query as sent), path, query, host, headers (names in lower case; the
                  Authorization value is left out), auth (whether Authorization was sent),
                  body_len, body_md5 (hex), status, rule (the answering rule file, "" for the
                  object store).
DIR/rules/*.json  canned answers, tried in file-name order; a rule answers the first request
                  that matches it and is then removed, unless "times" says otherwise. Fields:
                    method     request method ("" or absent: any)
                    target     prefix of the request target (path and query as sent)
                    contains   text, or list of texts, that the target must contain
                    status     answer status (200)
                    headers    object of answer headers
                    body | body_b64 | body_file   answer body (text, base64, file)
                    length     Content-Length to announce instead of the body's own
                    send_bytes send only this many body bytes, then close the connection
                    chunked    send the body chunked, without a Content-Length
                    times      answers before the rule is used up (1); -1 for ever
                    amend      answer from the object store, then apply status (when given)
                               and headers over its answer
                  In header values and text bodies "{md5}" is the MD5 (hex) of the received
                  body, "{body_md5}" that of the answer body, "{len}" the received length.
DIR/seed/*.json   objects put into the store before the next request is answered, then
                  removed: bucket, key, body_file (or body), content_type, etag (the answered
                  ETag; default the quoted MD5).
DIR/config.json   optional: page_size (keys per ListObjectsV2 page, 1000), uploads_page_size
                  (uploads per ListMultipartUploads page, 1000), parts_page_size (parts per
                  ListParts page, 1000), require_auth (requests without Authorization get 403).

Object store (answers every request no rule takes), one key space per bucket (the host's
first label): PUT, GET (Range "bytes=N-" and "bytes=N-M", If-Match), HEAD, DELETE of objects;
ListObjectsV2 (GET / with list-type=2: prefix, delimiter, continuation-token, max-keys);
multipart uploads: POST ?uploads, PUT ?partNumber&uploadId, GET ?uploadId (ListParts with
part-number-marker), POST ?uploadId (complete), DELETE ?uploadId (abort), GET /?uploads
(ListMultipartUploads with prefix, key-marker, upload-id-marker).
"""
import base64
import glob
import hashlib
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

S3NS = "http://s3.amazonaws.com/doc/2006-03-01/"
LOCK = threading.Lock()
CONTROL = ""
# bucket -> key -> object; an object: body, content_type, etag, mtime
OBJECTS = {}
# upload id -> {bucket, key, content_type, initiated, parts: {number: (body, etag, mtime)}}
UPLOADS = {}
SERIAL = [0]


def config():
    try:
        with open(os.path.join(CONTROL, "config.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def md5hex(data):
    return hashlib.md5(data).hexdigest()


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))


def load_seeds():
    for name in sorted(glob.glob(os.path.join(CONTROL, "seed", "*.json"))):
        try:
            with open(name) as f:
                s = json.load(f)
        except (OSError, ValueError):
            continue
        os.unlink(name)
        if "body_file" in s:
            with open(s["body_file"], "rb") as f:
                body = f.read()
        else:
            body = s.get("body", "").encode("latin-1")
        OBJECTS.setdefault(s.get("bucket", ""), {})[s["key"]] = {
            "body": body,
            "content_type": s.get("content_type", "application/octet-stream"),
            "etag": s.get("etag", '"%s"' % md5hex(body)),
            "mtime": s.get("mtime", time.time()),
        }


def xml_doc(root, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<%s xmlns="%s">%s</%s>' % (root, S3NS, inner, root)).encode()


def error_doc(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message></Error>'
            % (code, escape(message))).encode()


def tag(name, value):
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


class Answer:
    def __init__(self, status=200, headers=None, body=b""):
        self.status = status
        self.headers = headers or {}
        self.body = body
        self.length = None
        self.send_bytes = None
        self.chunked = False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # --- request reading ---

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                line = self.rfile.readline().strip()
                n = int(line.split(b";")[0] or b"0", 16)
                if n == 0:
                    while self.rfile.readline().strip():
                        pass
                    return data
                data += self.rfile.read(n)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        self.handle_any("GET")

    def do_HEAD(self):
        self.handle_any("HEAD")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def handle_any(self, method):
        body = self.read_body()
        target = self.path
        path, _, query = target.partition("?")
        host = self.headers.get("Host", "")
        with LOCK:
            load_seeds()
            rule_name, rule = self.take_rule(method, target)
            if rule is not None and not rule.get("amend"):
                answer = self.rule_answer(rule, body)
            else:
                if config().get("require_auth") and "Authorization" not in self.headers:
                    answer = Answer(403, {"Content-Type": "application/xml"},
                                    error_doc("AccessDenied", "Access Denied"))
                else:
                    answer = self.store(method, host, urllib.parse.unquote(path), query, body)
                if rule is not None:
                    self.amend(answer, rule, body)
            self.record_request(method, target, path, query, host, body, answer.status, rule_name)
        self.reply(method, answer)

    # --- rules ---

    def take_rule(self, method, target):
        for name in sorted(glob.glob(os.path.join(CONTROL, "rules", "*.json"))):
            try:
                with open(name) as f:
                    rule = json.load(f)
            except (OSError, ValueError):
                continue
            if rule.get("method") and rule["method"] != method:
                continue
            if not target.startswith(rule.get("target", "")):
                continue
            contains = rule.get("contains", [])
            if isinstance(contains, str):
                contains = [contains]
            if not all(c in target for c in contains):
                continue
            times = rule.get("times", 1)
            if times == 1:
                os.unlink(name)
            elif times > 1:
                rule["times"] = times - 1
                tmp = name + ".tmp"
                with open(tmp, "w") as f:
                    json.dump(rule, f)
                os.rename(tmp, name)
            return os.path.basename(name), rule
        return "", None

    @staticmethod
    def fill(text, received, answer_body):
        return (text.replace("{md5}", md5hex(received))
                .replace("{body_md5}", md5hex(answer_body))
                .replace("{len}", str(len(received))))

    def rule_answer(self, rule, received):
        if "body_file" in rule:
            with open(rule["body_file"], "rb") as f:
                body = f.read()
        elif "body_b64" in rule:
            body = base64.b64decode(rule["body_b64"])
        else:
            body = self.fill(rule.get("body", ""), received, b"").encode("latin-1")
        answer = Answer(rule.get("status", 200), {}, body)
        for k, v in rule.get("headers", {}).items():
            answer.headers[k] = self.fill(v, received, body)
        answer.length = rule.get("length")
        answer.send_bytes = rule.get("send_bytes")
        answer.chunked = rule.get("chunked", False)
        return answer

    def amend(self, answer, rule, received):
        if "status" in rule:
            answer.status = rule["status"]
        for k, v in rule.get("headers", {}).items():
            answer.headers[k] = self.fill(v, received, answer.body)
        if "length" in rule:
            answer.length = rule["length"]
        if "send_bytes" in rule:
            answer.send_bytes = rule["send_bytes"]
        if rule.get("chunked"):
            answer.chunked = True

    # --- object store ---

    def store(self, method, host, path, query, body):
        bucket = host.split(".")[0]
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        objects = OBJECTS.setdefault(bucket, {})
        key = path[1:]
        if key == "":
            if method == "GET" and params.get("list-type") == "2":
                return self.list_objects(bucket, objects, params)
            if method == "GET" and "uploads" in params:
                return self.list_uploads(bucket, params)
            return Answer(405, {"Content-Type": "application/xml"},
                          error_doc("MethodNotAllowed", "Not on the bucket root"))
        if "uploads" in params and method == "POST":
            SERIAL[0] += 1
            uid = "upload-%d" % SERIAL[0]
            UPLOADS[uid] = {"bucket": bucket, "key": key, "initiated": time.time(), "parts": {},
                            "content_type": self.headers.get("Content-Type", "")}
            return Answer(200, {"Content-Type": "application/xml"}, xml_doc(
                "InitiateMultipartUploadResult", tag("Bucket", bucket) + tag("Key", key) + tag("UploadId", uid)))
        if "uploadId" in params:
            return self.multipart(method, bucket, key, params, body)
        if method == "PUT":
            etag = '"%s"' % md5hex(body)
            objects[key] = {"body": body, "content_type": self.headers.get("Content-Type", "binary/octet-stream"),
                            "etag": etag, "mtime": time.time()}
            return Answer(200, {"ETag": etag})
        if method == "DELETE":
            objects.pop(key, None)
            return Answer(204)
        if method in ("GET", "HEAD"):
            obj = objects.get(key)
            if obj is None:
                return Answer(404, {"Content-Type": "application/xml"},
                              error_doc("NoSuchKey", "The specified key does not exist."))
            return self.get_object(obj)
        return Answer(405, {"Content-Type": "application/xml"}, error_doc("MethodNotAllowed", method))

    def get_object(self, obj):
        headers = {"ETag": obj["etag"], "Content-Type": obj["content_type"],
                   "Last-Modified": formatdate(obj["mtime"], usegmt=True), "Accept-Ranges": "bytes"}
        match = self.headers.get("If-Match")
        if match is not None and match != obj["etag"]:
            return Answer(412, {"Content-Type": "application/xml"},
                          error_doc("PreconditionFailed", "At least one of the pre-conditions you specified did not hold"))
        body = obj["body"]
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes="):
            first, _, last = rng[6:].partition("-")
            try:
                first = int(first)
                last = int(last) if last else len(body) - 1
            except ValueError:
                first, last = 0, -1
            if first >= len(body) or first > last:
                headers["Content-Range"] = "bytes */%d" % len(body)
                return Answer(416, headers, error_doc("InvalidRange", "The requested range is not satisfiable"))
            last = min(last, len(body) - 1)
            headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, len(body))
            return Answer(206, headers, body[first:last + 1])
        return Answer(200, headers, body)

    def list_objects(self, bucket, objects, params):
        prefix = params.get("prefix", "")
        delimiter = params.get("delimiter", "")
        page = int(params.get("max-keys") or config().get("page_size", 1000))
        after = ""
        if params.get("continuation-token"):
            after = base64.b64decode(params["continuation-token"]).decode()
        entries = []  # (name, is_prefix)
        seen = set()
        for key in sorted(objects):
            if not key.startswith(prefix):
                continue
            if delimiter:
                cut = key.find(delimiter, len(prefix))
                if cut >= 0:
                    cp = key[:cut + len(delimiter)]
                    if cp not in seen:
                        seen.add(cp)
                        entries.append((cp, True))
                    continue
            entries.append((key, False))
        entries = [e for e in entries if e[0] > after]
        shown, rest = entries[:page], entries[page:]
        inner = tag("Name", bucket) + tag("Prefix", prefix) + tag("KeyCount", len(shown)) + tag("MaxKeys", page)
        if delimiter:
            inner += tag("Delimiter", delimiter)
        inner += tag("IsTruncated", "true" if rest else "false")
        if rest:
            inner += tag("NextContinuationToken", base64.b64encode(shown[-1][0].encode()).decode())
        for name, is_prefix in shown:
            if is_prefix:
                inner += "<CommonPrefixes>%s</CommonPrefixes>" % tag("Prefix", name)
            else:
                o = objects[name]
                inner += "<Contents>%s%s%s%s%s</Contents>" % (
                    tag("Key", name), tag("LastModified", iso(o["mtime"])), tag("ETag", o["etag"]),
                    tag("Size", len(o["body"])), tag("StorageClass", "STANDARD"))
        return Answer(200, {"Content-Type": "application/xml"}, xml_doc("ListBucketResult", inner))

    def list_uploads(self, bucket, params):
        prefix = params.get("prefix", "")
        page = int(params.get("max-uploads") or config().get("uploads_page_size", 1000))
        key_marker = params.get("key-marker", "")
        id_marker = params.get("upload-id-marker", "")
        ups = sorted(((u["key"], u["initiated"], uid) for uid, u in UPLOADS.items()
                      if u["bucket"] == bucket and u["key"].startswith(prefix)))
        if key_marker:
            position = [i for i, u in enumerate(ups) if (u[0], u[2]) == (key_marker, id_marker)]
            ups = ups[position[0] + 1:] if position else [u for u in ups if u[0] > key_marker]
        shown, rest = ups[:page], ups[page:]
        inner = tag("Bucket", bucket) + tag("KeyMarker", key_marker) + tag("UploadIdMarker", id_marker)
        if rest:
            inner += tag("NextKeyMarker", shown[-1][0]) + tag("NextUploadIdMarker", shown[-1][2])
        inner += tag("MaxUploads", page) + tag("IsTruncated", "true" if rest else "false")
        for key, initiated, uid in shown:
            inner += "<Upload>%s%s%s</Upload>" % (tag("Key", key), tag("UploadId", uid), tag("Initiated", iso(initiated)))
        return Answer(200, {"Content-Type": "application/xml"}, xml_doc("ListMultipartUploadsResult", inner))

    def multipart(self, method, bucket, key, params, body):
        up = UPLOADS.get(params["uploadId"])
        if up is None or up["bucket"] != bucket or up["key"] != key:
            return Answer(404, {"Content-Type": "application/xml"},
                          error_doc("NoSuchUpload", "The specified upload does not exist."))
        if method == "PUT" and "partNumber" in params:
            etag = '"%s"' % md5hex(body)
            up["parts"][int(params["partNumber"])] = (body, etag, time.time())
            return Answer(200, {"ETag": etag})
        if method == "GET":
            page = int(params.get("max-parts") or config().get("parts_page_size", 1000))
            marker = int(params.get("part-number-marker") or 0)
            numbers = [n for n in sorted(up["parts"]) if n > marker]
            shown, rest = numbers[:page], numbers[page:]
            inner = tag("Bucket", bucket) + tag("Key", key) + tag("UploadId", params["uploadId"])
            inner += tag("PartNumberMarker", marker) + tag("MaxParts", page)
            inner += tag("IsTruncated", "true" if rest else "false")
            if rest:
                inner += tag("NextPartNumberMarker", shown[-1])
            for n in shown:
                b, etag, mtime = up["parts"][n]
                inner += "<Part>%s%s%s%s</Part>" % (tag("PartNumber", n), tag("LastModified", iso(mtime)),
                                                    tag("ETag", etag), tag("Size", len(b)))
            return Answer(200, {"Content-Type": "application/xml"}, xml_doc("ListPartsResult", inner))
        if method == "DELETE":
            del UPLOADS[params["uploadId"]]
            return Answer(204)
        if method == "POST":
            try:
                root = ET.fromstring(body)
            except ET.ParseError:
                return Answer(400, {"Content-Type": "application/xml"}, error_doc("MalformedXML", "not XML"))
            digests = b""
            data = b""
            count = 0
            for part in root.iter("{%s}Part" % S3NS):
                n = int(part.findtext("{%s}PartNumber" % S3NS) or 0)
                etag = part.findtext("{%s}ETag" % S3NS) or ""
                stored = up["parts"].get(n)
                if stored is None or stored[1] != etag:
                    return Answer(400, {"Content-Type": "application/xml"},
                                  error_doc("InvalidPart", "One or more of the specified parts could not be found."))
                data += stored[0]
                digests += hashlib.md5(stored[0]).digest()
                count += 1
            etag = '"%s-%d"' % (hashlib.md5(digests).hexdigest(), count)
            OBJECTS.setdefault(bucket, {})[key] = {"body": data, "content_type": up["content_type"] or
                                                   "binary/octet-stream", "etag": etag, "mtime": time.time()}
            del UPLOADS[params["uploadId"]]
            return Answer(200, {"Content-Type": "application/xml"}, xml_doc(
                "CompleteMultipartUploadResult", tag("Bucket", bucket) + tag("Key", key) + tag("ETag", etag)))
        return Answer(405, {"Content-Type": "application/xml"}, error_doc("MethodNotAllowed", method))

    # --- answering ---

    def record_request(self, method, target, path, query, host, body, status, rule_name):
        headers = {k.lower(): v for k, v in self.headers.items() if k.lower() != "authorization"}
        entry = {"method": method, "target": target, "path": path, "query": query, "host": host,
                 "headers": headers, "auth": "Authorization" in self.headers, "body_len": len(body),
                 "body_md5": md5hex(body), "status": status, "rule": rule_name}
        with open(os.path.join(CONTROL, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, method, answer):
        self.send_response(answer.status)
        length = answer.length if answer.length is not None else len(answer.body)
        if answer.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif "Content-Length" not in answer.headers:
            self.send_header("Content-Length", str(length))
        for k, v in answer.headers.items():
            self.send_header(k, v)
        if answer.send_bytes is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        if method != "HEAD":
            body = answer.body if answer.send_bytes is None else answer.body[:answer.send_bytes]
            if answer.chunked:
                for i in range(0, len(body), 1000):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(body[i:i + 1000]), body[i:i + 1000]))
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.wfile.write(body)
        if answer.send_bytes is not None:
            self.wfile.flush()
            self.close_connection = True


def main():
    global CONTROL
    port, port_file, cert, key, CONTROL = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    os.makedirs(os.path.join(CONTROL, "rules"), exist_ok=True)
    os.makedirs(os.path.join(CONTROL, "seed"), exist_ok=True)
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
