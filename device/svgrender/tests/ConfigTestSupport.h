// Test helpers of the configuration tests: a scratch folder, engine names set up once, a factory,
// and a loader that reads configuration texts the way start-up does.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGConfig.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svglib/dom/EngineInit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace svgrendertest {

class Scratch {
public:
    Scratch()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "svgrender-test-XXXXXX").string();
        if (mkdtemp(templ.data()))
            m_path = templ;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string p = file(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string m_path;
};

inline void initEngineNames()
{
    static bool done = [] {
        svg::init(false);
        QOVCONFIG::init();
        return true;
    }();
    (void)done;
}

constexpr const char* kConfigHead =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<configFile xmlns='http://www.morvanel.com/ns/qovconfig' xmlns:svg='http://www.w3.org/2000/svg'"
    " xmlns:xlink='http://www.w3.org/1999/xlink'>\n";
constexpr const char* kConfigTail = "</configFile>\n";

// A configuration document around the given sections.
inline std::string configDoc(const std::string& body) { return std::string(kConfigHead) + body + kConfigTail; }

// Owns a factory and a configuration loaded from files in a scratch folder.
class ConfigLoader {
public:
    ConfigLoader()
    {
        initEngineNames();
        ResourceFactoryConfig cfg;
        cfg.tempDir = scratch.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "");
    }

    // Writes the main document (and, when given, the streaming and live-preview documents) and
    // loads them into a fresh configuration; returns loadConfig's result.
    int load(const std::string& mainText, const std::string& streamingText = "", const std::string& liveText = "",
             bool withFactory = true)
    {
        URI main = URI::fromFileName(scratch.write("qovconfig.xml", mainText));
        URI streaming = streamingText.empty() ? URI::fromFileName(scratch.file("absent-streaming.xml"))
                                              : URI::fromFileName(scratch.write("streaming.xml", streamingText));
        URI live = liveText.empty() ? URI::fromFileName(scratch.file("absent-live.xml"))
                                    : URI::fromFileName(scratch.write("live-preview.xml", liveText));
        config = std::make_unique<SVGPlayerConfig>(factory->newResAc(main, URI(), -1, ResourceOptions()),
                                                   withFactory ? factory.get() : nullptr, true);
        config->setInput(main, streaming, live);
        return config->loadConfig();
    }

    Scratch scratch;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<SVGPlayerConfig> config;
};

} // namespace svgrendertest
