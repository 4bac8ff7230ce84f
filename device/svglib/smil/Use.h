// svg::Use: the use element: shows the instance tree of another element of its document,
// translated by x and y. The paint and hit-test walks step into the instance through the shadow
// root; the element draws nothing itself. Player thread only.
#pragma once

#include "device/svglib/dom/InstanceUser.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstdint>
#include <string>

namespace svg {

// x and y of a use element: no property set owns them, so "inherit" finds no parent value and
// reads as 0.
class UseNumber : public Number {
public:
    UseNumber();
    UseNumber(const UseNumber& source);
    void resolve(const ClockValue& time) override;
    float at(const ClockValue& time);
};

class Use : public Locatable, public InstanceUser {
public:
    enum TraitId : int32_t { TraitHref = 0, TraitX = 1, TraitY = 2 };

    Use(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Use(const Use& other, XMLElement* parent, XMLDocument* document);
    ~Use() override;

    void clear() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    // The element's matrices followed by translate(x, y): the instance moves first.
    Matrix ctm(const ClockValue& time) override;
    Matrix ctm_fast(const ClockValue& time) override;
    Matrix static_ctm(const ClockValue& time) override;
    Matrix static_ctm_fast(const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool descend(const ClockValue& time) override;
    XMLElement* shadowRoot() const override;
    bool getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                              const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    // Unlike the base, also answers outside the rendering tree.
    bool getClientCTM(Matrix& out, const ClockValue& time) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;

    // Traits: 0 href (string), 1 x and 2 y (numbers); other ids answer 9.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);
    using Locatable::getMatrixTrait;
    using Locatable::setMatrixTrait;
    using Properties::getRGBColorTrait;
    using Properties::setRGBColorTrait;

    // The animated href, brought up to date at a resolved time.
    const std::string& href(const ClockValue& time);
    float x(const ClockValue& time) { return m_oX.at(time); }
    float y(const ClockValue& time) { return m_oY.at(time); }
    float paintedX() const { return m_fPaintedX; }
    float paintedY() const { return m_fPaintedY; }

private:
    void setHref(const char* text);
    void parseCoordinate(UseNumber& value, const char* text);
    // Instantiation with the current href at the time.
    void updateInstance(const ClockValue& time);
    Matrix translation(const ClockValue& time, bool forStatic);

    UseNumber m_oX;
    UseNumber m_oY;
    String m_oHref;
    float m_fPaintedX = 0;
    float m_fPaintedY = 0;
};

} // namespace svg
