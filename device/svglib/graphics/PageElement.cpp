#include "device/svglib/graphics/PageElement.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/Triggers.h"
#include "device/svglib/graphics/internal/PageGeometry.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/web/WebKit.h"
#include "utils/XMLNamespaces.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace svg {

namespace {

TopLevel* rootOf(Document* document)
{
    return document ? document->topLevel() : nullptr;
}

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PageElement::PageElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                         XMLDocument* document)
    : Locatable(parent, name, attributes, kind, document)
{
}

PageElement::PageElement(const PageElement& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), m_oRect(other.m_oRect), m_bAPIAccess(other.m_bAPIAccess),
      m_bSecureContext(other.m_bSecureContext)
{
}

PageElement::~PageElement()
{
    m_pView.reset();
}

bool PageElement::parseAttribute(const XMLName& name, const char* value)
{
    if (m_oRect.parse(name, value, XMLNamespaces::SVG))
        return true;
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::ALLOW) {
        m_bAPIAccess = std::strcmp(value, "qov-api") == 0;
        return Locatable::parseAttribute(name, value);
    }
    if (name.ns == XMLNamespaces::MORVANEL && name.name == QOV::SECURECONTEXT) {
        m_bSecureContext = std::strcmp(value, "on") == 0;
        return true;
    }
    return Locatable::parseAttribute(name, value);
}

AnimationTarget* PageElement::findTarget(const char* attributeName)
{
    if (AnimationTarget* t = m_oRect.find(attributeName))
        return t;
    return Locatable::findTarget(attributeName);
}

int32_t PageElement::getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out)
{
    return m_oRect.get(id, animated, time, out);
}

int32_t PageElement::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id < X || id > Height)
        return 9;
    m_oRect[id].set(value);
    if (id >= Width && m_oRect[id].m_oSpecified < 0)
        m_oRect[id].set(0);
    return 0;
}

bool PageElement::continuousChange() const
{
    return m_oRect.continuous() || Locatable::continuousChange();
}

void PageElement::enterRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::enterRenderingTree(container, time);
    // Nothing is ready until the page shows its first frame.
    setContentReady(false);
    // The engine (and its browser) starts with the document that holds a page, not at the
    // page's first frame: a page that begins later finds its browser up.
    auto* own = dynamic_cast<Document*>(XMLElement::document());
    TopLevel* root = rootOf(own);
    if (root && !previewedAway(own))
        WebKit::getWebKit(own->resource() ? own->resource()->factory() : nullptr, root->htmlEngine());
}

void PageElement::leaveRenderingTree(Container* container, const ClockValue& time)
{
    // Gone with its document (closed to open its new version, say): the picture on screen is
    // left for the page of the next one.
    TopLevel* root = container ? container->topLevel() : nullptr;
    if (root && !m_strStillKey.empty() && frame().visible) {
        std::shared_ptr<WebView> shown = m_pView && m_bViewPainted ? m_pView->still() : nullptr;
        root->pageStills().put(m_strStillKey, shown ? shown : m_pStill);
    }
    clearWebView();
    Locatable::leaveRenderingTree(container, time);
}

void PageElement::clearWebView()
{
    if (m_pView) {
        m_pView.reset();
        forgetContent();
    }
    m_pStill.reset();
    m_strStillKey.clear();
    m_bViewPainted = false;
    m_oSent = Viewport();
    m_oPageTransform = Matrix();
    setContentReady(true);
}

void PageElement::clearAllCache(PaintCtx* ctx)
{
    if (m_pView)
        m_pView->clearAllCache(ctx);
    if (m_pStill)
        m_pStill->clearAllCache(ctx);
}

void PageElement::baseAnimationPass(const ClockValue& time, Document* document, bool light)
{
    const bool ready = contentReady();
    setContentReady(true);
    if (light)
        Locatable::applyAnimationAfterLight(time, document);
    else
        Locatable::applyAnimationAfter(time, document);
    setContentReady(ready);
}

bool PageElement::previewedAway(Document* document)
{
    TopLevel* root = rootOf(document);
    return root && root->previewMode() > 2;
}

URI::Origin PageElement::grantOrigin(const URI& page)
{
    const URI::Origin& o = page.getOrigin();
    if (o.getScheme().empty() || (o.getHostName().empty() && o.getScheme() != "file"))
        return URI::Origin();
    return o;
}

bool PageElement::ensureView(Document* document, const std::string& recipes, bool transparent, bool& fresh)
{
    fresh = false;
    if (m_pView)
        return true;
    TopLevel* root = rootOf(document);
    if (!root)
        return false;
    ResourceFactory* factory = document->resource() ? document->resource()->factory() : nullptr;
    WebKit* engine = WebKit::getWebKit(factory, root->htmlEngine());
    if (!engine)
        return false;
    URI recipesURI;
    if (!recipes.empty()) {
        recipesURI = URI::fromString(recipes);
        if (recipesURI.getScheme().empty() && recipesURI.getPath().hasSegments())
            recipesURI.resolve(document->uri());
    }
    m_pView = engine->createWebView(document, recipesURI, root->htmlSurfaceSharing());
    if (!m_pView)
        return false;
    m_pView->setAlpha(transparent);
    m_oSent = Viewport();
    m_bViewPainted = false;
    m_iViewMadeNs = steadyNs();
    fresh = true;
    return true;
}

bool PageElement::sendViewport(const Viewport& v)
{
    if (v == m_oSent)
        return false;
    m_pView->setViewport(v.deviceWidth, v.deviceHeight, v.frameWidth, v.frameHeight, v.scale, v.scrollX, v.scrollY,
                         v.screenWidth, v.screenHeight);
    m_oSent = v;
    if (frame().wasVisible) {
        frame().geometryChanged = true;
        setContentReady(false);
    }
    return true;
}

void PageElement::poll(Document* document)
{
    TextInputMode mode = TextInputNone;
    const int32_t status = m_pView->pollStatus(mode);
    if (mode != m_eTextInputMode) {
        m_eTextInputMode = mode;
        requestKeyboard(rootOf(document));
    }
    if (status != WebView::StatusNothing) {
        m_bViewPainted = true;
        m_pStill.reset();
    }
    if (status == WebView::StatusFirstFrame) {
        setContentReady(true);
        // How long a view takes to show its page: what making pages ahead of their begin covers.
        if (m_iViewMadeNs >= 0)
            QOVLOG_DEBUG(gs_pWebKitLogger, "Page's first frame %lld ms after its view was made",
                         static_cast<long long>((steadyNs() - m_iViewMadeNs) / 1000000));
        m_iViewMadeNs = -1;
    }
}

void PageElement::beginLoad(Document* document, const std::string& key)
{
    // A view that painted shows its last frame until the new page's first (the engines keep
    // it); one that never did shows what a closed document's element left of the same page.
    TopLevel* root = rootOf(document);
    if (!m_bViewPainted && !m_pStill && !key.empty() && root)
        m_pStill = root->pageStills().take(key, m_oSent.deviceWidth, m_oSent.deviceHeight);
    m_strStillKey = key;
    setContentReady(false);
}

bool PageElement::beginFullPass(const ClockValue& time, Document* document, Viewport& v)
{
    baseAnimationPass(time, document, false);
    Matrix page;
    if (previewedAway(document) || !frame().visible || !calc(frame().ctmCache, time, v, page)) {
        hide();
        clearWebView();
        return false;
    }
    m_oPageTransform = page;
    return true;
}

void PageElement::sendOpenOptions(WebView::Scrollbar scrollbar, const std::string& userAgent,
                                  const std::string& headers, const URI& content)
{
    const URI::Origin origin = grantOrigin(content);
    const bool grant = m_bAPIAccess && !origin.getScheme().empty();
    m_pView->setOpenOptions(scrollbar, userAgent, headers, grant, m_bSecureContext, grant ? origin : URI::Origin());
}

void PageElement::requestKeyboard(TopLevel* root)
{
    if (root && root->topContainer())
        root->topContainer()->scheduleAtWallClock(root->wallClock(),
                                                  new VirtualKeyboardRequestTrigger(m_eTextInputMode, this));
}

void PageElement::lightPass(const ClockValue& time, Document* document, const std::string& recipes, bool transparent)
{
    Viewport v;
    Matrix page;
    if (previewedAway(document) || !frame().visible || !calc(frame().ctmCache, time, v, page) || !hasContent(time)) {
        hide();
        clearWebView();
    } else {
        m_oPageTransform = page;
        bool fresh = false;
        if (!ensureView(document, recipes, transparent, fresh)) {
            hide();
        } else {
            if (fresh) {
                // Viewport and content go with the next full pass, which this forces.
                forgetContent();
                frame().paintChanged = true;
            }
            poll(document);
        }
    }
    if (!frame().filterHidden)
        frame().painted = frame().visible;
}

void PageElement::paintWithOpacity(PaintCtx* ctx, Document*, const ClockValue& time, float opacityArg)
{
    cacheTransform(time);
    // Until the view paints, the last picture of the page (beginLoad).
    WebView* shown = m_pStill ? m_pStill.get() : m_pView.get();
    if (!frame().visible || !m_pView || !shown)
        return;
    float level = 1;
    for (const XMLNode* n = this; n; n = n->parent()) {
        auto* e = dynamic_cast<const Element*>(n);
        if (e && e->properties())
            level *= Properties::getNumber(e->properties(), PROP_AUDIO_LEVEL, time);
    }
    shown->render(ctx, m_oPageTransform, opacityArg, frame().clipRegions, level);
}

bool PageElement::drawsFast(const ClockValue&)
{
    if (frame().filterEngine)
        return false;
    return frame().ctmCache.b == 0 && frame().ctmCache.c == 0 && frame().ctmCache.a == frame().ctmCache.d;
}

bool PageElement::getBoundingBox(const Matrix& m, bool, float& x0, float& y0, float& x1, float& y1, Document*,
                                 const ClockValue& time)
{
    Viewport v;
    Matrix page;
    if (!calc(m, time, v, page)) {
        x0 = x1 = page.e;
        y0 = y1 = page.f;
    } else if (page.a == 1 && page.b == 0 && page.c == 0 && page.d == 1) {
        x0 = static_cast<float>(PaintCtx::roundNearest(page.e));
        y0 = static_cast<float>(PaintCtx::roundNearest(page.f));
        x1 = x0 + static_cast<float>(v.deviceWidth);
        y1 = y0 + static_cast<float>(v.deviceHeight);
    } else {
        page.boundingBoxOfRect(0, 0, static_cast<float>(v.deviceWidth), static_cast<float>(v.deviceHeight), &x0, &y0,
                               &x1, &y1);
    }
    return true;
}

void PageElement::deviceBox(const Matrix& m, const ClockValue& time, bool opaque, int& x0, int& y0, int& x1, int& y1)
{
    Viewport v;
    Matrix page;
    if (!calc(m, time, v, page)) {
        x0 = x1 = PaintCtx::roundNearest(page.e);
        y0 = y1 = PaintCtx::roundNearest(page.f);
        return;
    }
    if (page.a == 1 && page.b == 0 && page.c == 0 && page.d == 1) {
        x0 = PaintCtx::roundNearest(page.e);
        y0 = PaintCtx::roundNearest(page.f);
        x1 = x0 + v.deviceWidth;
        y1 = y0 + v.deviceHeight;
        return;
    }
    float fx0, fy0, fx1, fy1;
    page.boundingBoxOfRect(0, 0, static_cast<float>(v.deviceWidth), static_cast<float>(v.deviceHeight), &fx0, &fy0,
                           &fx1, &fy1);
    if (opaque) {
        x0 = PaintCtx::roundNearest(fx0);
        y0 = PaintCtx::roundNearest(fy0);
        x1 = PaintCtx::roundNearest(fx1);
        y1 = PaintCtx::roundNearest(fy1);
    } else {
        x0 = pagegeometry::ceilInt(std::floor(fx0));
        y0 = pagegeometry::ceilInt(std::floor(fy0));
        x1 = pagegeometry::ceilInt(fx1);
        y1 = pagegeometry::ceilInt(fy1);
    }
}

bool PageElement::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& opaque, Document*,
                                            const ClockValue& time, PaintCtx*, Region* staticBox)
{
    opaque = opaqueUnder(staticBox ? frame().staticCtmCache : frame().ctmCache);
    deviceBox(frame().ctmCache, time, opaque, x0, y0, x1, y1);
    if (staticBox)
        deviceBox(frame().staticCtmCache, time, opaque, staticBox->x0, staticBox->y0, staticBox->x1, staticBox->y1);
    return true;
}

bool PageElement::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document*, const ClockValue& time)
{
    if (test == InTestStroke || !(number(Width, time) > 0) || !(number(Height, time) > 0))
        return false;
    return m_oRect.hit(ctx, ctm(time), frame().clipRegions, px, py, time);
}

} // namespace svg
