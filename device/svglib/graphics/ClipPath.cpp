/*
 * Resolves a clip path to the one shape it clips with, its first rectangle child, and answers
 * questions about references to it. The rectangle's pointer is cached between calls, while its
 * numbers are read afresh for the time asked. The static functions start from an element id: one
 * looks for reference cycles, one for shapes with non-finite boxes, and one turns the rectangle
 * into a device pixel box. The units are kept as a specified and an animated value, which parsing
 * and the trait setter both write through `setUnits`.
 */
#include "device/svglib/graphics/ClipPath.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/Rect.h"
#include "utils/XMLNamespaces.h"

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace svg {

namespace {

Properties* parentSet(XMLElement* parent)
{
    // The cast to Element below holds only for nodes of a known SVG kind, so others count as
    // having no parent set.
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(parent)->properties();
}

// Device coordinates are bounded so that hostile sizes (and NaN) never overflow an int.
int32_t toPixel(float v, bool up)
{
    constexpr float kLimit = 1 << 30;
    // NaN fails this comparison and so takes the lower bound. Ordinary values round by `up`: 10.2
    // gives 10 for a near edge and 11 for a far one.
    if (!(v > -kLimit))
        return -(1 << 30);
    if (!(v < kLimit))
        return 1 << 30;
    return static_cast<int32_t>(up ? std::ceil(v) : std::floor(v));
}

const ClockValue& indefinite()
{
    static const ClockValue t(ClockValue::Indefinite, svg::ticks(0));
    return t;
}

} // namespace

// `getStringTrait` indexes this table directly, so objectBoundingBox has to stay at 0 and
// userSpaceOnUse at 1.
const StringToChoiceMap::Entry ClipPath::ms_aStringToUnits[2] = {
    {Quark("objectBoundingBox"), ObjectBoundingBox},
    {Quark("userSpaceOnUse"), UserSpaceOnUse},
};
const StringToChoiceMap ClipPath::ms_mapStringToUnits(ms_aStringToUnits, 2);

ClipPath::ClipPath(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::CLIPPATH, XMLNamespaces::SVG), attributes, SVG_CLIP_PATH, nullptr, document),
      Properties(parentSet(parent)), m_oUnits(&ms_mapStringToUnits)
{
    // The object is its own property set. Element was constructed with a null one, so the pointer
    // is set before any attribute is parsed.
    m_pProperties = this;
    m_oUnits.m_eName = PROPERTY_COUNT;
    m_oUnits.setDefault(UserSpaceOnUse);
    parseAttributes();
}

ClipPath::ClipPath(const ClipPath& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentSet(parent)), m_oUnits(other.m_oUnits, nullptr)
{
    // The copy has to point at its own properties, not at those of `other`.
    m_pProperties = this;
    m_oUnits.markStale();
}

ClipPath::~ClipPath() = default;

void ClipPath::setUnits(const char* text, bool)
{
    // No parent value exists for the units, so "inherit" keeps its flags and takes the default.
    const bool inherit = std::strcmp(text, "inherit") == 0;
    int32_t v = UserSpaceOnUse;
    if (!inherit)
        ms_mapStringToUnits.lookup(text, v);
    // Specified and animated values are written together, so the new units hold at once; marking
    // them stale makes `units` bring them up to date on its next call.
    m_oUnits.m_oSpecified = m_oUnits.m_oAnimated = v;
    m_oUnits.m_bSpecifiedInherit = m_oUnits.m_bAnimatedInherit = inherit;
    m_oUnits.markStale();
}

bool ClipPath::parseAttribute(const XMLName& name, const char* value)
{
    // An unknown word still counts as handled here, unlike in `setStringTrait`, which refuses it.
    // A null value is parsed as an empty string.
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::CLIPPATHUNITS) {
        setUnits(value ? value : "", true);
        return true;
    }
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* ClipPath::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new ClipPath(*this, parent, document);
}

void ClipPath::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // Forgetting the cached child makes the next `rect` search again.
    m_pRect = nullptr;
    m_bSearched = false;
}

void ClipPath::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    m_pRect = nullptr;
    m_bSearched = false;
}

bool ClipPath::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapClipPathTraits.lookup(this, name, info) || Properties::lookupTrait(name, info) ||
           Element::lookupTrait(name, info);
}

// Looks at direct children only and takes the first rectangle. A search that finds none is
// remembered too, so `rect` does not walk the children again until the structure revision changes.
Rect* ClipPath::checkRect()
{
    m_pRect = nullptr;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling())
        if (n->isElement() && static_cast<XMLElement*>(n)->kind() == SVG_RECT) {
            m_pRect = static_cast<Rect*>(static_cast<Element*>(static_cast<XMLElement*>(n)));
            break;
        }
    m_bSearched = true;
    m_uSearchedRevision = structureRevision();
    return m_pRect;
}

bool ClipPath::rect(Document*, const ClockValue& time, float& x, float& y, float& width, float& height)
{
    // A clip path out of the rendering tree clips with nothing; in it, the pointer is trusted
    // only while no child was added, removed or moved since it was found.
    if (!m_bInRenderingTree)
        return false;
    if (!m_bSearched || m_uSearchedRevision != structureRevision())
        checkRect();
    if (!m_pRect)
        return false;
    // Only the pointer is cached; reading the numbers here lets the clip follow a rectangle that
    // changes over time. The outputs are written only when the answer is true.
    x = m_pRect->number(Rect::X, time);
    y = m_pRect->number(Rect::Y, time);
    width = m_pRect->number(Rect::Width, time);
    height = m_pRect->number(Rect::Height, time);
    return true;
}

int32_t ClipPath::units(const ClockValue& time)
{
    m_oUnits.bringUpToDate(time);
    // No parent value exists for it: "inherit" means the default.
    return m_oUnits.m_bAnimatedInherit ? int32_t(UserSpaceOnUse) : m_oUnits.m_oAnimated;
}

int32_t ClipPath::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& out)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    // An inherited value is reported as userSpaceOnUse, not as the word "inherit".
    int32_t v = animated ? units(time) : (m_oUnits.m_bSpecifiedInherit ? int32_t(UserSpaceOnUse) : m_oUnits.m_oSpecified);
    out = ms_aStringToUnits[v == ObjectBoundingBox ? 0 : 1].quark.c_str();
    return TRAIT_OK;
}

int32_t ClipPath::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    int32_t v = 0;
    // Refused text returns before anything is changed. `v` only serves the check, as `setUnits`
    // looks the word up again.
    if (!text || (std::strcmp(text, "inherit") != 0 && !ms_mapStringToUnits.lookup(text, v)))
        return INVALID_ACCESS_ERR;
    setUnits(text, false);
    m_oUnits.resetToBaseValue(indefinite());
    return TRAIT_OK;
}

namespace {

std::string clipReferenceOf(Properties* properties, const ClockValue& time)
{
    PropertyBase* p = properties ? Properties::findProperty(properties, PROP_CLIP_PATH, time) : nullptr;
    if (!p)
        return {};
    const std::string& value = static_cast<String*>(p)->m_oAnimated;
    // "url(#a)" has 7 characters, so one is taken from position 5: "a". The length test refuses
    // "url(#)", whose id would be empty. Other forms give an empty string, meaning no reference.
    if (value.size() > 6 && value.compare(0, 5, "url(#") == 0 && value.back() == ')')
        return value.substr(5, value.size() - 6);
    return {};
}

} // namespace

// Two links are followed from each clip path: its own clip-path property and that of its first
// rectangle. If a's rectangle refers to b and b refers to a, then a is met again while still in
// `path`, which is a cycle. A clip path reached twice by separate branches is in `done` the second
// time and is not one.
bool ClipPath::inReferenceCycle(XMLDocument* document, const std::string& reference, const ClockValue& time)
{
    if (!document || reference.empty())
        return false;
    // Depth-first over clip paths; `path` holds the chain being followed, `done` the clip paths
    // already known to lead to no cycle. Each clip path is followed once, so the walk is linear.
    std::vector<std::pair<ClipPath*, std::vector<std::string>>> path;
    std::set<ClipPath*> done;
    auto enter = [&](const std::string& id) -> int { // 1 entered, 0 nothing to follow, -1 cycle
        XMLElement* target = document->getElementById(id);
        if (!target || target->kind() != SVG_CLIP_PATH)
            return 0;
        auto* clip = static_cast<ClipPath*>(static_cast<Element*>(target));
        for (const auto& step : path)
            if (step.first == clip)
                return -1;
        if (done.count(clip))
            return 0;
        std::vector<std::string> next;
        if (std::string own = clipReferenceOf(clip, time); !own.empty())
            next.push_back(own);
        if (Rect* r = clip->checkRect())
            if (std::string child = clipReferenceOf(static_cast<Element*>(r)->properties(), time); !child.empty())
                next.push_back(child);
        path.emplace_back(clip, std::move(next));
        return 1;
    };
    if (enter(reference) < 0)
        return true;
    while (!path.empty()) {
        auto& top = path.back();
        if (top.second.empty()) {
            done.insert(top.first);
            path.pop_back();
            continue;
        }
        // The id is moved out and popped before `enter` runs, because `enter` may grow `path` and
        // leave `top` dangling.
        std::string id = std::move(top.second.back());
        top.second.pop_back();
        if (enter(id) < 0)
            return true;
    }
    return false;
}

// Examines every graphic child, not just the first rectangle, with an identity matrix and without
// stroke. One non-finite corner is enough; a child that reports no box is passed over.
bool ClipPath::holdsNonFiniteShape(XMLDocument* document, const std::string& reference, const ClockValue& time)
{
    XMLElement* target = document && !reference.empty() ? document->getElementById(reference) : nullptr;
    if (!target || target->kind() != SVG_CLIP_PATH)
        return false;
    for (XMLNode* n = target->firstChild(); n; n = n->rawNextSibling()) {
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() == SVG_NONE)
            continue;
        Locatable* shape = static_cast<Element*>(static_cast<XMLElement*>(n))->graphic();
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (shape && shape->getBoundingBox(Matrix(), false, x0, y0, x1, y1, nullptr, time) &&
            !(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)))
            return true;
    }
    return false;
}

// Answers 1 with `rect` (x, y, width, height in user space) and `box` (device pixels) filled, 0
// when the reference leads to no userSpaceOnUse clip path with a usable rectangle, and -1 when a
// number is not finite. The outputs are written only for 1. The transform is the one cached in the
// element's frame.
int ClipPath::deviceClipBox(Locatable& element, const std::string& reference, const ClockValue& time, float rect[4],
                            Region& box)
{
    XMLDocument* doc = element.XMLElement::document();
    XMLElement* target = doc && !reference.empty() ? doc->getElementById(reference) : nullptr;
    if (!target || target->kind() != SVG_CLIP_PATH)
        return 0;
    auto* clip = static_cast<ClipPath*>(static_cast<Element*>(target));
    if (clip->units(time) != UserSpaceOnUse)
        return 0;
    float x = 0, y = 0, w = 0, h = 0;
    if (!clip->rect(nullptr, time, x, y, w, h))
        return 0;
    float x0, y0, x1, y1;
    element.frame().ctmCache.boundingBoxOfRect(x, y, x + w, y + h, &x0, &y0, &x1, &y1);
    // A NaN box would round to an empty region, which clips nothing: the element showed whole.
    for (float v : {x, y, w, h, x + w, y + h, x0, y0, x1, y1})
        if (!std::isfinite(v))
            return -1;
    // Rounded outwards so that partly covered pixels stay inside: a device box from 10.5 to 40.5
    // becomes 10 to 41.
    box = Region{toPixel(x0, false), toPixel(y0, false), toPixel(x1, true), toPixel(y1, true)};
    rect[0] = x, rect[1] = y, rect[2] = w, rect[3] = h;
    return 1;
}

} // namespace svg
