#include "device/svglib/graphics/IFrame.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/Triggers.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/graphics/ForeignObject.h"
#include "device/svglib/graphics/internal/PageGeometry.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/XMLNamespaces.h"

#include <cmath>
#include <cstring>

namespace svg {

namespace {

using pagegeometry::ceilInt;
using pagegeometry::finishPage;

// Input the document routes to an iframe or a foreignObject; only iframes pass it on.
bool forwardToFrame(Element* frame, Event* event, Container*)
{
    if (auto* f = dynamic_cast<IFrame*>(frame)) {
        switch (event->type()) {
        case Event::TOUCH:
            f->dispatchTouchFrameEvent(event);
            break;
        case Event::KEYDOWN: case Event::KEYUP:
            f->dispatchKeyboardEvent(event);
            break;
        case Event::TEXTINPUT:
            f->dispatchTextEvent(event);
            break;
        case Event::DOMFOCUSIN: case Event::DOMFOCUSOUT:
            f->dispatchFocusEvent(event);
            break;
        case Event::CLICK: case Event::MOUSEDOWN: case Event::MOUSEUP: case Event::MOUSEOVER: case Event::MOUSEMOVE:
        case Event::MOUSEOUT: case Event::MOUSEWHEEL:
            f->dispatchPointerEvent(event);
            break;
        default:
            break;
        }
        return true;
    }
    return dynamic_cast<ForeignObject*>(frame) != nullptr;
}

[[maybe_unused]] const bool gs_bFrameInputHooked = (Container::ms_pfnForwardToFrame = &forwardToFrame, true);

void setString(String& s, const char* value)
{
    s.setDefault(std::string(value));
}

} // namespace

IFrame::IFrame(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : PageElement(parent, XMLName(SVG::IFRAME, XMLNamespaces::SVG), attributes, SVG_IFRAME, document)
{
    parseAttributes();
}

IFrame::IFrame(const IFrame& other, XMLElement* parent, XMLDocument* document)
    : PageElement(other, parent, document), m_oSrc(other.m_oSrc, nullptr), m_oSrcdoc(other.m_oSrcdoc, nullptr),
      m_oFrameWidth(other.m_oFrameWidth, nullptr), m_oFrameHeight(other.m_oFrameHeight, nullptr),
      m_oScrollX(other.m_oScrollX), m_oScrollY(other.m_oScrollY), m_oDeviceWidth(other.m_oDeviceWidth),
      m_oDeviceHeight(other.m_oDeviceHeight), m_eScrollbar(other.m_eScrollbar), m_strUserAgent(other.m_strUserAgent),
      m_strCustomHeaders(other.m_strCustomHeaders), m_strRecipes(other.m_strRecipes)
{
    for (PropertyBase* p : {static_cast<PropertyBase*>(&m_oSrc), static_cast<PropertyBase*>(&m_oSrcdoc),
                            static_cast<PropertyBase*>(&m_oFrameWidth), static_cast<PropertyBase*>(&m_oFrameHeight)})
        p->markStale();
}

XMLElement* IFrame::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new IFrame(*this, parent, document);
}

bool IFrame::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        const Quark& n = name.name;
        if (n == SVG::SRC) {
            setString(m_oSrc, value);
            return true;
        }
        if (n == SVG::SRCDOC) {
            setString(m_oSrcdoc, value);
            return true;
        }
        if (n == SVG::FRAMEWIDTH || n == SVG::FRAMEHEIGHT) {
            AutoNumber& a = n == SVG::FRAMEWIDTH ? m_oFrameWidth : m_oFrameHeight;
            if (!a.setSpecifiedValue(value))
                a.setDefault(AutoNumberSpec());
            return true;
        }
        ShapeNumber* number = n == SVG::SCROLLX ? &m_oScrollX
                              : n == SVG::SCROLLY ? &m_oScrollY
                              : n == SVG::DEVICEWIDTH ? &m_oDeviceWidth
                              : n == SVG::DEVICEHEIGHT ? &m_oDeviceHeight
                                                       : nullptr;
        if (number) {
            number->parse(value, false, 0);
            return true;
        }
    } else if (name.ns == XMLNamespaces::MORVANEL) {
        const Quark& n = name.name;
        if (n == QOV::USERAGENT) {
            m_strUserAgent = value;
            return true;
        }
        if (n == QOV::CUSTOMHEADERS) {
            m_strCustomHeaders = value;
            return true;
        }
        if (n == QOV::SCROLLBAR) {
            m_eScrollbar = std::strcmp(value, "hidden") == 0     ? WebView::ScrollbarHidden
                           : std::strcmp(value, "disabled") == 0 ? WebView::ScrollbarDisabled
                                                                 : WebView::ScrollbarShown;
            return true;
        }
        if (n == QOV::RECIPES_HREF) {
            m_strRecipes = value;
            return true;
        }
    }
    return PageElement::parseAttribute(name, value);
}

AnimationTarget* IFrame::findTarget(const char* attributeName)
{
    struct Named {
        const char* name;
        PropertyBase* target;
    };
    const Named targets[] = {{"src", &m_oSrc},
                             {"srcdoc", &m_oSrcdoc},
                             {"frameWidth", &m_oFrameWidth},
                             {"frameHeight", &m_oFrameHeight},
                             {"scrollX", &m_oScrollX},
                             {"scrollY", &m_oScrollY},
                             {"deviceWidth", &m_oDeviceWidth},
                             {"deviceHeight", &m_oDeviceHeight}};
    for (const Named& t : targets)
        if (std::strcmp(attributeName, t.name) == 0)
            return t.target;
    return PageElement::findTarget(attributeName);
}

bool IFrame::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapIFrameTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

bool IFrame::calc(const Matrix& m, const ClockValue& time, Viewport& out, Matrix& page)
{
    const float x = number(X, time), y = number(Y, time);
    const double w = std::max(0.0f, number(Width, time)), h = std::max(0.0f, number(Height, time));
    m_oFrameWidth.bringUpToDate(time);
    m_oFrameHeight.bringUpToDate(time);
    const AutoNumberSpec& fwSpec = m_oFrameWidth.m_oAnimated;
    const AutoNumberSpec& fhSpec = m_oFrameHeight.m_oAnimated;
    double fw = fwSpec.isNumber ? fwSpec.value : w;
    if (fw < 0)
        fw = 960;
    double fh;
    if (fhSpec.isNumber)
        fh = fhSpec.value > 0 ? fhSpec.value : 960;
    else if (w > 0)
        fh = fw * h / w > 0 ? fw * h / w : 960;
    else
        fh = 960;
    out.frameWidth = ceilInt(fw);
    out.frameHeight = ceilInt(fh);
    out.scrollX = pagegeometry::roundInt(m_oScrollX.at(time));
    out.scrollY = pagegeometry::roundInt(m_oScrollY.at(time));
    out.screenWidth = ceilInt(m_oDeviceWidth.at(time));
    out.screenHeight = ceilInt(m_oDeviceHeight.at(time));
    const float sx = static_cast<float>(w / fw), sy = static_cast<float>(h / fh);
    page = m * Matrix(sx, 0, 0, sy, x, y);
    const Matrix& s = frame().staticCtmCache;
    const double scale = std::max(std::hypot(s.a, s.b) * w / fw, std::hypot(s.c, s.d) * h / fh);
    return finishPage(out, scale, page);
}

bool IFrame::opaqueUnder(const Matrix& m) const
{
    return contentReady() && ((m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0));
}

bool IFrame::hasContent(const ClockValue& time)
{
    // Without content there is nothing to show, and no page is kept for it.
    m_oSrc.bringUpToDate(time);
    m_oSrcdoc.bringUpToDate(time);
    return !m_oSrc.m_oAnimated.empty() || !m_oSrcdoc.m_oAnimated.empty();
}

void IFrame::forgetContent()
{
    m_strLoadedSrc.clear();
    m_strLoadedSrcdoc.clear();
}

std::string IFrame::headerText(Document* document) const
{
    std::string text = m_strCustomHeaders;
    ResourceFactory* factory =
        document && document->resource() ? document->resource()->factory() : nullptr;
    auto add = [&text](const char* name, const std::string& value) {
        if (value.empty())
            return;
        if (!text.empty())
            text += "\r\n";
        text += name;
        text += value;
    };
    if (factory) {
        add("X-morvanel-serial: ", factory->serialNumber());
        add("X-telvora-version: ", factory->version());
    }
    return text;
}

void IFrame::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Viewport v;
    if (!beginFullPass(time, document, v))
        return;

    if (!hasContent(time)) {
        hide();
        clearWebView();
        return;
    }
    const std::string& src = m_oSrc.m_oAnimated;
    const std::string& srcdoc = m_oSrcdoc.m_oAnimated;
    bool contentChanged = false;
    if (src != m_strLoadedSrc || srcdoc != m_strLoadedSrcdoc) {
        m_strLoadedSrc = src;
        m_strLoadedSrcdoc = srcdoc;
        contentChanged = true;
        if (frame().wasVisible)
            frame().geometryChanged = true;
    }

    bool fresh = false;
    if (!ensureView(document, m_strRecipes, false, fresh)) {
        hide();
        return;
    }
    // A view made after the content was taken (its engine was missing then) still needs it.
    contentChanged |= fresh;
    sendViewport(v);

    const URI target = m_strLoadedSrc.empty() ? URI() : URI::fromString(m_strLoadedSrc);
    // Text that is no URI loads nothing (resolved, it would name the document itself).
    if (contentChanged && (m_strLoadedSrc.empty() || !target.toString().empty())) {
        const URI base = getBaseURI();
        URI resolved = target;
        resolved.resolve(base);
        // Inline markup is the document's own content.
        XMLDocument* own = XMLElement::document();
        sendOpenOptions(m_eScrollbar, m_strUserAgent, headerText(document),
                        !m_strLoadedSrc.empty() ? resolved : own ? own->uri() : URI());
        beginLoad(document, !m_strLoadedSrc.empty() ? "src " + resolved.toString() : "srcdoc " + m_strLoadedSrcdoc);
        if (!m_strLoadedSrc.empty())
            m_pView->setURI(resolved, time);
        else
            m_pView->setHTML(m_strLoadedSrcdoc, base, time);
    }
    poll(document);
    frame().geometryChanged = true; // the page may change by itself: repainted every frame
}

void IFrame::applyAnimationAfterLight(const ClockValue& time, Document* document)
{
    baseAnimationPass(time, document, true);
    lightPass(time, document, m_strRecipes, false);
}

bool IFrame::toPage(float x, float y, float& px, float& py) const
{
    bool invertible = false;
    Matrix inverse = m_oPageTransform.inv(&invertible);
    if (!invertible)
        return false;
    inverse.apply(x, y, &px, &py);
    return true;
}

void IFrame::dispatchPointerEvent(Event* event)
{
    if (!m_pView)
        return;
    auto* mouse = static_cast<MouseEvent*>(event);
    float fx = 0, fy = 0;
    if (event->type() != Event::MOUSEOUT &&
        !toPage(static_cast<float>(mouse->screenX), static_cast<float>(mouse->screenY), fx, fy))
        return;
    const int32_t x = PaintCtx::roundNearest(fx), y = PaintCtx::roundNearest(fy);
    const auto button = static_cast<EventTrigger::Button>(mouse->button);
    switch (event->type()) {
    case Event::CLICK:
        m_pView->mouseClick(x, y, button, mouse->keyState);
        break;
    case Event::MOUSEDOWN:
        m_pView->mouseDown(x, y, button, mouse->keyState);
        break;
    case Event::MOUSEUP:
        m_pView->mouseUp(x, y, button, mouse->keyState);
        break;
    case Event::MOUSEMOVE:
        m_pView->mouseMove(x, y, mouse->keyState);
        break;
    case Event::MOUSEOUT:
        m_pView->mouseOut();
        break;
    case Event::MOUSEWHEEL: {
        auto* wheel = static_cast<WheelEvent*>(event);
        m_pView->mouseWheel(x, y, wheel->delta, wheel->deltah, wheel->keyState);
        break;
    }
    default:
        break;
    }
}

void IFrame::dispatchTouchFrameEvent(Event* event)
{
    if (!m_pView)
        return;
    auto* touch = static_cast<TouchFrameEvent*>(event);
    std::vector<WebView::TouchSlot> slots;
    slots.reserve(touch->slots.size());
    for (const TouchFrameEvent::Slot& s : touch->slots) {
        WebView::TouchSlot out{s.state, s.id, 0, 0};
        if (!toPage(static_cast<float>(s.x), static_cast<float>(s.y), out.x, out.y))
            return;
        slots.push_back(out);
    }
    m_pView->touchFrame(slots, touch->keyState);
}

void IFrame::dispatchKeyboardEvent(Event* event)
{
    if (!m_pView)
        return;
    auto* key = static_cast<KeyboardEvent*>(event);
    if (event->type() == Event::KEYDOWN)
        m_pView->keyDown(key->keyIdentifier, key->keyCode, key->keyState);
    else if (event->type() == Event::KEYUP)
        m_pView->keyUp(key->keyIdentifier, key->keyCode, key->keyState);
}

void IFrame::dispatchTextEvent(Event* event)
{
    if (!m_pView || event->type() != Event::TEXTINPUT)
        return;
    auto* text = static_cast<TextEvent*>(event);
    m_pView->keyPress(text->text, text->keyState);
}

void IFrame::dispatchFocusEvent(Event* event)
{
    if (!m_pView)
        return;
    if (event->type() == Event::DOMFOCUSIN) {
        m_pView->focusIn();
    } else if (event->type() == Event::DOMFOCUSOUT) {
        m_pView->focusOut();
        // A keyboard the page asked for goes away with the focus.
        if (m_eTextInputMode != TextInputNone) {
            m_eTextInputMode = TextInputNone;
            m_pView->resetTextInputMode();
            Container* c = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
            requestKeyboard(c ? c->topLevel() : nullptr);
        }
    }
}

} // namespace svg
