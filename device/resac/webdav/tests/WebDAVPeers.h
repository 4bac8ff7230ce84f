// Test helpers of the WebDAV store tests: a factory with a scratch folder, stores made through it,
// listeners that cancel, and curl run against the peers.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/tests/FakeStore.h"
#include "device/resac/tests/TestDirs.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "utils/QOVError.h"
#include "utils/XMLUtils.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace davtest {

using ::KeepingWriter;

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
    return shellOutput(command);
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
