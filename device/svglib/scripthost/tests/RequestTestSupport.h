// Test helpers of the request tests: a document opened through a resource factory of its own
// with a disk cache, so that its script requests run on a download pool as the player's do,
// played frame by frame with the wall clock moving along.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/CacheManager2.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace requesttest {

// A document file opened through a factory of its own with a disk cache (so a download pool).
class PooledDocument {
public:
    // A local document with `body`, or (with `url`) the document at that address.
    // `version` is the player version the requests announce.
    // `configure` may change the factory's configuration (its time-outs, its free-space floor)
    // before it is made.
    explicit PooledDocument(const std::string& body = "", const std::string& url = "",
                            const std::string& version = "",
                            const std::function<void(ResourceFactoryConfig&)>& configure = {})
        : m_oDir("xhr-pool"), m_oDriver(100, 100)
    {
        m_oConfig.enable = true;
        m_oConfig.root = m_oDir.file("cache") + "/";
        m_oConfig.tempDir = m_oDir.file("");
        // No free-space floor unless a test sets one: the machine's disk, not the test, would
        // decide whether the cache stores its downloads or plays them from the network.
        m_oConfig.minFreeSpace = 0.0f;
        if (configure)
            configure(m_oConfig);
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, version);
        const std::string path = m_oDir.file("doc.svg");
        std::ofstream(path) << scripttest::svgDocument(body);
        m_oDriver.root().setLogEnabled(true);
        try {
            auto resource = m_pFactory->newResAc(url.empty() ? URI::fromFileName(path) : URI::fromString(url),
                                                 URI::Empty, -1, ResourceOptions());
            resource->get(ResAc::GET_DEFAULT);
            m_bOpened = m_oDriver.open(resource);
        } catch (const std::exception&) {
            m_bOpened = false;
        }
        if (m_bOpened)
            play(0);
    }
    ~PooledDocument()
    {
        m_oDriver.root().close();
        m_pFactory.reset(); // waits for the pool's workers
    }
    bool opened() const { return m_bOpened && m_pFactory->cacheManager(); }
    svg::Document* doc() { return m_oDriver.document(); }
    svg::TopLevel& root() { return m_oDriver.root(); }
    ResourceFactory& factory() { return *m_pFactory; }
    void resetFactory()
    {
        m_oDriver.root().close();
        m_pFactory.reset();
    }
    void play(int64_t ms)
    {
        for (int64_t t = m_iPlayed < 0 ? 0 : m_iPlayed + 10; t <= ms; t += 10) {
            const int64_t wall = kWallStart + t * 1000000;
            root().setWallClock(svg::UTCClockValue(wall), svg::UTCClockValue(wall));
            m_oDriver.frame(t);
            m_iPlayed = t;
        }
    }
    int64_t played() const { return m_iPlayed; }
    // The value as text; "!" when it throws or the root's scripts are gone.
    std::string eval(const std::string& source)
    {
        JSContext* cx = doc()->getJSContext();
        if (!cx)
            return "!";
        JS::RootedObject global(cx, svg::jsa::documentGlobal(doc()));
        svg::ScriptCallScope scope(doc(), doc()->currentTime());
        JSAutoRealm realm(cx, global);
        JS::CompileOptions options(cx);
        JS::SourceText<mozilla::Utf8Unit> text;
        JS::RootedValue result(cx);
        std::string out;
        if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(cx, options, text, &result) || !svg::jsa::toUTF8(cx, result, out)) {
            svg::jsa::reportPending(cx);
            return "!";
        }
        return out;
    }
    // Plays frames (10 ms of document time each, with real time passing) until the script
    // condition holds; false after about 20 s, or at once when the root's scripts are gone.
    bool playUntil(const std::string& condition)
    {
        for (int i = 0; i < 4000 && doc()->getJSContext(); ++i) {
            if (eval(condition) == "true")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            play(m_iPlayed + 10);
        }
        return false;
    }
    std::string renderLog()
    {
        std::string text;
        for (const auto& e : root().takeRenderLog())
            text += e.text + "\n";
        return text;
    }

private:
    svg::testing::ScratchDir m_oDir;
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
    int64_t m_iPlayed = -1;
    static constexpr int64_t kWallStart = 1700000000000000000;
};

} // namespace requesttest
