// FakeS3: the scriptable S3 endpoint of data/fake-s3.py for the S3 store tests, and a factory
// whose s3 folders reach it. The endpoint has the default https port, so the fake runs inside
// qovtest::inTrustingNetwork (a private network where 127.0.0.1:443 is free and "localhost"
// names loopback), started and used inside the body:
//
//   qovtest::TestCA ca({"*.s3.dualstack.eu-west-1.localhost"});
//   std::string out = qovtest::inTrustingNetwork(ca, [&] {
//       s3test::FakeS3 s3(ca);
//       s3test::Client c;                        // factory with the domain "localhost" and keys
//       auto store = c.store("s3://media/");
//       s3.answer(s3test::Answer("GET", "/a").withStatus(500));
//       ... run the store ...
//       return s3.requests()[0].target;
//   });
//   if (out.rfind(qovtest::kTLSSkip, 0) == 0) GTEST_SKIP() << out;
//
// Answers the test does not script come from the fake's in-memory object store.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/Credentials.h"
#include "device/resac/s3/S3BucketManager.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "device/resac/tests/TestTLS.h"
#include "utils/JSON.h"
#include "utils/URI.h"
#include "utils/XMLUtils.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace s3test {

inline constexpr const char* kRegion = "eu-west-1";

// Fixed access keys for the service "s3" (the fake does not check signatures).
class TestKeys : public AWSCredentials {
public:
    explicit TestKeys(const std::string& region = kRegion, const std::string& service = "s3")
        : AWSCredentials(region, service, 0)
    {
    }
    Keys getKeys() const override { return {"AKIDS3TEST", "s3-test-secret-key/0123456789", ""}; }
};

// A factory whose S3 service domain is "localhost", holding test keys for every s3 URI of the
// buckets it is given.
class Client {
public:
    explicit Client(const std::vector<std::string>& buckets = {"media"}, const std::string& service = "s3")
    {
        XMLUtils::init();
        ResourceManager::init();
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        cfg.cookieDir = dir.file("cookies/");
        cfg.s3ServiceDomain = "localhost";
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
        for (const std::string& b : buckets)
            factory->addCredentials(std::make_shared<TestKeys>(kRegion, service), URI::fromString("s3://" + b + "/"));
    }
    std::shared_ptr<S3BucketManager> store(const std::string& url)
    {
        return std::dynamic_pointer_cast<S3BucketManager>(
            factory->newResourceManager(URI::fromString(url), URI(), -1));
    }

    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

// One scripted answer (see data/fake-s3.py for the fields), built by chaining:
//   s3.answer(s3test::Answer("GET", "/a/b").withStatus(206).withHeader("ETag", "\"{body_md5}\"").withBody("x"));
struct Answer {
    Answer(std::string method_ = std::string(), std::string target_ = std::string())
        : method(std::move(method_)), target(std::move(target_))
    {
    }
    Answer& withStatus(int s) { status = s; return *this; }
    Answer& withHeader(const std::string& name, const std::string& value)
    {
        headers.emplace_back(name, value);
        return *this;
    }
    Answer& withBody(const std::string& b) { body = b; return *this; }
    Answer& withBodyFile(const std::string& f) { bodyFile = f; return *this; }
    Answer& containing(const std::string& text) { contains.push_back(text); return *this; }
    Answer& announcing(long l) { length = l; return *this; }
    Answer& cutAfter(long bytes) { sendBytes = bytes; return *this; }
    Answer& inChunks() { chunked = true; return *this; }
    Answer& usedTimes(int n) { times = n; return *this; }
    Answer& amending() { amend = true; return *this; }

    std::string method;                 // "" answers any method
    std::string target;                 // prefix of path and query as sent
    std::vector<std::string> contains;  // texts the target must contain
    int status = -1;      // 200, or with amend the object store's status
    std::vector<std::pair<std::string, std::string>> headers; // "{md5}", "{body_md5}", "{len}" filled in
    std::string body;
    std::string bodyFile;
    long length = -1;     // Content-Length announced instead of the body's own
    long sendBytes = -1;  // close the connection after this many body bytes
    bool chunked = false; // no Content-Length
    int times = 1;        // -1: for ever
    bool amend = false;   // answer from the object store, then apply status and headers
};

// One request as the fake saw it.
struct Request {
    std::string method, target, path, query, host, bodyMD5, rule;
    std::map<std::string, std::string> headers; // names in lower case; no Authorization
    bool auth = false;
    long bodyLength = 0;
    int status = 0;

    std::string header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class FakeS3 {
public:
    // Starts the fake on 127.0.0.1:port with the CA's server certificate. 443 is the endpoint's
    // port and needs the private network of inTrustingNetwork.
    explicit FakeS3(const qovtest::TestCA& ca, int port = 443) : m_dir(qovtest::makeTempDir("fake-s3"))
    {
        std::string script = std::string(QOV_SOURCE_DIR) + "/device/resac/s3/tests/data/fake-s3.py";
        m_proc.start({qovtest::kPython3, script, std::to_string(port), m_dir + "/port", ca.certFile(), ca.keyFile(),
                      m_dir},
                     m_dir + "/fake.log");
        m_port = m_proc.waitForPortFile(m_dir + "/port");
        if (m_port == 0) {
            m_proc.stop();
            std::string why = qovtest::tail(m_dir + "/fake.log");
            qovtest::removeTree(m_dir);
            throw std::runtime_error("fake-s3.py did not start: " + why);
        }
    }
    ~FakeS3()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    FakeS3(const FakeS3&) = delete;
    FakeS3& operator=(const FakeS3&) = delete;

    int port() const { return m_port; }
    const std::string& dir() const { return m_dir; }

    // Queues an answer; answers are tried in the order they were queued.
    void answer(const Answer& a)
    {
        std::string j = "{" + field("method", a.method) + "," + field("target", a.target) + ",\"contains\":[";
        for (size_t i = 0; i < a.contains.size(); ++i)
            j += (i ? "," : "") + quoted(a.contains[i]);
        j += "]";
        if (a.status >= 0)
            j += ",\"status\":" + std::to_string(a.status);
        j += ",\"headers\":{";
        for (size_t i = 0; i < a.headers.size(); ++i)
            j += (i ? "," : "") + field(a.headers[i].first, a.headers[i].second);
        j += "},\"times\":" + std::to_string(a.times);
        if (!a.bodyFile.empty())
            j += "," + field("body_file", a.bodyFile);
        else
            j += "," + field("body_file", writeBody(a.body));
        if (a.length >= 0)
            j += ",\"length\":" + std::to_string(a.length);
        if (a.sendBytes >= 0)
            j += ",\"send_bytes\":" + std::to_string(a.sendBytes);
        if (a.amend)
            j += ",\"amend\":true";
        if (a.chunked)
            j += ",\"chunked\":true";
        j += "}";
        publish(m_dir + "/rules", j);
    }

    // Puts an object into the fake's store (before the next request is answered). An empty
    // etag answers the quoted MD5 of the body.
    void putObject(const std::string& bucket, const std::string& key, const std::string& body,
                   const std::string& contentType = "application/octet-stream", const std::string& etag = std::string(),
                   double mtime = -1)
    {
        std::string j = "{" + field("bucket", bucket) + "," + field("key", key) + "," +
                        field("body_file", writeBody(body)) + "," + field("content_type", contentType);
        if (!etag.empty())
            j += "," + field("etag", etag);
        if (mtime >= 0)
            j += ",\"mtime\":" + std::to_string(mtime);
        j += "}";
        publish(m_dir + "/seed", j);
    }

    // page_size, uploads_page_size, parts_page_size (numbers), require_auth (0 or 1).
    void configure(const std::map<std::string, long>& settings)
    {
        std::string j = "{";
        for (const auto& [k, v] : settings)
            j += (j.size() > 1 ? "," : "") + quoted(k) + ":" + (k == "require_auth" ? (v ? "true" : "false")
                                                                                      : std::to_string(v));
        j += "}";
        qovtest::writeFile(m_dir + "/config.json.tmp", j);
        std::rename((m_dir + "/config.json.tmp").c_str(), (m_dir + "/config.json").c_str());
    }

    // Every request answered so far, in order.
    std::vector<Request> requests() const
    {
        std::vector<Request> r;
        std::string text = qovtest::tail(m_dir + "/requests.log", size_t(1) << 30);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            JSON::Ptr e = JSON::parse(text.substr(pos, end - pos));
            pos = end + 1;
            if (!e)
                continue;
            Request q;
            q.method = str(*e, "method");
            q.target = str(*e, "target");
            q.path = str(*e, "path");
            q.query = str(*e, "query");
            q.host = str(*e, "host");
            q.bodyMD5 = str(*e, "body_md5");
            q.rule = str(*e, "rule");
            q.auth = e->get("auth") && static_cast<bool>(*e->get("auth"));
            q.bodyLength = e->get("body_len") ? static_cast<long>(static_cast<double>(*e->get("body_len"))) : 0;
            q.status = e->get("status") ? static_cast<int>(static_cast<double>(*e->get("status"))) : 0;
            if (const JSON* h = e->get("headers"))
                for (const auto& [k, v] : h->each())
                    q.headers[k] = v ? v->toString() : std::string();
            r.push_back(std::move(q));
        }
        return r;
    }
    // "METHOD target" of every request, one per line.
    std::string summary() const
    {
        std::string s;
        for (const Request& q : requests())
            s += q.method + " " + q.target + "\n";
        return s;
    }
    void clearLog() const { std::remove((m_dir + "/requests.log").c_str()); }
    std::string log() const { return qovtest::tail(m_dir + "/fake.log", 1 << 20); }

private:
    static std::string quoted(const std::string& s)
    {
        std::string out;
        JSON::escapeString(out, s.c_str());
        return out;
    }
    static std::string field(const std::string& k, const std::string& v) { return quoted(k) + ":" + quoted(v); }
    static std::string str(const JSON& o, const char* key)
    {
        const JSON* v = o.get(key);
        return v ? v->toString() : std::string();
    }
    std::string writeBody(const std::string& body)
    {
        std::string name = m_dir + "/body-" + std::to_string(++m_serial);
        qovtest::writeFile(name, body);
        return name;
    }
    // Whole files only: the fake may look at the folder at any moment.
    void publish(const std::string& folder, const std::string& json)
    {
        char name[32];
        std::snprintf(name, sizeof name, "/%08d.json", ++m_serial);
        qovtest::writeFile(m_dir + "/tmp.json", json);
        std::rename((m_dir + "/tmp.json").c_str(), (folder + name).c_str());
    }

    std::string m_dir;
    int m_port = 0;
    int m_serial = 0;
    qovtest::ChildProcess m_proc;
};

} // namespace s3test
