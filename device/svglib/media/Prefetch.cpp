/*
 * Starts a background fetch of the resource an element refers to, ahead of its use. Parsing stores
 * the reference and the size, time and bandwidth hints; each animation step then compares the
 * animated reference with the last one handled and makes a request only when it differs.
 */
#include "device/svglib/media/Prefetch.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <exception>

namespace svg {

Prefetch::Prefetch(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::PREFETCH, XMLNamespaces::SVG), attributes, SVG_PREFETCH, nullptr, document)
{
    // The default must be in place before parsing, which may replace it.
    href.setDefault(std::string());
    parseAttributes();
}

Prefetch::Prefetch(const Prefetch& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), mediaSize(other.mediaSize), mediaTime(other.mediaTime),
      bandwidth(other.bandwidth), rangeRequests(other.rangeRequests)
{
    href.setDefault(std::string());
    // The copy starts from the specified reference, not the animated value. The resource and the
    // last reference are not taken over, so the copy makes its own request.
    href.m_oSpecified = href.m_oAnimated = other.href.m_oSpecified;
    href.markStale();
}

Prefetch::~Prefetch() = default;

XMLElement* Prefetch::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Prefetch(*this, parent, document);
}

// Accepts plain digits only: "4096" gives 4096, while "4096kb", "-5", a leading space, empty text
// and null give 0.
int64_t Prefetch::parseCount(const char* value)
{
    const char* p = value ? value : "";
    if (*p < '0' || *p > '9')
        return 0;
    const int64_t n = parseQword(p);
    return *p ? 0 : n;
}

bool Prefetch::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::MEDIASIZE) {
            mediaSize = parseCount(value);
            return true;
        }
        if (name.name == SVG::BANDWIDTH) {
            bandwidth = parseCount(value);
            return true;
        }
        if (name.name == SVG::MEDIATIME) {
            const char* p = value ? value : "";
            const int64_t micros = parseClockValue(p);
            // Microseconds become nanosecond ticks: 1,500,000 turns into 1,500,000,000. Zero,
            // negative values and trailing text give an indefinite time.
            mediaTime = micros <= 0 || *p ? ClockValue(ClockValue::Indefinite, ticks(0))
                                          : ClockValue(ClockValue::Resolved, ticks(micros * 1000));
            return true;
        }
    }
    if ((name.ns == XMLNamespaces::SVG && name.name == SVG::HREF) ||
        (name.ns == XMLNamespaces::XLINK && name.name == XLINK::HREF)) {
        // Both spellings of the attribute write the same property, so the one parsed last wins.
        href.m_oSpecified = href.m_oAnimated = value ? value : "";
        href.m_bSpecifiedInherit = href.m_bAnimatedInherit = false;
        href.markStale();
        return true;
    }
    if (name.ns == XMLNamespaces::MORVANEL && name.name == QOV::RANGEREQUESTS) {
        // Only the exact text "off" disables range requests; null or other text enables them.
        rangeRequests = !(value && std::strcmp(value, "off") == 0);
        return true;
    }
    return Element::parseAttribute(name, value);
}

AnimationTarget* Prefetch::findTarget(const char* attributeName)
{
    const char* n = attributeName ? attributeName : "";
    if (std::strcmp(n, "href") == 0 || std::strcmp(n, "xlink:href") == 0 ||
        std::strcmp(n, "http://www.w3.org/1999/xlink|href") == 0)
        return &href;
    return Element::findTarget(attributeName);
}

void Prefetch::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Element::applyAnimationAfter(time, document);
    if (time.isResolved())
        href.bringUpToDate(time);
    const std::string& reference = href.m_oAnimated;
    if (reference == m_strLastReference)
        return;
    // Stored before the attempt, so an early return or an exception below also counts as handled.
    m_strLastReference = reference;
    if (reference.empty()) {
        m_pResource.reset();
        return;
    }
    try {
        const std::shared_ptr<ResAc>& docRes = document ? document->resource() : std::shared_ptr<ResAc>();
        if (!docRes)
            return;
        URI uri = URI::fromString(reference);
        // A relative reference is resolved against the element's own base, which may differ from
        // the document's address.
        uri.resolve(getBaseURI());
        // The range-request choice belongs to the network accessors; the options carry none.
        ResourceOptions options;
        m_pResource = docRes->newChildNonRel(uri, docRes->effectiveURI(), -1, options);
        if (!m_pResource)
            return;
        m_pResource->get(ResAc::GET_BACKGROUND);
        // A size of 0, which malformed text also gives, skips this check.
        if (mediaSize > 0)
            m_pResource->checkAvailable(static_cast<size_t>(mediaSize));
        m_pResource->close();
    } catch (const std::exception&) {
        // The resource layer's errors end the step; nothing is retried until the reference changes.
    }
}

} // namespace svg
