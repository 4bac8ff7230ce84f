#include "device/svglib/graphics/Gradient.h"

#include "device/svglib/dom/ParseTransform.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/PaintSpec.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <set>

namespace svg {

namespace {

Properties* parentProperties(XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    auto* e = dynamic_cast<Element*>(parent);
    return e ? e->properties() : nullptr;
}

// A coordinate as written (a percentage is a fraction); `fallback` when it does not read.
float number(const char* text, float fallback)
{
    const char* p = text;
    float v = fallback;
    if (!parseFloat(p, v))
        return fallback;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    if (*p == '%')
        v /= 100.0f;
    return v;
}

bool isGradient(const XMLElement* e)
{
    return e && (e->kind() == SVG_LINEAR_GRADIENT || e->kind() == SVG_RADIAL_GRADIENT);
}

bool isSvg(const XMLName& name)
{
    return name.ns == XMLNamespaces::SVG;
}

} // namespace

// ---- gradient base ------------------------------------------------------------------------

Gradient::Gradient(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                   XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document), Properties(parentProperties(parent))
{
    m_pProperties = this;
    installPaintServerResolver();
}

Gradient::Gradient(const Gradient& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent)),
      m_nUnits(other.m_nUnits), m_oTransform(other.m_oTransform), m_strHref(other.m_strHref)
{
    m_pProperties = this;
}

Gradient::~Gradient() = default;

int32_t Gradient::unitsOf(const char* text)
{
    return std::strcmp(text, "userSpaceOnUse") == 0 ? 1 : 0;
}

bool Gradient::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name) && name.name == SVG::GRADIENTUNITS) {
        m_nUnits = unitsOf(value);
        resetCache();
        return true;
    }
    if (isSvg(name) && name.name == SVG::GRADIENTTRANSFORM) {
        ReffedMatrix m;
        m_oTransform = ParseTransform()(value, m) ? static_cast<const Matrix&>(m) : Matrix::identity;
        resetCache();
        return true;
    }
    if (name.name == XLINK::HREF && (name.ns == XMLNamespaces::XLINK || name.ns == XMLNamespaces::SVG)) {
        m_strHref = value;
        resetCache();
        return true;
    }
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

void Gradient::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    resetCache();
}

void Gradient::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    resetCache();
}

void Gradient::resetCache()
{
    m_bCached = false;
}

void Gradient::ownStops(const ClockValue& time, vector<PaintServer::Stop>& out)
{
    out.clear();
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        auto* stop = dynamic_cast<Stop*>(n);
        if (!stop)
            continue;
        // A stop whose stop-color is no colour (none, a reference) is left out.
        const PaintSpec colour = Properties::getPaint(stop, PROP_STOP_COLOR, time);
        if (colour.kind != PaintSpec::KindColor)
            continue;
        PaintServer::Stop s;
        s.color = colour.color;
        s.opacity = Properties::getNumber(stop, PROP_STOP_OPACITY, time);
        s.offset = stop->offset;
        out.append(s);
    }
}

const vector<PaintServer::Stop>& Gradient::stops(const ClockValue& time)
{
    const uint32_t revision = document() ? document()->structureRevision() : 0;
    const bool sameTime = m_oCacheTime.kind == time.kind && (!time.isResolved() || m_oCacheTime.ticks == time.ticks);
    if (m_bCached && sameTime && m_nCacheRevision == revision)
        return m_aStops;
    // Own stops first, as SVG says; else follow href, looking every id up again in the current
    // document (a gradient removed since is not reached) and never visiting one twice.
    ownStops(time, m_aStops);
    if (m_aStops.empty() && !m_strHref.empty()) {
        std::set<const Gradient*> visited{this};
        Gradient* g = this;
        while (g && !g->m_strHref.empty()) {
            Gradient* next = nullptr;
            if (g->m_strHref[0] == '#' && document()) {
                XMLElement* e = document()->getElementById(g->m_strHref.substr(1));
                if (isGradient(e))
                    next = dynamic_cast<Gradient*>(e);
            }
            if (!next || !visited.insert(next).second) {
                m_aStops.clear(); // names nothing, or a cycle
                break;
            }
            next->ownStops(time, m_aStops);
            if (!m_aStops.empty())
                break;
            g = next;
        }
    }
    m_oCacheTime = time;
    m_nCacheRevision = revision;
    m_bCached = true;
    return m_aStops;
}

// ---- linear and radial --------------------------------------------------------------------

LinearGradient::LinearGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Gradient(parent, XMLName(SVG::LINEARGRADIENT, XMLNamespaces::SVG), attributes, SVG_LINEAR_GRADIENT, document)
{
    parseAttributes();
}

LinearGradient::LinearGradient(const LinearGradient& other, XMLElement* parent, XMLDocument* document)
    : Gradient(other, parent, document), x1(other.x1), y1(other.y1), x2(other.x2), y2(other.y2)
{
}

bool LinearGradient::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name)) {
        float* slot = name.name == SVG::X1   ? &x1
                      : name.name == SVG::Y1 ? &y1
                      : name.name == SVG::X2 ? &x2
                      : name.name == SVG::Y2 ? &y2
                                             : nullptr;
        if (slot) {
            *slot = number(value, name.name == SVG::X2 ? 1.0f : 0.0f);
            return true;
        }
    }
    return Gradient::parseAttribute(name, value);
}

XMLElement* LinearGradient::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new LinearGradient(*this, parent, document);
}

RadialGradient::RadialGradient(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Gradient(parent, XMLName(SVG::RADIALGRADIENT, XMLNamespaces::SVG), attributes, SVG_RADIAL_GRADIENT, document)
{
    parseAttributes();
}

RadialGradient::RadialGradient(const RadialGradient& other, XMLElement* parent, XMLDocument* document)
    : Gradient(other, parent, document), cx(other.cx), cy(other.cy), r(other.r), fx(other.fx), fy(other.fy),
      hasFx(other.hasFx), hasFy(other.hasFy)
{
}

bool RadialGradient::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name)) {
        if (name.name == SVG::CX || name.name == SVG::CY || name.name == SVG::R) {
            (name.name == SVG::CX ? cx : name.name == SVG::CY ? cy : r) = number(value, 0.5f);
            return true;
        }
        if (name.name == SVG::FX) {
            fx = number(value, 0.5f);
            hasFx = true;
            return true;
        }
        if (name.name == SVG::FY) {
            fy = number(value, 0.5f);
            hasFy = true;
            return true;
        }
    }
    return Gradient::parseAttribute(name, value);
}

XMLElement* RadialGradient::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new RadialGradient(*this, parent, document);
}

// ---- stop and solid colour ----------------------------------------------------------------

Stop::Stop(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::STOP, XMLNamespaces::SVG), attributes, SVG_STOP, nullptr, document),
      Properties(parentProperties(parent))
{
    m_pProperties = this;
    parseAttributes();
}

Stop::Stop(const Stop& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent)), offset(other.offset)
{
    m_pProperties = this;
}

bool Stop::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name) && name.name == SVG::OFFSET) {
        const float v = number(value, 0);
        offset = v > 0 ? (v < 1 ? v : 1) : 0; // NaN becomes 0
        return true;
    }
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* Stop::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Stop(*this, parent, document);
}

SolidColor::SolidColor(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SVG::SOLIDCOLOR, XMLNamespaces::SVG), attributes, SVG_SOLID_COLOR, nullptr, document),
      Properties(parentProperties(parent))
{
    m_pProperties = this;
    parseAttributes();
    Gradient::installPaintServerResolver();
}

SolidColor::SolidColor(const SolidColor& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), Properties(other, parentProperties(parent))
{
    m_pProperties = this;
}

bool SolidColor::parseAttribute(const XMLName& name, const char* value)
{
    return Properties::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* SolidColor::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SolidColor(*this, parent, document);
}

// ---- paint references ---------------------------------------------------------------------

namespace {

bool resolveReference(PaintServer& out, const PaintSpec& paint, XMLDocument* document, const ClockValue& time,
                      Properties*, float* opacity)
{
    XMLElement* e = document ? document->getElementById(paint.fragment) : nullptr;
    if (!e)
        return false; // the fallback applies
    out = PaintServer();
    if (auto* solid = dynamic_cast<SolidColor*>(e)) {
        out.type = PaintServer::SOLID;
        const PaintSpec c = Properties::getPaint(solid, PROP_SOLID_COLOR, time);
        out.color = c.kind == PaintSpec::KindColor ? c.color : ColorSpec::black;
        if (opacity)
            *opacity = Properties::getNumber(solid, PROP_SOLID_OPACITY, time);
        return true;
    }
    auto* g = dynamic_cast<Gradient*>(e);
    if (!g || !isGradient(e))
        return true; // another kind of element paints nothing, whatever the fallback
    if (auto* l = dynamic_cast<LinearGradient*>(g)) {
        out.type = PaintServer::LINEAR;
        out.x1 = l->x1;
        out.y1 = l->y1;
        out.x2 = l->x2;
        out.y2 = l->y2;
    } else if (auto* rg = dynamic_cast<RadialGradient*>(g)) {
        out.type = PaintServer::RADIAL;
        out.cx = rg->cx;
        out.cy = rg->cy;
        out.r = rg->r;
        out.fx = rg->hasFx ? rg->fx : rg->cx;
        out.fy = rg->hasFy ? rg->fy : rg->cy;
        out.fr = 0;
    }
    out.units = g->units();
    out.gradientTransform = g->gradientTransform();
    out.stops = g->stops(time);
    if (paint.fallback == PaintSpec::FallbackColor) {
        out.hasFallbackColor = 1;
        out.color = paint.color;
    }
    return true;
}

} // namespace

void Gradient::installPaintServerResolver()
{
    PaintServer::ms_pfnResolveReference = &resolveReference;
}

} // namespace svg
