// svg::Prefetch: the `prefetch` element. Whenever its (animatable) reference changes it asks the
// resource layer to start fetching the resource, so that a media element opening it later finds
// it at hand in the resource cache; it keeps the accessor of the last fetch until the reference
// changes again. Not a timed element. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/PropertyValues.h"

#include <cstdint>
#include <memory>
#include <string>

class ResAc;

namespace svg {

class Prefetch : public Element {
public:
    Prefetch(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // Copies the attributes' values; the clone has fetched nothing yet.
    Prefetch(const Prefetch& other, XMLElement* parent, XMLDocument* document);
    ~Prefetch() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    // One fetch per change of the reference (none for an empty one).
    void applyAnimationAfter(const ClockValue& time, Document* document) override;

    // A decimal count of bytes; negative or with other characters, 0.
    static int64_t parseCount(const char* value);

    int64_t mediaSize = 0;
    ClockValue mediaTime{ClockValue::Indefinite, ticks(0)};
    int64_t bandwidth = 0;
    String href;
    bool rangeRequests = true;

    // The accessor of the last fetch; empty before the first and after an empty reference.
    const std::shared_ptr<ResAc>& resource() const { return m_pResource; }
    const std::string& lastReference() const { return m_strLastReference; }

private:
    std::string m_strLastReference;
    std::shared_ptr<ResAc> m_pResource;
};

} // namespace svg
