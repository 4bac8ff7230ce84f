// Test helpers of the SMIL layout: a player that holds a parsed SMIL document in the rendering
// tree with its region tables (it plays nothing: the frame step only brings the active regions up
// to date), and a stand-in media object that plays in a named region.
#pragma once

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILRegion.h"
#include "utils/XMLInput.h"

#include <memory>
#include <string>

namespace layouttest {

inline svg::ClockValue at(int64_t ns)
{
    return svg::ClockValue(svg::ticks(ns));
}

class LayoutTestPlayer : public svg::SMILPlayer {
public:
    LayoutTestPlayer() : SMILPlayer(nullptr, nullptr, nullptr) {}
    ~LayoutTestPlayer() override { close(); }

    // Parses the document, enters it into the rendering tree and builds the layout over a root
    // box of the given size. False when the text does not parse.
    bool load(const std::string& text, float width = 1920, float height = 1080)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        if (!parse(std::make_unique<XMLStringInput>(text), line, column, elements, true))
            return false;
        svg::XMLElement* root = documentElement();
        if (!root)
            return false;
        for (svg::XMLNode* n = root->firstChild(); n; n = n->rawNextSibling()) {
            if (!n->isElement())
                continue;
            auto* e = static_cast<svg::XMLElement*>(n);
            if (e->kind() == svg::SMIL_BODY && !body)
                body = static_cast<svg::Element*>(e);
            if (e->kind() == svg::SMIL_HEAD && !head)
                head = static_cast<svg::Element*>(e);
        }
        static_cast<svg::Element*>(root)->enterRenderingTreeRecursive(this, at(0));
        setRootBox(width, height);
        initRegions();
        return true;
    }
    void setRootBox(float width, float height)
    {
        rootBox = BoundingBox{};
        rootBox.x1 = rootBox.clipX1 = width;
        rootBox.y1 = rootBox.clipY1 = height;
    }
    // The region part of the frame step: every active record in activation order.
    void frame(int64_t t)
    {
        if (layoutChanged)
            initRegions();
        for (auto it = animationSet.begin(); it != animationSet.end();) {
            Region* r = *it++;
            r->applyAnimationAfter(at(t), this);
        }
    }
    svg::SMILRegion* region(const std::string& id)
    {
        svg::XMLElement* e = getElementById(id);
        return e && e->kind() == svg::SMIL_REGION ? static_cast<svg::SMILRegion*>(e) : nullptr;
    }
    svg::Element* element(const std::string& id)
    {
        svg::XMLElement* e = getElementById(id);
        return e && e->isEngineElement() ? static_cast<svg::Element*>(e) : nullptr;
    }

    void close() override
    {
        if (svg::XMLElement* root = documentElement()) {
            auto* e = static_cast<svg::Element*>(root);
            if (e->inRenderingTree())
                e->leaveRenderingTreeRecursive(this, at(0));
        }
        Container::close();
        body = head = nullptr;
    }
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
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
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return body != nullptr; }
    void clearAllCache(svg::PaintCtx*) override {}
};

// A media object as the layout sees one: it names a region, begins at a time and stands for an
// element of the document (for the document-order tie-break).
class FakeMedia : public svg::SMILPlayer::Region {
public:
    FakeMedia(std::string regionName, svg::Element* element, int64_t begin = 0)
        : m_strRegion(std::move(regionName)), m_pElement(element), m_iBegin(begin)
    {
    }
    // Going away, a media object ends its interval first, as the engine's media elements do: the
    // player's tables never hold a destroyed one (the player, made before, closes after it).
    ~FakeMedia() override
    {
        if (m_pPlayer)
            m_pPlayer->endMedia(this);
    }
    const std::string& label() const override { return m_strLabel; }
    bool hasMedia() const override { return true; }
    const std::string& mediaRegionName() const override { return m_strRegion; }
    int64_t mediaEffectBegin() const override { return m_iBegin; }
    int64_t mediaClippedBegin() const override { return m_iBegin; }
    svg::Element* mediaElement() override { return m_pElement; }

    // What a media object does when its interval begins: find its region, then begin.
    bool begin(svg::SMILPlayer& player)
    {
        m_pPlayer = &player;
        parentRegion = player.findRegion(m_strRegion);
        return player.beginMedia(this);
    }

    std::string m_strLabel = "media";
    std::string m_strRegion;
    svg::Element* m_pElement;
    int64_t m_iBegin;
    svg::SMILPlayer* m_pPlayer = nullptr; // the player it last began in
};

inline std::string smilDocument(const std::string& layout, const std::string& bodyContent = "")
{
    return "<smil xmlns='http://www.w3.org/ns/SMIL'><head>" + layout + "</head><body>" + bodyContent +
           "</body></smil>";
}

} // namespace layouttest
