/*
 * Ties one layout region to two structures at once: the document tree, through Element, and the
 * player's region records, through SMILPlayer::Region. Changes to the id or label, and entering or
 * leaving the rendering tree, raise the player's layoutChanged flag; no layout is computed here.
 * While the region is in the tree, showsBackground reads the set of playing media to decide
 * whether paint may go ahead. On leaving, that media is ended first, and then the links are
 * dropped.
 */
#include "device/svglib/smil/SMILRegion.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/smil/SMIL.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <vector>

namespace svg {

const StringToChoiceMap::Entry SMILRegion::ms_aszStringToShowBackground[2] = {
    {Quark("always"), Always},
    {Quark("whenActive"), WhenActive},
};
const StringToChoiceMap SMILRegion::ms_mapStringToShowBackground(ms_aszStringToShowBackground, 2);

SMILRegion::SMILRegion(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(SMIL::REGION, XMLNamespaces::SMIL), attributes, SMIL_REGION, nullptr, document)
{
    // Called from this body and not from a base constructor, so that the virtual parseAttribute
    // below is reached and the members it writes already exist.
    parseAttributes();
}

SMILRegion::SMILRegion(const SMILRegion& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), SMILPlayer::Region(other), m_strLabel(other.m_strLabel)
{
    // The animated value restarts from the specified one, so an animation running on the original
    // does not leak into the clone.
    showBackground.m_oSpecified = showBackground.m_oAnimated = other.showBackground.m_oSpecified;
    showBackground.m_bSpecifiedInherit = showBackground.m_bAnimatedInherit = other.showBackground.m_bSpecifiedInherit;
    showBackground.markStale();
}

SMILRegion::~SMILRegion() = default;

XMLElement* SMILRegion::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SMILRegion(*this, parent, document);
}

void SMILRegion::noteLayoutChanged()
{
    // Outside the tree there is nobody to tell, and enterRenderingTree raises the flag anyway.
    if (!m_bInRenderingTree || !m_pDocument)
        return;
    if (SMILPlayer* player = SMILPlayer::of(m_pDocument->asContainer()))
        player->layoutChanged = true;
}

bool SMILRegion::parseAttribute(const XMLName& name, const char* value)
{
    const char* v = value ? value : "";
    if (name.ns == XMLNamespaces::SMIL && name.name == SMIL::REGIONNAME) {
        // An unchanged label counts as handled but causes no new layout.
        if (m_strLabel == v)
            return true;
        m_strLabel = v;
        noteLayoutChanged();
        return true;
    }
    if (name.ns == XMLNamespaces::SMIL && name.name == SMIL::SHOWBACKGROUND) {
        // "inherit" sets the flags; a keyword becomes the value; anything else changes nothing.
        showBackground.setSpecifiedValue(v);
        return true;
    }
    // The base class still handles the id; it is caught here so that a changed one also raises
    // layoutChanged. An unchanged id goes on to the parsers below.
    if (name.name == XML::ID && (name.ns == XMLNamespaces::XML || name.ns == m_oName.ns) && m_strId != v) {
        Element::parseAttribute(name, value);
        noteLayoutChanged();
        return true;
    }
    if (SMILPlayer::Region::parseAttribute(name, value))
        return true;
    return Element::parseAttribute(name, value);
}

AnimationTarget* SMILRegion::findTarget(const char* attributeName)
{
    if (attributeName && std::strcmp(attributeName, "showBackground") == 0)
        return &showBackground;
    if (AnimationTarget* t = SMILPlayer::Region::findTarget(attributeName))
        return t;
    return Element::findTarget(attributeName);
}

void SMILRegion::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    SMILPlayer::Region::enterRenderingTree(m_pParent, container, time);
    windowLayout = nullptr;
    // The nearest topLayout wins, however many regions lie between. Reaching the layout element
    // first means no window, so windowLayout stays null.
    for (XMLElement* e = m_pParent; e; e = e->parent()) {
        if (e->kind() == SMIL_LAYOUT)
            break;
        if (e->kind() == SMIL_TOP_LAYOUT) {
            windowLayout = static_cast<Element*>(e);
            break;
        }
    }
    isOpen = false;
    if (SMILPlayer* player = SMILPlayer::of(container))
        player->layoutChanged = true;
}

void SMILRegion::leaveRenderingTree(Container* container, const ClockValue& time)
{
    if (SMILPlayer* player = SMILPlayer::of(container)) {
        if (activeState != 1) {
            // endMedia removes entries of this very set: walk a copy.
            const std::vector<SMILPlayer::Region*> playing(mediaObjects.begin(), mediaObjects.end());
            for (SMILPlayer::Region* m : playing)
                player->endMedia(m);
            player->deactivate(this);
        }
        player->layoutChanged = true;
    }
    mediaObjects.clear();
    windowLayout = nullptr;
    isOpen = false;
    // The bases are left in the reverse of the order in which they were entered.
    SMILPlayer::Region::leaveRenderingTree(container, time);
    Element::leaveRenderingTree(container, time);
}

bool SMILRegion::showsBackground(const ClockValue& time)
{
    // Must come before m_oAnimated is read, or the answer could be for an earlier time.
    showBackground.bringUpToDate(time);
    if (showBackground.m_oAnimated == Always)
        return true;
    return showBackground.m_oAnimated == WhenActive && !mediaObjects.empty();
}

void SMILRegion::paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player)
{
    // One refusal anywhere up the chain stops the painting: an "always" region inside a
    // "whenActive" one with no media stays unpainted.
    for (SMILRegion* r = this; r; r = r->parentRegion) {
        if (!r->showsBackground(time))
            return;
    }
    SMILPlayer::Region::paint(ctx, time, ctm, player);
}

} // namespace svg
