// svg::IFrame: the iframe element: a web page named by `src` or given inline by `srcdoc`,
// laid out in a frame of its own size, scaled into the element's rectangle, polled every
// frame and fed with the pointer, touch, keyboard, text and focus input the document routes
// to it. Player thread only.
#pragma once

#include "device/svglib/graphics/PageElement.h"
#include "device/svglib/style/PropertyValues.h"

#include <string>

namespace svg {

class Event;

class IFrame : public PageElement {
public:
    IFrame(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    IFrame(const IFrame& other, XMLElement* parent, XMLDocument* document);

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void applyAnimationAfterLight(const ClockValue& time, Document* document) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool calc(const Matrix& m, const ClockValue& time, Viewport& out, Matrix& page) override;

    // Input the document routes to the element, in device coordinates.
    void dispatchPointerEvent(Event* event);
    void dispatchTouchFrameEvent(Event* event);
    void dispatchKeyboardEvent(Event* event);
    void dispatchTextEvent(Event* event);
    void dispatchFocusEvent(Event* event);

    // The extra request headers: the custom ones, then the device serial and player version
    // lines when the resource factory knows them, CR LF separated.
    std::string headerText(Document* document) const;

private:
    void forgetContent() override;
    bool hasContent(const ClockValue& time) override;
    bool opaqueUnder(const Matrix& m) const override;
    // Device position to page pixels; false when the page transform has no inverse.
    bool toPage(float x, float y, float& px, float& py) const;

    String m_oSrc;
    String m_oSrcdoc;
    AutoNumber m_oFrameWidth;
    AutoNumber m_oFrameHeight;
    ShapeNumber m_oScrollX{0};
    ShapeNumber m_oScrollY{0};
    ShapeNumber m_oDeviceWidth{1920};
    ShapeNumber m_oDeviceHeight{1080};
    WebView::Scrollbar m_eScrollbar = WebView::ScrollbarShown;
    std::string m_strUserAgent;
    std::string m_strCustomHeaders;
    std::string m_strRecipes;
    std::string m_strLoadedSrc;
    std::string m_strLoadedSrcdoc;
};

} // namespace svg
