// What the S3 store's cases against the Swift peer share: a factory per case with its own network
// log, access keys, pattern sources, a writer that keeps what it gets, and the runner that starts
// one Swift for a table of cases in its child and turns each failed case into one test failure.
// The cases run in the child, where gtest assertions would be lost: they collect text instead.
#pragma once

#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/s3/tests/SwiftPeer.h"
#include "device/resac/tests/NetworkLogCapture.h"
#include "device/resac/tests/StorePaths.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace s3test {

using storetest::rel;

inline constexpr int64_t kMiB = 1048576;

inline XMLName dav(const Quark& q)
{
    return XMLName(q, XMLNamespaces::WEBDAV);
}
inline XMLName own(const Quark& q)
{
    return XMLName(q, XMLNamespaces::MORVANEL);
}

// The bytes of the pattern s3peer.py makes: byte i is (i * 7 + seed) mod 251.
inline std::string pattern(int64_t size, int seed)
{
    std::string out(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((i % 251 * 7 + seed) % 251);
    return out;
}

// The paths of a result as text, in map order ("./" for the folder itself).
inline std::vector<std::string> pathsOf(const ResourceManager::MapSrcProperties& m)
{
    std::vector<std::string> out;
    for (const auto& e : m)
        out.push_back(e.first.toString());
    return out;
}

inline std::string lines(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v)
        out += (out.empty() ? "" : "|") + s;
    return out;
}

// Failures of one case, as text; empty when the case passed.
class Checks {
public:
    void that(bool ok, const std::string& what)
    {
        if (!ok)
            text += what + "; ";
    }
    void eq(const std::string& got, const std::string& want, const std::string& what)
    {
        if (got != want)
            text += what + ": got \"" + got.substr(0, 400) + "\", want \"" + want.substr(0, 400) + "\"; ";
    }
    void eq(int64_t got, int64_t want, const std::string& what)
    {
        if (got != want)
            text += what + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "; ";
    }
    std::string text;
};

// The text of what `f` throws ("" when it returns), with the QOVError code in front.
inline std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const QOVError& e) {
        return std::to_string(e.code()) + " " + e.what();
    } catch (const std::exception& e) {
        return std::string("std ") + e.what();
    }
    return "";
}

// Downloads are kept in memory; a resumed one digests the kept bytes first, as a file writer
// that reopens its partial file does.
class MemoryWriter : public ResourceManager::Writer {
public:
    explicit MemoryWriter(std::string kept = std::string(), const std::string& sourceTag = std::string())
        : Writer(nullptr, URI::Path("f", false), std::string(), sourceTag), bytes(std::move(kept))
    {
    }
    bool checkResume(int64_t& offset) override
    {
        offset = static_cast<int64_t>(bytes.size());
        return offset > 0;
    }
    void start(int64_t) override
    {
        ++starts;
        isStarted = true;
        bytes.clear();
    }
    void resume() override
    {
        ++resumes;
        isStarted = true;
        Writer::write(bytes.data(), bytes.size());
    }
    void write(const void* data, size_t n) override
    {
        bytes.append(static_cast<const char*>(data), n);
        Writer::write(data, n);
    }
    void cancel() override
    {
        ++cancels;
        Writer::cancel();
    }
    void complete() override { ++completions; }

    std::string bytes;
    int starts = 0, resumes = 0, cancels = 0, completions = 0;
};

// What one case gets: the peer, a factory of its own with a network log, and source files.
class Env {
public:
    Env(SwiftPeer& peer, const ScratchDir& files, const std::string& domain = s3test::kServiceDomain)
        : swift(peer), m_files(files), m_log(std::make_unique<NetworkLogCapture>(
                                           true, [&](ResourceFactoryConfig& c) { c.s3ServiceDomain = domain; }))
    {
    }

    // The store of an s3 folder, with access keys for its bucket.
    std::shared_ptr<ResourceManager> store(const std::string& folder, const std::string& secret = s3test::kSecret)
    {
        URI uri = URI::fromString(folder);
        factory()->addCredentials(std::make_shared<s3test::StaticS3Credentials>(s3test::kAccessKey, secret),
                                  URI(uri.getOrigin()));
        return factory()->newResourceManager(uri, URI(), -1);
    }
    ResourceFactory* factory() const { return m_log->factory(); }
    const ScratchDir& files() const { return m_files; }

    // A file of `size` pattern bytes, as the source URI of an upload.
    URI source(int64_t size, int seed)
    {
        std::string name = "src-" + std::to_string(size) + "-" + std::to_string(seed);
        std::string path = m_files.file(name);
        if (access(path.c_str(), F_OK) != 0)
            m_files.write(name, pattern(size, seed));
        return URI::fromString("file://" + path);
    }

    // "METHOD uri" of every logged request whose URI holds `part`, in order. Ends the log: call it
    // once, after the requests to count.
    std::vector<std::string> requests(const std::string& part = std::string())
    {
        std::vector<std::string> out;
        const JSON* entries = m_log->entries();
        for (size_t i = 0; entries && i < entries->size(); ++i) {
            const JSON& e = *entries->at(i);
            std::string uri = NetworkLogCapture::text(e, "uri");
            if (uri.find(part) != std::string::npos)
                out.push_back(NetworkLogCapture::text(e, "method") + " " + uri);
        }
        return out;
    }
    static int count(const std::vector<std::string>& requests, const std::string& part)
    {
        int n = 0;
        for (const auto& r : requests)
            n += r.find(part) != std::string::npos;
        return n;
    }

    SwiftPeer& swift;

private:
    const ScratchDir& m_files;
    std::unique_ptr<NetworkLogCapture> m_log;
};

// A property of a result entry as text: its value, "(<status>)" when not 200, "(absent)" or
// "(no entry)". The folder itself is "" (the empty path with the directory flag).
inline std::string propText(const ResourceManager::MapSrcProperties& m, const std::string& path, const XMLName& name)
{
    URI::Path key = rel(path);
    if (path.empty())
        key.setDirectory(true);
    auto e = m.find(key);
    if (e == m.end())
        return "(no entry)";
    auto p = e->second.find(name);
    if (p == e->second.end())
        return "(absent)";
    return p->second.status == 200 ? p->second.value : "(" + std::to_string(p->second.status) + ")";
}

// The ETag boto3 reads for a key.
inline std::string botoETag(SwiftPeer& swift, const std::string& bucket, const std::string& key)
{
    std::string head = swift.s3("head " + bucket + " " + key);
    return head.substr(0, head.find(' '));
}

// The error an asynchronous handler received, as errorOf gives it ("not called" until then).
class AsyncResult {
public:
    ResourceManager::CompletionCallback handler()
    {
        return [this](std::exception_ptr e) {
            text = errorOf([&] {
                if (e)
                    std::rethrow_exception(e);
            });
        };
    }
    std::string text = "not called";
};

// Uploads `source` to `key` in the blocking or the asynchronous form; the error text, "" when none.
inline std::string put(ResourceManager& store, const std::string& key, const URI& source, bool async,
                       ProgressCallback* progress = nullptr)
{
    if (!async)
        return errorOf([&] { store.putResource(rel(key), source, true, false, progress, 0, 1); });
    AsyncResult result;
    store.putResourceAsync(result.handler(), rel(key), source, true, false, progress, 1.0);
    store.asyncFlush();
    return result.text;
}

// An upload of `size` pattern bytes: the object boto3 reads holds them, its ETag is the one the
// store lists, and the requests were as many as `parts` says (0: one PUT).
inline void uploadOf(Env& outer, Checks& c, const std::string& key, int64_t size, int parts, bool async)
{
    Env env(outer.swift, outer.files()); // a network log of its own
    auto store = env.store("s3://media/up/");
    URI src = env.source(size, 11);
    std::string what = key + (async ? " (asynchronous)" : "");
    c.eq(put(*store, key, src, async), "", what + " upload");
    std::vector<std::string> sent = env.requests(key);
    c.eq(Env::count(sent, "PUT "), parts == 0 ? 1 : parts, what + " PUT requests");
    c.eq(Env::count(sent, "?uploads"), parts == 0 ? 0 : 1, what + " initiate");
    c.eq(Env::count(sent, "POST "), parts == 0 ? 0 : 2, what + " initiate and complete");
    for (int n = 1; n <= parts; ++n)
        c.eq(Env::count(sent, "partNumber=" + std::to_string(n) + "&"), 1, what + " part " + std::to_string(n));
    c.eq(env.swift.s3("verify media up/" + key + " " + std::to_string(size) + " 11"), "same", what + " content");
    ResourceManager::MapSrcProperties head;
    store->propFind(rel(key), {own(ResourceManager::ETag)}, head, ResourceManager::Depth0, nullptr, 0, 1);
    std::string etag = botoETag(env.swift, "media", "up/" + key);
    c.eq(propText(head, key, own(ResourceManager::ETag)), etag, what + " ETag is boto3's");
    c.that(parts == 0 ? etag.find('-') == std::string::npos
                      : etag.find("-" + std::to_string(parts) + "\"") != std::string::npos,
           what + " ETag form " + etag);
}

struct NamedCase {
    const char* name;
    std::function<void(Env&, Checks&)> run;
};

// Starts one Swift (pages of `listingLimit` keys), runs boto3's `setup` commands, then every case
// in order with a fresh Env; one gtest failure per failed case.
inline void runCases(const std::string& setup, const std::vector<NamedCase>& cases, int listingLimit = 1000)
{
    XMLUtils::init();
    ResourceManager::init();
    ScratchDir files;
    std::string out = withSwift(
        [&](SwiftPeer& swift) {
            std::string made = swift.s3(setup);
            if (made.find("ERROR") != std::string::npos)
                return "FAIL setup: " + made + "\n" + swift.logs();
            std::string report;
            for (const NamedCase& k : cases) {
                Checks c;
                std::string thrown = errorOf([&] {
                    Env env(swift, files);
                    k.run(env, c);
                });
                if (!thrown.empty())
                    c.text += "threw " + thrown;
                report += (c.text.empty() ? "ok " : "FAIL ") + std::string(k.name) +
                          (c.text.empty() ? "" : ": " + c.text) + "\n";
            }
            return report;
        },
        listingLimit);
    if (out.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << out;
    std::istringstream in(out);
    size_t passed = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ok ", 0) == 0)
            ++passed;
        else if (!line.empty())
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(passed, cases.size()) << out;
}

} // namespace s3test
