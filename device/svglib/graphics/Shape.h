// svg::Shape: the pattern every basic shape shares: animatable geometry numbers with their
// attribute rules, number traits, the values of the last paint and the change detection that
// compares against them. Player thread only.
#pragma once

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/graphics/internal/ShapeNumber.h"

#include <cstdint>
#include <memory>

namespace svg {

class Shape : public Locatable {
public:
    struct Attribute {
        const Quark* name;  // local name in the SVG namespace
        bool allowNegative; // otherwise a negative value gives the error value
        float errorValue;   // default and parse-failure value
        bool autoRadius;    // negative means auto; "inherit" only over a non-negative value
    };
    static constexpr int kMaxNumbers = 6;

    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    bool continuousChange() const override;
    // The common paint and hit test over the path of buildPath; rect has its own.
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document,
                   const ClockValue& time) override;

    // Trait ids are the attribute's row; 9 for any other id, 15 for a refused negative value.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    // The trait id of a geometry attribute name, -1 for any other.
    int32_t numberTraitId(const XMLName& name) const;

    float number(int i, const ClockValue& time) { return m_aNumbers[i].at(time); }
    float paintedValue(int i) const { return m_aPainted[i]; }

protected:
    Shape(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
          XMLDocument* document, const Attribute* table, int count);
    Shape(const Shape& other, XMLElement* parent, XMLDocument* document);

    // Brings every number up to date and records them as the painted values.
    void recordPainted(const ClockValue& time);
    // The shape's path from up-to-date values; false when it draws nothing (zero size, no
    // points, a bad path).
    virtual bool buildPath(const ClockValue&, PathSpec&) { return false; }
    // Whatever else the subclass compares (a list, a path); true when it changed.
    virtual bool otherGeometryChanged(const ClockValue&) { return false; }
    // Paint parameters for a hit test, resolved now.
    Properties::PaintParams hitParams(const ClockValue& time);
    bool bothPaintsNone() const
    {
        return paintParams().fill.type == PaintServer::NONE && paintParams().stroke.type == PaintServer::NONE;
    }

    const Attribute* m_pTable;
    int m_nNumbers;
    ShapeNumber m_aNumbers[kMaxNumbers];
    float m_aPainted[kMaxNumbers] = {0, 0, 0, 0, 0, 0};

private:
    // Cuts `path` to its first commands within the rasteriser's work bound at this paint
    // (kMaxPathRasterWork); the cut is logged once an element.
    void fitRasterWork(PaintCtx* ctx, PathSpec& path);

    // The last estimate, kept while the path and its device geometry stay the same.
    struct WorkMemo {
        size_t commands = 0;
        uint64_t hash = 0;
        float key[8] = {};
        size_t keep = 0;
    };
    std::unique_ptr<WorkMemo> m_pWorkMemo; // made for the first path long enough to be estimated
    bool m_bLoggedWorkCut = false;
};

// True for scale-and-translate and quarter-turn matrices (exact comparisons).
inline bool isAxisAligned(const Matrix& m)
{
    return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0);
}

} // namespace svg
