/*
 * Sends a target, a command and numbered parameter texts to the container as one auxiliary
 * command, at a begin and again when one of the texts changes during the active interval. The
 * texts are animatable String values, reached by attribute name through findTarget and by trait id
 * through valueOf. Begins and the pass after animation both end in check, which compares the
 * current texts with the copies last recorded and decides whether to send. The container is
 * remembered between entering and leaving the rendering tree; outside it the pass after animation
 * sends nothing.
 */
#include "device/svglib/smil/AuxCmd.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

void (*AuxCmd::ms_pfnAddToPlayer)(Container*, AuxCmd*) = nullptr;
void (*AuxCmd::ms_pfnRemoveFromPlayer)(Container*, AuxCmd*) = nullptr;

namespace {

constexpr uint32_t kStringTraitFlags = 0x10002;

bool isResolved(const ClockValue& v)
{
    return v.kind == ClockValue::Resolved;
}

} // namespace

AuxCmd::AuxCmd(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(Quark("auxCmd"), XMLNamespaces::SVG), attributes, SVG_AUXCMD, nullptr, document),
      SMILTiming(this, SemanticsNone)
{
    // The timing half is constructed after Element, so the pointer to it is set here, before any
    // attribute is parsed.
    m_pTiming = this;
    parseAttributes();
}

AuxCmd::AuxCmd(const AuxCmd& s, XMLElement* parent, XMLDocument* document)
    : Element(s, nullptr, parent, document), SMILTiming(this, s), m_oTarget(s.m_oTarget, nullptr),
      m_oCommand(s.m_oCommand, nullptr)
{
    m_pTiming = this;
    // Parameters are copied through setText, so the clone starts from the specified texts and not
    // from a value animated in the original. The record of sent texts is not copied either: the
    // clone has sent nothing yet.
    for (int i = 0; i < kParameterCount; ++i)
        if (!s.m_aParams[i].m_oSpecified.empty())
            setText(m_aParams[i], s.m_aParams[i].m_oSpecified.c_str());
}

// Maps "param1" to "param9" onto 0 to 8, and anything else to -1. "param" alone is too short,
// "param0" fails the final test, and "param10" is refused when n reaches 10.
int AuxCmd::parameterIndex(const char* name)
{
    if (!name || strlen(name) <= 5 || strncmp(name, "param", 5) != 0)
        return -1;
    int n = 0;
    for (const char* p = name + 5; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        // Stopping at the first value above 9 also keeps a long run of digits from overflowing n.
        if (n > 9)
            return -1;
    }
    return n >= 1 ? n - 1 : -1;
}

void AuxCmd::setText(String& value, const char* text)
{
    // Stored as given: no keyword, so "inherit" is a text like any other.
    value.m_oSpecified = text ? text : "";
    value.m_bSpecifiedInherit = value.m_bAnimatedInherit = false;
    value.markStale();
    // The animated text is set at once, because a reader without a resolved time takes m_oAnimated
    // as it stands and would otherwise see the old text.
    value.m_oAnimated = value.m_oSpecified;
    value.resolve(ClockValue(ClockValue::Indefinite, ticks(0)));
}

// Parameter ids are the array indexes themselves, matching the id lookupTrait hands out; null
// means the trait is not supported.
String* AuxCmd::valueOf(int32_t id)
{
    if (id >= 0 && id < kParameterCount)
        return &m_aParams[id];
    if (id == TraitTarget)
        return &m_oTarget;
    if (id == TraitCommand)
        return &m_oCommand;
    return nullptr;
}

bool AuxCmd::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::SMIL) {
        const char* local = name.name.c_str() ? name.name.c_str() : "";
        String* target = nullptr;
        if (name.name == SVG::TARGET)
            target = &m_oTarget;
        else if (name.name == SVG::COMMAND)
            target = &m_oCommand;
        else if (const int i = parameterIndex(local); i >= 0)
            target = &m_aParams[i];
        if (target) {
            setText(*target, value);
            return true;
        }
    }
    // What is not one of the command's texts is offered to the timing attributes first, then to
    // the general element ones.
    return SMILTiming::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
}

XMLElement* AuxCmd::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new AuxCmd(*this, parent, document);
}

// Gives an animation the String it should write to. The names match those of parseAttribute, but
// no namespace is checked here.
AnimationTarget* AuxCmd::findTarget(const char* attributeName)
{
    const char* n = attributeName ? attributeName : "";
    if (strcmp(n, "target") == 0)
        return &m_oTarget;
    if (strcmp(n, "command") == 0)
        return &m_oCommand;
    if (const int i = parameterIndex(n); i >= 0)
        return &m_aParams[i];
    return Element::findTarget(attributeName);
}

void AuxCmd::trace(JSTracer* tracer)
{
    Element::trace(tracer);
    SMILTiming::trace(tracer);
}

void AuxCmd::applyAnimationAfter(const ClockValue& time, Document*)
{
    // Not forced: after a frame's animation a command goes out only if a text changed while the
    // element is active.
    check(time, m_pContainer, false);
}

void AuxCmd::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // Kept because applyAnimationAfter is not given a container to send to.
    m_pContainer = container;
    SMILTiming::enterRenderingTree(container, time);
    // Only a SMIL player container is told about the element, and only if the hook is installed.
    // Leaving the tree uses the same conditions for the removal.
    if (container && container->type() == Container::TYPE_SMIL && ms_pfnAddToPlayer)
        ms_pfnAddToPlayer(container, this);
}

void AuxCmd::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    SMILTiming::leaveRenderingTree(container, time);
    if (container && container->type() == Container::TYPE_SMIL && ms_pfnRemoveFromPlayer)
        ms_pfnRemoveFromPlayer(container, this);
    // Cleared last; from here on check returns without sending when called with m_pContainer.
    m_pContainer = nullptr;
}

bool AuxCmd::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (const int i = parameterIndex(name.name.c_str()); i >= 0) {
            // One proxy serves all elements and parameters, since the object pointer and the index
            // in `info` say which text is meant.
            static const TraitAccess::BoundProxy<AuxCmd> s_proxy;
            info.object = static_cast<void*>(this);
            info.proxy = &s_proxy;
            info.id = i;
            info.flags = kStringTraitFlags;
            return true;
        }
    }
    if (TraitTables::ms_mapAuxCmdTraits.lookup(this, name, info))
        return true;
    return SMILTiming::lookupTrait(name, info) || Element::lookupTrait(name, info);
}

void AuxCmd::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    SMILTiming::notifyBegin(time, container, alreadyOver);
    if (alreadyOver)
        return;
    // Forced, so a restart sends the command again even if no text has changed since the last
    // time. A begin that is already over sends nothing.
    check(time, container, true);
}

int32_t AuxCmd::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value)
{
    String* v = valueOf(id);
    if (!v)
        return NOT_SUPPORTED_ERR;
    if (!animated) {
        value = v->m_oSpecified;
        return TRAIT_OK;
    }
    // Without a resolved time there is no moment to animate to, so the last computed text is
    // returned.
    if (isResolved(time))
        v->bringUpToDate(time);
    value = v->m_oAnimated;
    return TRAIT_OK;
}

int32_t AuxCmd::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    String* v = valueOf(id);
    if (!v)
        return NOT_SUPPORTED_ERR;
    setText(*v, value);
    return TRAIT_OK;
}

void AuxCmd::check(const ClockValue& time, Container* container, bool force)
{
    const bool resolvedTime = isResolved(time);
    bool changed = false;
    auto update = [&](String& v, std::string& sent) {
        if (resolvedTime)
            v.bringUpToDate(time);
        if (v.m_oAnimated != sent) {
            // Recorded before it is decided whether to send. A change seen while the element is
            // inactive is therefore used up and not sent later by itself; the next begin sends the
            // current texts anyway.
            sent = v.m_oAnimated;
            changed = true;
        }
    };
    update(m_oTarget, m_strSentTarget);
    update(m_oCommand, m_strSentCommand);
    for (size_t i = 0; i < m_aParams.size(); ++i) {
        String& v = m_aParams[i];
        if (resolvedTime)
            v.bringUpToDate(time);
        if (i < m_vSentParameters.size()) {
            if (m_vSentParameters[i] != v.m_oAnimated) {
                m_vSentParameters[i] = v.m_oAnimated;
                changed = true;
            }
        } else {
            // The first pass only fills the list: a parameter seen for the first time does not
            // count as a change.
            m_vSentParameters.push_back(v.m_oAnimated);
        }
    }
    bool active = false;
    if (changed) {
        const ClockValue& b = runView().m_intervalBegin;
        const ClockValue& e = runView().m_activeEnd;
        if (b.kind != ClockValue::Media && e.kind != ClockValue::Media) {
            // The interval includes its begin and excludes its end: with begin 100 and end 200,
            // ticks 100 and 199 are active and 200 is not. An end that is not resolved leaves the
            // interval open.
            if (resolvedTime)
                active = isResolved(b) && !(time.ticks < b.ticks) && (!isResolved(e) || time.ticks < e.ticks);
            else if (time.kind == ClockValue::Indefinite)
                active = isResolved(b) && e.kind == ClockValue::Unresolved;
        }
    }
    // Force replaces the change and interval tests but not the rest: a command without a target, a
    // command text or a container is never sent.
    if (!(force || (changed && active)) || m_strSentTarget.empty() || m_strSentCommand.empty() || !container)
        return;
    container->addAuxCommand(time, m_strSentTarget, m_strSentCommand, m_vSentParameters);
}

} // namespace svg
