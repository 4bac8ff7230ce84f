// Test helpers of the WebDAV store tests: a factory with a scratch folder, stores made through it,
// writers that keep what they get, listeners that cancel, and curl run against the peers.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/tests/TestDirs.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "utils/QOVError.h"
#include "utils/XMLUtils.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace davtest {

class Factory {
public:
    Factory()
    {
        XMLUtils::init();
        ResourceManager::init();
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
    }
    std::shared_ptr<WebDAVManager> store(const std::string& url)
    {
        return std::dynamic_pointer_cast<WebDAVManager>(factory->newResourceManager(URI::fromString(url), URI(), -1));
    }
    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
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

// Goes on until `limit` addProgress calls, then asks to stop.
class CancelAfter : public ProgressCallback {
public:
    explicit CancelAfter(int limit) : m_limit(limit) {}
    bool updateProgress(double) override { return true; }
    bool addProgress(double) override { return ++m_calls <= m_limit; }

private:
    int m_limit;
    int m_calls = 0;
};

inline std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

inline int codeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const QOVError& e) {
        return e.code();
    }
    return -1;
}

inline std::string textOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

} // namespace davtest
