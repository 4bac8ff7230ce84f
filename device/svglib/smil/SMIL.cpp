/*
 * Implements the root element of a SMIL document and fills the shared table of SMIL names. A
 * static initialiser stores SMIL::init in the engine's hook, and the names are interned when the
 * engine calls it. Each element parses its attributes while being constructed, and hands its time
 * zone to the container on entering the rendering tree.
 */
#include "device/svglib/smil/SMIL.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

#define QOV_DEFINE_QUARK(id, text) Quark SMIL::id;
QOV_SMIL_NAMES(QOV_DEFINE_QUARK)
#undef QOV_DEFINE_QUARK

namespace {

// svg::init calls the hook after the engine's own name tables; the pointer is constant-initialised
// to null, so this dynamic initialiser always runs before any call of svg::init from main.
[[maybe_unused]] const bool gs_bHooked = (EngineHooks::ms_pfnSMILInit = &SMIL::init, true);

} // namespace

void SMIL::init()
{
#define QOV_INIT_QUARK(id, text) id.init(text);
    QOV_SMIL_NAMES(QOV_INIT_QUARK)
#undef QOV_INIT_QUARK
}

SMIL::SMIL(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(Quark("smil"), XMLNamespaces::SMIL), attributes, SMIL_SMIL, nullptr, document)
{
    // Runs in this constructor because virtual calls made while Element is being built cannot
    // reach SMIL::parseAttribute.
    parseAttributes();
}

SMIL::SMIL(const SMIL& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_strPreserveAspectRatio(other.m_strPreserveAspectRatio),
      m_bStartAtRandomTime(other.m_bStartAtRandomTime), m_iPlaybackOrder(other.m_iPlaybackOrder),
      m_oSnapshotTime(other.m_oSnapshotTime), m_strTzid(other.m_strTzid)
{
}

SMIL::~SMIL() = default;

XMLElement* SMIL::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SMIL(*this, parent, document);
}

bool SMIL::parseAttribute(const XMLName& name, const char* value)
{
    const char* v = value ? value : "";
    if (name.ns == XMLNamespaces::SMIL) {
        if (name.name == SVG::PRESERVEASPECTRATIO) {
            m_strPreserveAspectRatio = v;
            return true;
        }
        if (name.name == SVG::PLAYBACKORDER) {
            // Any other text, such as "forwardonly" in lower case, selects Default.
            m_iPlaybackOrder = strcmp(v, "forwardOnly") == 0 ? ForwardOnly : strcmp(v, "all") == 0 ? All : Default;
            // The setting is stored and the base class still sees the attribute, so its answer is
            // the one returned.
            return Element::parseAttribute(name, value);
        }
        if (name.name == SVG::SNAPSHOTTIME) {
            ClockValue t;
            // An unreadable time and a media-relative one both end as Indefinite, so a bad text
            // replaces an earlier value too.
            if (t.parse(v, false, false) && t.kind != ClockValue::Media)
                m_oSnapshotTime = t;
            else
                m_oSnapshotTime = ClockValue(ClockValue::Indefinite, ticks(0));
            return true;
        }
    } else if (name.ns == XMLNamespaces::MORVANEL) {
        // Only the exact text "on" switches this on; these two names then continue to the base
        // class below.
        if (name.name == QOV::START_AT_RANDOM_TIME)
            m_bStartAtRandomTime = strcmp(v, "on") == 0;
        else if (name.name == QOV::TZID)
            m_strTzid = v;
    }
    return Element::parseAttribute(name, value);
}

void SMIL::enterRenderingTree(Container* container, const ClockValue& time)
{
    // The base class goes first. A smil element that is not the container's root leaves the time
    // zone alone.
    Element::enterRenderingTree(container, time);
    if (container && ContainerSeam::rootElement(container) == this)
        ContainerSeam::setTimeZone(container, m_strTzid);
}

} // namespace svg
