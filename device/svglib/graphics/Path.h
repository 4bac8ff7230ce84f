// svg::Path and svg::PathData: the path element and its animatable path value; any error in
// `d` leaves no path at all. Player thread only.
#pragma once

#include "device/svglib/graphics/Shape.h"
#include "device/svglib/style/Property.h"
#include "device/svglib/style/PropertyParsers.h"

namespace svg {

class PathData : public Property<PathSpec, ParseObject<PathSpec>> {
public:
    PathData() { m_eName = PROPERTY_COUNT; }
    PathData(const PathData& source) : Property(source, nullptr) { markStale(); }
};

class Path : public Shape {
public:
    // Its own trait records first, then the graphic element base's.
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    Path(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Path(const Path& other, XMLElement* parent, XMLDocument* document);
    ~Path() override;
    // Gives the element's path segments back to its document first.
    void clear() override;

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    bool continuousChange() const override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;

    // Trait ids: 0 `d` (path), 1 `pathLength` (number); 9 for any other.
    int32_t getNumberTrait(int32_t id, bool animated, const ClockValue& time, float& out);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t getPathTrait(int32_t id, bool animated, const ClockValue& time, PathSpec& out);
    int32_t setPathTrait(int32_t id, const PathSpec& path, XMLDocument* document);

    const PathSpec& pathAt(const ClockValue& time);
    const PathSpec& paintedPath() const { return m_oPaintedPath; }

    PathData d;

protected:
    bool buildPath(const ClockValue& time, PathSpec& out) override;
    bool otherGeometryChanged(const ClockValue& time) override;

private:
    // Takes the specified path into the document's segment count, cut to what one path and the
    // rest of the document's budget may hold; the first cut of the element is logged.
    void fitSegments(PathSpec& path);
    // Logs the first cut once the document can take the message.
    void logCut();

    PathSpec m_oPaintedPath;
    int64_t m_nCountedSegments = 0; // this element's share of its document's path segments
    int64_t m_nCutFrom = 0;   // segments of the first path that was cut; 0 while none was
    bool m_bPathBound = true; // that cut was at the bound of one path, not the document's
    bool m_bLoggedCut = false;
};

} // namespace svg
