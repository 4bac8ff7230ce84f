// svg::A: the a element, a group whose content follows its href when activated: "#id" begins
// that element's timing now; other links become a hyperlink request to the container the target
// names, or load into the media element the target names. Draws nothing itself and answers for
// its children's boxes. Player thread only.
#pragma once

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstdint>
#include <string>

namespace svg {

class SMILTiming;

class A : public Locatable {
public:
    // Values of the target keyword table.
    enum Target : int32_t { TargetReplace = 0, TargetSelf = 1, TargetParent = 2, TargetTop = 3, TargetBlank = 4 };

    A(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    A(const A& other, XMLElement* parent, XMLDocument* document);
    ~A() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    // Also marks the container as having listeners, so that activation events are dispatched.
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool descend(const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;

    // Follows the link at the time, from the container's event dispatch.
    void activate(Container* container, const ClockValue& time);

    // Trait 0 is href, 1 target (any text is taken); other ids answer 9.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out);
    int32_t setStringTrait(int32_t id, const char* text, XMLDocument* document);
    using Locatable::getMatrixTrait;
    using Locatable::setMatrixTrait;
    using Properties::getNumberTrait;
    using Properties::getRGBColorTrait;
    using Properties::setNumberTrait;
    using Properties::setRGBColorTrait;

    const std::string& href(const ClockValue& time);
    const std::string& target(const ClockValue& time);

    // Stores a text as specified and animated value, "inherit" included (no attribute of a
    // link inherits).
    static void setString(String& value, const char* text);

    static const StringToChoiceMap::Entry ms_aStringToTarget[5];
    static const StringToChoiceMap ms_mapStringToTarget;

    // Seams of the parts the link drives; null: the behaviour noted.
    // Begins a timing model at the time with an offset in nanoseconds (null: nothing begins).
    static void (*ms_pfnBeginElementAt)(SMILTiming* timing, const ClockValue& time, int64_t offset,
                                        Container* container);
    // Sets the href of a media element (animation, audio, image, video) as an attribute parse
    // does (null: the media element keeps its href).
    static void (*ms_pfnSetMediaHref)(Element* media, const std::string& href);

private:
    String m_oHref;
    String m_oTarget;
};

} // namespace svg
