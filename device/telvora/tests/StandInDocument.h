// A stand-in top container for preview tests in a build whose engine cannot open SVG documents
// yet: it reads the document's viewBox for the suggested size and paints nothing. Installed only
// while the runtime root has no document maker of its own.
#pragma once

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"

#include <memory>
#include <regex>
#include <string>

namespace telvoratest {

class StandInDocument : public svg::Container {
public:
    explicit StandInDocument(svg::TopLevel* root) : Container(TYPE_DOCUMENT, root, nullptr, nullptr) {}

    bool open(std::shared_ptr<ResAc> resource, const ContentType&) override
    {
        if (!doOpen(resource))
            return false;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = resource->read(buf, sizeof buf, false)) > 0)
            text.append(buf, n);
        std::smatch m;
        static const std::regex viewBox("viewBox=['\"]0 0 ([0-9.]+) ([0-9.]+)['\"]");
        if (!std::regex_search(text, m, viewBox))
            return text.find("<svg") != std::string::npos;
        w = std::stof(m[1]);
        h = std::stof(m[2]);
        return true;
    }
    void notifyConditionalChange() override {}
    void animateAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, svg::Container*,
                   float, svg::SoundAlign) override
    {
    }
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float& width, float& height, float, float, bool) override
    {
        width = w;
        height = h;
    }
    bool hasRootElement() override { return true; }
    void clearAllCache(svg::PaintCtx*) override {}

    float w = 0, h = 0;

    // Whether the document maker in place is this stand-in, not the engine's.
    static bool& installed()
    {
        static bool s = false;
        return s;
    }
    // Whether the engine itself (not this stand-in) makes top containers of the kind.
    static bool engineMakes(Type type)
    {
        if (!svg::TopLevel::ms_pfnMakeContainer || installed())
            return false;
        svg::TopLevel probe(nullptr);
        std::unique_ptr<svg::Container> c(svg::TopLevel::ms_pfnMakeContainer(&probe, type));
        return c != nullptr;
    }
    // Installs the stand-in when the engine has no document maker; true when it did.
    static bool installIfNeeded()
    {
        if (svg::TopLevel::ms_pfnMakeContainer)
            return false;
        installed() = true;
        svg::TopLevel::ms_pfnMakeContainer = [](svg::TopLevel* root, Type type) -> svg::Container* {
            return type == TYPE_DOCUMENT ? new StandInDocument(root) : nullptr;
        };
        return true;
    }
};

} // namespace telvoratest
