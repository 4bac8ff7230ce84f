#include "device/svglib/dom/MultiScreen.h"

#include "device/resac/ResAc.h"
#include "device/resac/XMLInputResource.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XLINK.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace svg {

namespace {

const qovlog::LoggerPtr& multiScreenLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MULTISCREEN));
    return s_log;
}

const TraitAccess::TraitRecord gs_aMultiScreenTraits[2] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, TraitAccess::STRING | TraitAccess::ANIMATABLE},
    {-1, &TraitAccess::TraitRecord::QNULL, &TraitAccess::TraitRecord::QNULL, 0},
};

TraitAccess::TraitMap<MultiScreen>& multiScreenTraits()
{
    static TraitAccess::TraitMap<MultiScreen> s_map;
    static const bool s_filled = (s_map.fill(gs_aMultiScreenTraits), true);
    (void)s_filled;
    return s_map;
}

// The screens of a bag in document order.
template <class F> void forEachScreen(XMLElement* bag, F&& f)
{
    for (XMLNode* n = bag ? bag->firstChild() : nullptr; n; n = n->rawNextSibling())
        if (n->isElement() && static_cast<XMLElement*>(n)->kind() == SVG_SCREEN)
            if (!f(static_cast<Screen*>(static_cast<Element*>(static_cast<XMLElement*>(n)))))
                return;
}

void unite(ViewBoxSpec& acc, const ViewBoxSpec& box, bool& first)
{
    if (first) {
        acc = box;
        first = false;
        return;
    }
    float x1 = std::max(acc.x + acc.width, box.x + box.width);
    float y1 = std::max(acc.y + acc.height, box.y + box.height);
    acc.x = std::min(acc.x, box.x);
    acc.y = std::min(acc.y, box.y);
    acc.width = x1 - acc.x;
    acc.height = y1 - acc.y;
}

// The output number a players entry or id names for the player (0: none).
uint32_t outputOf(const std::string& name, const std::string& player)
{
    std::string p;
    uint32_t n = parseOutputName(name, p);
    return n && !player.empty() && p == player ? n : 0;
}

bool toOutput(const ViewBoxSpec& box, int32_t orientation, ContentOutput& out)
{
    if (box.none)
        return false;
    out.left = static_cast<int32_t>(std::lround(box.x));
    out.right = static_cast<int32_t>(std::lround(box.x + box.width));
    out.top = static_cast<int32_t>(std::lround(box.y));
    out.bottom = static_cast<int32_t>(std::lround(box.y + box.height));
    out.orientation = orientation;
    return out.left < out.right && out.top < out.bottom;
}

} // namespace

bool MultiScreen::ms_bMirroring = false;

MultiScreen::MultiScreen(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, XMLName(QOV::MULTISCREEN, XMLNamespaces::MORVANEL), attributes, SVG_MULTI_SCREEN, nullptr,
              document)
{
    parseAttributes();
}

MultiScreen::MultiScreen(const MultiScreen& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_eMultiOutput(other.m_eMultiOutput)
{
    m_oHRef.m_oSpecified = m_oHRef.m_oAnimated = other.m_oHRef.m_oSpecified;
    m_oHRef.m_bSpecifiedInherit = m_oHRef.m_bAnimatedInherit = other.m_oHRef.m_bSpecifiedInherit;
}

MultiScreen::~MultiScreen() = default;

XMLElement* MultiScreen::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new MultiScreen(*this, parent, document);
}

bool MultiScreen::parseAttribute(const XMLName& name, const char* value)
{
    const char* v = value ? value : "";
    if (name.name == XLINK::HREF && name.ns == XMLNamespaces::XLINK) {
        m_oHRef.m_oSpecified = v;
        if (!m_oHRef.m_bAnimatedInherit)
            m_oHRef.m_oAnimated = v;
        m_oHRef.markStale();
        return true;
    }
    if (name.ns == XMLNamespaces::MORVANEL && name.name == QOV::MULTIOUTPUT) {
        m_eMultiOutput = std::strcmp(v, "true") == 0       ? MultiOutputSimple
                         : std::strcmp(v, "advanced") == 0 ? MultiOutputAdvanced
                                                           : MultiOutputOff;
        return true;
    }
    return Element::parseAttribute(name, value);
}

AnimationTarget* MultiScreen::findTarget(const char* attributeName)
{
    if (attributeName && (std::strcmp(attributeName, "xlink:href") == 0 || std::strcmp(attributeName, "href") == 0))
        return &m_oHRef;
    return Element::findTarget(attributeName);
}

bool MultiScreen::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return multiScreenTraits().lookup(this, name, info) || Element::lookupTrait(name, info);
}

int32_t MultiScreen::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    if (animated)
        m_oHRef.bringUpToDate(time);
    value = animated ? m_oHRef.m_oAnimated : m_oHRef.m_oSpecified;
    return TRAIT_OK;
}

int32_t MultiScreen::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    m_oHRef.setSpecifiedValue(value ? value : "");
    return TRAIT_OK;
}

MultiOutputMode MultiScreen::multiOutputMode() const
{
    if (ms_bMirroring)
        return MultiOutputMirroring;
    switch (m_eMultiOutput) {
    case MultiOutputSimple:
        return MultiOutputGrid;
    case MultiOutputAdvanced:
        return MultiOutputCustom;
    default:
        return MultiOutputSingle;
    }
}

void MultiScreen::forget()
{
    m_strHRefSeen.clear();
    m_oConfigURI = URI();
    m_strConfigFragment.clear();
    m_pConfigResAc.reset();
    m_pConfigDoc.reset();
    m_bLoadFailureLogged = false;
}

void MultiScreen::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    forget();
    if (container && container->topLevel() && !container->topLevel()->multiScreenOwner())
        container->topLevel()->setMultiScreenOwner(container);
    if (XMLElement* p = parent(); p && p->kind() == SVG_SVG)
        static_cast<SVG*>(static_cast<Element*>(p))->checkMultiScreen();
}

void MultiScreen::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    forget();
    if (XMLElement* p = parent(); p && p->kind() == SVG_SVG) {
        auto* root = static_cast<SVG*>(static_cast<Element*>(p));
        if (root->m_pMultiScreen == this)
            root->m_pMultiScreen = nullptr;
    }
}

void MultiScreen::reload()
{
    std::string where = m_oConfigURI.toUserString();
    auto fail = [&](const std::string& why) {
        if (!m_bLoadFailureLogged)
            QOVLOG_WARN(multiScreenLogger(), "External multiscreen configuration '%s' not loaded: %s", where.c_str(),
                        why.c_str());
        m_bLoadFailureLogged = true;
    };
    bool fetched = false;
    try {
        fetched = m_pConfigResAc->get(ResAc::GET_DEFAULT) && !m_pConfigResAc->hasError();
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    if (!fetched) {
        fail("fetch failed");
        return;
    }
    std::exception_ptr failure;
    auto input = std::make_unique<XMLInputResource>(m_pConfigResAc, &failure);
    if (!input->init(std::string()))
        throw QOVError(static_cast<QOVError::Errors>(19), where);
    auto doc = std::make_unique<XMLDocument>();
    int line = -1, column = -1;
    unsigned elements = 0;
    bool ok = false;
    try {
        ok = doc->parse(std::move(input), line, column, elements, false) && doc->documentElement() && !failure;
    } catch (const std::exception& e) {
        ok = false;
    }
    if (!ok) {
        QOVLOG_WARN(multiScreenLogger(), "Parse error at line %d, column %d in '%s'", line, column, where.c_str());
        m_bLoadFailureLogged = true;
        return;
    }
    m_pConfigDoc = std::move(doc);
    m_bLoadFailureLogged = false;
}

XMLElement* MultiScreen::screenBag(Document* document, const ClockValue& time)
{
    m_oHRef.bringUpToDate(time);
    const std::string& text = m_oHRef.m_oAnimated;
    bool mustLoad = false;
    if (text != m_strHRefSeen) {
        m_strHRefSeen = text;
        URI uri = URI::fromString(text);
        m_strConfigFragment = uri.getFragment();
        uri.setFragment(std::string());
        if (!(uri == m_oConfigURI)) {
            m_oConfigURI = uri;
            m_pConfigResAc.reset();
            m_pConfigDoc.reset();
            m_bLoadFailureLogged = false;
            if (!m_oConfigURI.isEmpty() && document && document->resource()) {
                URI resolved = m_oConfigURI;
                resolved.resolve(getBaseURI());
                m_pConfigResAc = document->resource()->newChildNonRel(resolved, document->resource()->baseURI(), -1,
                                                                      ResourceOptions());
                QOVLOG_INFO(multiScreenLogger(), "New external multiscreen configuration URL: %s",
                            resolved.toUserString().c_str());
            }
            mustLoad = m_pConfigResAc != nullptr;
        }
    }
    if (!mustLoad && m_pConfigResAc) {
        try {
            mustLoad = m_pConfigResAc->hasChanged(ResAc::GET_DEFAULT, 0) || !m_pConfigDoc;
        } catch (const std::exception&) {
            mustLoad = false;
        }
    }
    if (mustLoad)
        reload();
    if (m_oConfigURI.isEmpty()) {
        if (m_strConfigFragment.empty())
            return this;
        return document ? document->getElementById(m_strConfigFragment) : nullptr;
    }
    if (!m_pConfigDoc)
        return nullptr;
    if (m_strConfigFragment.empty())
        return m_pConfigDoc->documentElement();
    return m_pConfigDoc->getElementById(m_strConfigFragment);
}

ViewBoxSpec MultiScreen::getViewboxById(Document* document, const ClockValue& time, const std::string& screenId,
                                        const std::string& serial)
{
    ViewBoxSpec none;
    XMLElement* bag = screenBag(document, time);
    if (!bag)
        return none;
    if (m_eMultiOutput != MultiOutputAdvanced) {
        Screen* match = nullptr;
        if (!screenId.empty())
            forEachScreen(bag, [&](Screen* s) {
                if (s->id() == screenId)
                    match = s;
                return match == nullptr;
            });
        if (!match && !serial.empty())
            forEachScreen(bag, [&](Screen* s) {
                const auto& p = s->players();
                if (std::find(p.begin(), p.end(), serial) != p.end())
                    match = s;
                return match == nullptr;
            });
        return match ? match->viewBoxAt(time) : none;
    }
    ViewBoxSpec result;
    bool first = true, anyNone = false;
    for (const std::string* who : {&screenId, &serial}) {
        if (who->empty())
            continue;
        forEachScreen(bag, [&](Screen* s) {
            for (const std::string& entry : s->players()) {
                if (outputOf(entry, *who)) {
                    ViewBoxSpec box = s->viewBoxAt(time);
                    if (box.none)
                        anyNone = true;
                    else
                        unite(result, box, first);
                    break;
                }
            }
            return true;
        });
    }
    if (first || anyNone)
        return none;
    result.none = false;
    return result;
}

bool MultiScreen::getMultiOutputConfig(Document* document, const ClockValue& time, const std::string& screenId,
                                       const std::string& serial, std::map<uint32_t, ContentOutput>& outputs)
{
    outputs.clear();
    if (m_eMultiOutput == MultiOutputOff)
        return false;
    XMLElement* bag = screenBag(document, time);
    if (!bag)
        return false;
    if (m_eMultiOutput == MultiOutputSimple) {
        forEachScreen(bag, [&](Screen* s) {
            std::string player;
            uint32_t n = parseOutputName(s->id(), player);
            ContentOutput out;
            if (n && player.empty() && s->id().find('.') == std::string::npos &&
                toOutput(s->viewBoxAt(time), s->orientation(), out))
                outputs.emplace(n, out);
            return true;
        });
        return !outputs.empty();
    }
    ViewBoxSpec all;
    bool first = true;
    forEachScreen(bag, [&](Screen* s) {
        uint32_t n = outputOf(s->id(), screenId);
        if (!n)
            for (const std::string& entry : s->players())
                if ((n = outputOf(entry, serial)) != 0)
                    break;
        if (!n)
            return true;
        ViewBoxSpec box = s->viewBoxAt(time);
        ContentOutput out;
        if (toOutput(box, s->orientation(), out)) {
            outputs.emplace(n, out);
            unite(all, box, first);
        }
        return true;
    });
    if (!first) {
        int32_t dx = static_cast<int32_t>(std::lround(all.x)), dy = static_cast<int32_t>(std::lround(all.y));
        for (auto& [n, o] : outputs) {
            o.left -= dx;
            o.right -= dx;
            o.top -= dy;
            o.bottom -= dy;
        }
    }
    return !outputs.empty();
}

void MultiScreen::getScreenIdMap(Document* document, const ClockValue& time, std::map<std::string, Screen*>& out)
{
    forEachScreen(screenBag(document, time), [&](Screen* s) {
        if (!s->id().empty())
            out[s->id()] = s;
        return true;
    });
}

} // namespace svg
