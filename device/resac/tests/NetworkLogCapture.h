// NetworkLogCapture: a factory whose JSON network log goes to a scratch file, and the entries read
// back from it. Test helper; one test at a time.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/JSON.h"

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

class NetworkLogCapture {
public:
    // With `enabled` false the factory has no network log at all; `configure` may change the
    // rest of the factory's configuration first.
    explicit NetworkLogCapture(bool enabled = true,
                               const std::function<void(ResourceFactoryConfig&)>& configure = {})
    {
        ResourceFactory::ms_strReleaseFile = m_dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = m_dir.file("tmp/");
        if (configure)
            configure(cfg);
        if (enabled)
            cfg.networkLog = path();
        m_pFactory = std::make_unique<ResourceFactory>(&cfg, "test");
    }

    ResourceFactory* factory() const { return m_pFactory.get(); }
    std::string path() const { return m_dir.file("network.json"); }
    const ScratchDir& dir() const { return m_dir; }

    // Completes the file by switching the log off and returns its "log" array; null when the file
    // is missing or not JSON. The entries stay readable while the returned value lives.
    const JSON* entries()
    {
        m_pFactory->enableNetworkLog(false, nullptr);
        std::ifstream in(path(), std::ios::binary);
        if (!in)
            return nullptr;
        std::stringstream text;
        text << in.rdbuf();
        m_pDocument = JSON::parse(text.str());
        return m_pDocument ? m_pDocument->get("log") : nullptr;
    }

    // The text of a string member, or "" when it is absent.
    static std::string text(const JSON& entry, const std::string& key)
    {
        const JSON* v = entry.get(key);
        return v && v->type == JSON::TypeString ? v->toString() : std::string();
    }
    // The value of a number member, or NaN when it is absent.
    static double number(const JSON& entry, const std::string& key)
    {
        const JSON* v = entry.get(key);
        return v ? static_cast<double>(*v) : JSON::NaN;
    }
    // The entry's keys in their order, joined by ','.
    static std::string keys(const JSON& entry)
    {
        std::string out;
        for (const auto& member : entry.keys())
            out += (out.empty() ? "" : ",") + member.first;
        return out;
    }

private:
    ScratchDir m_dir;
    std::unique_ptr<ResourceFactory> m_pFactory;
    JSON::Ptr m_pDocument;
};
