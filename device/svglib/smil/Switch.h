// svg::Switch: the switch element: of its children only the first one whose conditional
// processing holds is rendered; it draws nothing itself. Player thread only.
#pragma once

#include "device/svglib/dom/Locatable.h"

namespace svg {

class Switch : public Locatable {
public:
    Switch(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    // The copy selects again when its children enter the rendering tree.
    Switch(const Switch& other, XMLElement* parent, XMLDocument* document);
    ~Switch() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool descend(const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;

    // Recomputes the selection: the first element child of a known kind that is rendered (or a
    // tbreak or tspan) and whose conditions hold; null when none qualifies.
    Element* resolveSelected();
    Element* selected() const { return m_pSelected; }

private:
    Element* m_pSelected = nullptr; // a child, not owned
};

} // namespace svg
