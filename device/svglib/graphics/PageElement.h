// svg::PageElement: what the `foreignObject` and `iframe` elements share: the rectangle x, y,
// width, height (number traits 0 to 3), the page view they hold only while rendered and large
// enough, the viewport last sent to it, the page transform they paint it under, polling for
// the first frame and the keyboard request, boxes and the rectangle hit test. Player thread.
#pragma once

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/internal/RectNumbers.h"
#include "device/svglib/web/WebView.h"

#include <cstdint>
#include <memory>
#include <string>

namespace svg {

class TopLevel;

class PageElement : public Locatable {
public:
    enum { X = 0, Y, Width, Height };

    // What setViewport receives; compared as a whole to send only changes.
    struct Viewport {
        int32_t deviceWidth = 0, deviceHeight = 0;
        int32_t frameWidth = 0, frameHeight = 0; // page size in page pixels (user units for foreignObject)
        float scale = 1;
        int32_t scrollX = 0, scrollY = 0;
        int32_t screenWidth = 0, screenHeight = 0;
        // A NaN scale always counts as different.
        bool operator==(const Viewport& o) const
        {
            return deviceWidth == o.deviceWidth && deviceHeight == o.deviceHeight && frameWidth == o.frameWidth &&
                   frameHeight == o.frameHeight && scale == o.scale && scrollX == o.scrollX &&
                   scrollY == o.scrollY && screenWidth == o.screenWidth && screenHeight == o.screenHeight;
        }
    };

    ~PageElement() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& opaque, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    bool drawsFast(const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                   const ClockValue& time) override;
    bool continuousChange() const override;

    // The page geometry under m: viewport values and the page transform (device pixels of the
    // page raster to device space); false below 4 device pixels either way.
    virtual bool calc(const Matrix& m, const ClockValue& time, Viewport& out, Matrix& page) = 0;

    void clearAllCache(PaintCtx* ctx);
    // An ancestor stopped being shown.
    void notifyInvisible() { clearWebView(); }
    // Drops the page; a later view receives viewport and content again.
    void clearWebView();

    // Trait ids 0 to 3; a negative width or height becomes 0; 9 for other ids.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);

    float number(int i, const ClockValue& time) { return m_oRect.at(i, time); }
    WebView* webView() const { return m_pView.get(); }
    const Matrix& pageTransform() const { return m_oPageTransform; }
    bool apiAccess() const { return m_bAPIAccess; }

protected:
    PageElement(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                XMLDocument* document);
    PageElement(const PageElement& other, XMLElement* parent, XMLDocument* document);

    // The graphic element's passes. The element's ready flag tells whether the page showed its
    // first frame, which the base's visibility test must not read as a resource still loading.
    void baseAnimationPass(const ClockValue& time, Document* document, bool light);
    // The preview modes above 2 show no web content.
    static bool previewedAway(Document* document);
    // The view, made when missing (with the site-recipe reference, resolved against the
    // document when relative); false when no engine gives one. `fresh` tells a new view.
    bool ensureView(Document* document, const std::string& recipes, bool transparent, bool& fresh);
    // Sends the viewport when it changed; true when it did.
    bool sendViewport(const Viewport& v);
    // The start of the full pass: the graphic element's pass, then whether the element is
    // shown and large enough; if not, the page is dropped and the answer is false.
    bool beginFullPass(const ClockValue& time, Document* document, Viewport& v);
    // Open options for content of `content`'s origin: the script API only when `allow` asked
    // for it and that origin can hold it.
    void sendOpenOptions(WebView::Scrollbar scrollbar, const std::string& userAgent, const std::string& headers,
                         const URI& content);
    // A load of the page `key` names (its content: empty, none to keep) begins in the view. Until
    // the view paints its first frame the zone shows the last picture it showed: the view's own
    // last frame when it painted one (the engines keep it), else the picture the element holds,
    // else the one an element of a closed document left of the same content and size
    // (TopLevel::pageStills). So a page replaced or opened anew never leaves its zone empty
    // between two pictures.
    void beginLoad(Document* document, const std::string& key);
    // The poll step: the keyboard request on a changed input mode, the ready flag on status 2
    // (and the held picture goes: the page shows what its view painted, an error page too).
    void poll(Document* document);
    // Asks the player for the on-screen keyboard of the remembered input mode (0: none).
    void requestKeyboard(TopLevel* root);
    // Not shown this frame.
    void hide()
    {
        frame().visible = false;
        if (!frame().filterEngine)
            frame().painted = false;
    }
    // The light pass after the graphic element's: visibility and size decide whether a view
    // is kept (a missing one is made), then the poll; nothing is sent.
    void lightPass(const ClockValue& time, Document* document, const std::string& recipes, bool transparent);
    // The origin the script API may be granted to for a page of `page` (empty: none). Only
    // origins with an authority, or local files, can be told apart from where a page may
    // navigate; opaque ones (data:, javascript:, about:) get no grant.
    static URI::Origin grantOrigin(const URI& page);
    // The subclass forgets what it last loaded, so that a new view receives it again.
    virtual void forgetContent() = 0;
    // Whether there is anything to load; an element without content keeps no page.
    virtual bool hasContent(const ClockValue&) { return true; }
    // Whether a loaded page covers its device box under that matrix.
    virtual bool opaqueUnder(const Matrix&) const { return false; }

    RectNumbers m_oRect;
    bool m_bAPIAccess = false;
    bool m_bSecureContext = false;
    Viewport m_oSent;
    std::shared_ptr<WebView> m_pView;
    // The picture painted in the view's place until its first frame (beginLoad); one frame of the
    // element's page raster.
    std::shared_ptr<WebView> m_pStill;
    std::string m_strStillKey; // the content of the page loaded last (beginLoad)
    bool m_bViewPainted = false; // a poll of the view said it painted a frame
    int64_t m_iViewMadeNs = -1; // steady-clock ns the view was made at, until its first frame
    Matrix m_oPageTransform;
    TextInputMode m_eTextInputMode = TextInputNone;

private:
    // One device box from calc under m.
    void deviceBox(const Matrix& m, const ClockValue& time, bool opaque, int& x0, int& y0, int& x1, int& y1);
};

} // namespace svg
