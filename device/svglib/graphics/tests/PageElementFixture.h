// Documents with foreignObject and iframe elements played through svg::Document with the fake
// HTML engine installed, and helpers to change their attributes between frames.
#pragma once

#include "FakeWebEngine.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/PageElement.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace svg::webtest {

class PageElementFixture : public ::testing::Test {
protected:
    struct Options {
        int32_t engine = WebKit::EngineBrowser;
        int32_t previewMode = 0;
        std::string version; // the player version the resource factory knows
    };

    // A 200 × 200 document around `body`, opened and played for one frame at 0 ms.
    void open(const std::string& body, const Options& options)
    {
        m_strPath = m_oDir.file("doc" + std::to_string(++m_nFiles) + ".svg");
        std::ofstream(m_strPath) << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:qov=\""
                                 << XMLNamespaces::MORVANEL.c_str()
                                 << "\" width=\"200\" height=\"200\" viewBox=\"0 0 200 200\">" << body << "</svg>";
        m_pDriver = std::make_unique<testing::DocumentFrameDriver>(200, 200);
        m_pDriver->root().setHTMLEngine(options.engine);
        m_pDriver->root().setPreviewMode(options.previewMode);
        m_oConfig.enable = false;
        m_oConfig.tempDir = m_oDir.file("factory/");
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, options.version);
        auto file = m_pFactory->newResAc(URI::fromFileName(m_strPath), URI::Empty, -1, ResourceOptions());
        file->get(ResAc::GET_DEFAULT);
        ASSERT_TRUE(m_pDriver->open(file));
        frame(0);
    }
    void open(const std::string& body) { open(body, Options()); }
    // A new document around `body` opened in place of the one playing, in the same runtime
    // root, as the player opens a document's new version; played for one frame at `ms`.
    void reopen(const std::string& body, int64_t ms)
    {
        m_strPath = m_oDir.file("doc" + std::to_string(++m_nFiles) + ".svg");
        std::ofstream(m_strPath) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\" "
                                    "viewBox=\"0 0 200 200\">"
                                 << body << "</svg>";
        auto file = m_pFactory->newResAc(URI::fromFileName(m_strPath), URI::Empty, -1, ResourceOptions());
        file->get(ResAc::GET_DEFAULT);
        m_pDriver->root().close();
        ASSERT_TRUE(m_pDriver->open(file));
        frame(ms);
    }

    void frame(int64_t ms)
    {
        m_iLast = ms;
        m_pDriver->frame(ms);
    }
    // The next frame, after edits the document does not see by itself.
    void next()
    {
        doc()->setModified(true);
        frame(m_iLast + 40);
    }
    Document* doc() const { return m_pDriver->document(); }
    template <class T = PageElement> T* byId(const char* id)
    {
        return dynamic_cast<T*>(doc()->getElementById(id));
    }
    // Sets an attribute's specified value as a script would.
    static void setAttribute(Element* e, const char* name, const char* value)
    {
        auto* target = static_cast<PropertyBase*>(e->findTarget(name));
        ASSERT_NE(target, nullptr) << name;
        target->setSpecifiedValue(value);
    }
    // The document's own address as the engine sees origins.
    std::string documentOrigin() const { return URI::fromFileName(m_strPath).getOrigin().toString(); }

    FakeEngineScope m_oEngine;
    testing::ScratchDir m_oDir{"page-elements"};
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::unique_ptr<testing::DocumentFrameDriver> m_pDriver;
    std::string m_strPath;
    int m_nFiles = 0;
    int64_t m_iLast = 0;
};

} // namespace svg::webtest
