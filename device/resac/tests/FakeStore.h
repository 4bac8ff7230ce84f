// FakeStore: a remote store over an in-memory tree for tests of the store base: paths added with
// add(), listings recorded with the weight each was given, property updates recorded. Beside it
// what every store test uses: a listener that records and cancels, a writer that keeps what it
// gets, and path helpers. Test only.
#pragma once

#include "device/resac/ResourceManager.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

#include <string>
#include <utility>
#include <vector>

class FakeStore : public ResourceManager {
public:
    explicit FakeStore(const URI& base = URI::fromString("http://store.example/base/"), Type t = TypeWebDAV,
                       ResourceFactory* f = nullptr)
        : ResourceManager(t, f, base, base, URI(), -1)
    {
    }
    FakeStore(ResourceFactory* f, const URI& base, const URI& given) : ResourceManager(TypeFile, f, base, given, URI(), -1)
    {
    }

    // A path in the tree ("a/", "a/b.txt"); collections end with "/".
    void add(const std::string& path)
    {
        URI::Path p = URI::Path::fromString(path);
        p.setAbsolute(false);
        p.setDirectory(!path.empty() && path.back() == '/');
        tree[p][XMLName(ResourceManager::DisplayName, XMLNamespaces::WEBDAV)] = DavProperties{path, 200, false};
    }

    struct Listing {
        std::string path;
        Depth depth;
        double weight;
    };
    std::vector<Listing> listings;
    std::vector<std::pair<std::string, MapNameProperty>> patches;
    MapSrcProperties tree;
    bool supportsPatch = true;
    std::string failOn; // a listing of this path throws QOVError 7

    using ResourceManager::doPropFind;

protected:
    ServerCapabilities doGetServerCapabilities() override { return ServerCapabilities::fromByte(0x1F); }

    void doPropFind(const URI::Path& path, const LstXMLName&, MapSrcProperties& result, Depth depth,
                    ProgressCallback*, double weight) override
    {
        URI::Path p = path;
        p.setAbsolute(false);
        listings.push_back({p.toString(), depth, weight});
        if (!failOn.empty() && p.toString() == failOn)
            throw QOVError(QOVError::NET_CONNECT, "listing failed");
        for (const auto& [key, props] : tree) {
            bool self = key.compare(p) == 0;
            bool member = depth != Depth0 && key.numSegments() == p.numSegments() + 1 && key.beginsWith(p) &&
                          p.isDirectory();
            if (self || member)
                result.emplace(key, props);
        }
    }
    void doPropPatch(const URI::Path& path, const MapNameProperty& properties) override
    {
        if (!supportsPatch)
            ResourceManager::doPropPatch(path, properties);
        patches.emplace_back(path.toString(), properties);
    }
};

// A listener that records what it is told and can cancel at a given addProgress call.
class RecordingProgress : public ProgressCallback {
public:
    bool updateProgress(double value) override
    {
        values.push_back(value);
        return true;
    }
    bool addProgress(double) override { return ++adds != cancelAt; }
    void updateURI(const URI& uri) override { uris.push_back(uri.toString()); }

    std::vector<double> values;
    std::vector<std::string> uris;
    int adds = 0;
    int cancelAt = -1;
};

// Keeps the bytes; claims a resumable offset when given one.
class KeepingWriter : public ResourceManager::Writer {
public:
    explicit KeepingWriter(const std::string& sourceTag = std::string(), int64_t offset = 0,
                           const std::string& kept = std::string())
        : Writer(nullptr, URI::Path("f", false), std::string(), sourceTag), bytes(kept), m_offset(offset)
    {
    }
    bool checkResume(int64_t& offset) override
    {
        offset = m_offset;
        return m_offset > 0;
    }
    void start(int64_t size) override
    {
        isStarted = true;
        ++starts;
        announced = size;
        bytes.clear();
    }
    void resume() override
    {
        isStarted = true;
        ++resumes;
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
    void complete() override
    {
        ++completions;
        Writer::complete();
    }

    std::string bytes;
    int starts = 0, resumes = 0, cancels = 0, completions = 0;
    int64_t announced = -2;

private:
    int64_t m_offset;
};

// A store path from its text ("a/b", "dir/").
inline URI::Path storePath(const std::string& text)
{
    return URI::Path::fromString(text);
}

// The paths of a listing as text, in map order.
inline std::vector<std::string> pathsOf(const ResourceManager::MapSrcProperties& m)
{
    std::vector<std::string> r;
    for (const auto& e : m)
        r.push_back(e.first.toString());
    return r;
}
