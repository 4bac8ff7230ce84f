// svg::Properties: the presentation property set of an element (41 slots, each empty, the
// inherit-from-parent marker or an owned value object, and the parent set), with its keyword and
// initial-value tables, the resolving getters, attribute and `style` parsing, the property
// traits, and the resolved parameters handed to painters (PaintParams) and text layout
// (FontParams). Sets, value objects and parameters live on the player thread; the tables are
// built before the first document and read-only afterwards; parameter copies may be read on
// other threads.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/graphics/CoordListSpec.h"
#include "device/svglib/graphics/FontSet.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/PropertyName.h"
#include "device/svglib/style/StringToChoiceMap.h"
#include "device/svglib/dom/TraitTables.h"

#include <bit>
#include <cstdint>
#include <string>

namespace svg {

class ClockValue;
class PropertyBase;
class XMLDocument;

class Properties : public virtual TraitAccess {
public:
    enum CompositeOperation : int32_t {
        SrcOver = 0,
        SrcAtop = 1,
        SrcIn = 2,
        SrcOut = 3,
        DstOver = 4,
        DstAtop = 5,
        DstIn = 6,
        DstOut = 7,
        Add = 8,
        Copy = 9,
        Xor = 10,
        Multiply = 11,
        Screen = 12,
        Darken = 13,
        Lighten = 14,
    };
    enum FontStyle : int32_t { FontStyleNormal = 0, FontStyleItalic = 1, FontStyleOblique = 2 };
    enum TextDecoration : int32_t {
        TextDecorationInherit = 0,
        TextDecorationNone = 1,
        TextDecorationUnderline = 2,
        TextDecorationOverline = 3,
        TextDecorationLineThrough = 4,
    };
    enum BaseLine : int32_t {
        BaseLineAlphabetic = 0,
        BaseLineTop = 1,
        BaseLineHanging = 2,
        BaseLineMiddle = 3,
        BaseLineIdeographic = 4,
        BaseLineBottom = 5,
    };

    // Resolved fill and stroke of an element at one frame. Plain values, no link back to the
    // set or the document.
    struct PaintParams {
        PaintServer fill;
        float fillOpacity = 1;
        int32_t fillRule = 0; // 0 nonzero, 1 evenodd
        PaintServer stroke;
        float strokeOpacity = 1;
        float strokeWidth = 1; // never negative after set
        int32_t lineCap = 0;   // 0 butt, 1 round, 2 square
        int32_t lineJoin = 0;  // 0 miter, 1 round, 2 bevel
        float miterLimit = 4;  // at least 1 after set
        CoordListSpec dashArray;
        float dashOffset = 0;
        CompositeOperation compositeOperation = SrcOver; // set by canvas states; `set` keeps it
        bool nonScalingStroke = false;
        Matrix hostTransform; // the frame's transform while the stroke does not scale

        PaintParams() = default;
        // Solid fill and stroke of the colour, miter limit 10 (canvas states, plain fills).
        explicit PaintParams(const ColorSpec& color);
        // Fill and stroke both from one paint, references looked up in `document`, no animation.
        PaintParams(const PaintSpec& paint, XMLDocument* document);
        PaintParams(Properties* properties, XMLDocument* document, const ClockValue& time);
        PaintParams(const PaintParams&) = default;
        PaintParams& operator=(const PaintParams&) = default;
        PaintParams(PaintParams&&) noexcept = default;
        // Takes over the other's stop lists and dash array.
        PaintParams& operator=(PaintParams&& other) noexcept = default;

        // Every field but the compositing operator from the set at the time (null: initial
        // values); `document` is where paint references are looked up and whose frame transform
        // a non-scaling stroke takes.
        void set(Properties* properties, XMLDocument* document, const ClockValue& time);
        // True when anything that changes the painted result differs.
        bool checkChanges(const PaintParams& other) const;
        // For single-coloured parameters: raises *shapeChanged when the painted area may differ,
        // *colorChanged when colour or opacity do; never clears them.
        bool checkChangesSingleColor(const PaintParams& other, bool* shapeChanged, bool* colorChanged) const;
        // True when fill and stroke reduce to one solid colour; then writes it and its opacity.
        bool checkSingleColor(ColorSpec* color, float* opacity) const;

        // The frame transform of a document (the matrix its container received for the
        // frame); false when it has none. Filled by the containers.
        static bool (*ms_pfnFrameTransform)(XMLDocument* document, Matrix& out);
    };

    // Resolved font of a text run.
    struct FontParams {
        FontSet family;
        FontStyle style = FontStyleNormal;
        int32_t weight = 400;
        int32_t variant = 0; // 0 normal, 1 small-caps
        float size = 0;

        FontParams() = default;
        // One family name (the canvas font).
        FontParams(float size, const std::string& family, FontStyle style, int32_t weight);
        FontParams(Properties* properties, const ClockValue& time);

        void set(Properties* properties, const ClockValue& time);
        // True when the text must be laid out again.
        bool checkChanges(const FontParams& other) const;
    };

    // Slots 0 to 27 start at the inherit-from-parent marker, 28 to 40 empty.
    explicit Properties(Properties* parent);
    // For a cloned element: the source's specified values and inherit flags under a new parent.
    Properties(const Properties& source, Properties* parent);
    Properties& operator=(const Properties&) = delete;
    virtual ~Properties();

    // Fills the initial-value tables; engine start-up.
    static void initInitialProperties();

    // A new value object of the property's class (owned by the caller; name and owner set)
    // holding the text's value, or the property's initial value when the text is not accepted
    // (ok false). Null for a name above 40.
    PropertyBase* createProperty(PropertyName name, const char* text, bool& ok);
    // The slot's value object, made first from "inherit" (marker) or the initial value (empty).
    PropertyBase* addProperty(PropertyName name);
    bool countinuousAnimation() const;

    // The resolving getters, starting at `start` (its own slot first; null: initial values).
    static float getNumber(Properties* start, PropertyName name, const ClockValue& time);
    static int getChoice(Properties* start, PropertyName name, const ClockValue& time);
    static PropertyBase* findProperty(Properties* start, PropertyName name, const ClockValue& time);
    static PaintSpec getPaint(Properties* start, PropertyName name, const ClockValue& time);

    Properties* parent() const { return m_pParent; }
    // The element moved: inheritance now reads the new parent set.
    void setParent(Properties* parent) { m_pParent = parent; }
    // The slot's object; null for an empty slot and for the marker (see slotInherits).
    PropertyBase* slot(PropertyName name) const;
    bool slotInherits(PropertyName name) const;

    // Presentation attributes and `style`, SVG namespace only. `document` is passed on unused.
    bool parseAttribute(const XMLName& name, const char* value, XMLDocument* document);
    bool parseDeclarationList(const char*& cursor, XMLDocument* document);
    // A presentation attribute was removed: an inherited property takes its parent's value
    // again, as if the attribute had never been written; any other keeps the initial value that
    // parsing the empty text gave it. Other names are ignored.
    void attributeRemoved(const XMLName& name);
    bool parseDeclaration(const char*& cursor, XMLDocument* document);

    // Trait access (result codes 0, 9, 15 and 1000 for a paint that is not a plain colour).
    static constexpr int32_t kNotAColor = 1000;
    int32_t setStringTraitI(PropertyName name, const char* value, bool force);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    int32_t setNumberTrait(int32_t id, float value, XMLDocument* document);
    int32_t setRGBColorTrait(int32_t id, const ColorSpec& value, XMLDocument* document);
    int32_t getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value) const;
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t getRGBColorTrait(int32_t id, bool presentation, const ClockValue& time, ColorSpec& value) const;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info);
    // The object an animation of the property links to and writes into (made when missing);
    // null for names that are no property and for `direction` and `unicode-bidi`.
    PropertyBase* findTarget(const char* name);

    // Base values: what the document or a script set, inheritance completed.
    float getNumberTraitBase(PropertyName name, const ClockValue& time) const;
    int getChoiceTraitBase(PropertyName name, const ClockValue& time) const;
    std::string getStringTraitBase(PropertyName name, const ClockValue& time) const;
    ColorSpec getColorTraitBase(PropertyName name, const ClockValue& time) const;
    CoordListSpec getDashArrayTraitBase(PropertyName name, const ClockValue& time) const;
    FontSet getFontFamilyTraitBase(PropertyName name, const ClockValue& time) const;
    PaintSpec getPaintTraitBase(PropertyName name, const ClockValue& time) const;

    static bool isNumberProperty(int32_t name);
    static bool isPaintProperty(int32_t name);
    static bool isChoiceProperty(int32_t name);
    // The keyword map of a choice property; null for the others.
    static const StringToChoiceMap* choiceMap(PropertyName name);

    // Keyword tables.
    static const StringToChoiceMap::Entry ms_aStringToColorRendering[3];
    static const StringToChoiceMap ms_mapStringToColorRendering;
    static const StringToChoiceMap::Entry ms_aStringToDirection[2];
    static const StringToChoiceMap ms_mapStringToDirection;
    static const StringToChoiceMap::Entry ms_aStringToDisplayAlign[4];
    static const StringToChoiceMap ms_mapStringToDisplayAlign;
    static const StringToChoiceMap::Entry ms_aStringToFillRule[2];
    static const StringToChoiceMap ms_mapStringToFillRule;
    static const StringToChoiceMap::Entry ms_aStringToFontStyle[3];
    static const StringToChoiceMap ms_mapStringToFontStyle;
    static const StringToChoiceMap::Entry ms_aStringToFontVariant[2];
    static const StringToChoiceMap ms_mapStringToFontVariant;
    static const StringToChoiceMap::Entry ms_aStringToFontWeight[13];
    static const StringToChoiceMap ms_mapStringToFontWeight;
    static const StringToChoiceMap::Entry ms_aStringToImageRendering[3];
    static const StringToChoiceMap ms_mapStringToImageRendering;
    static const StringToChoiceMap::Entry ms_aStringToPointerEvents[10];
    static const StringToChoiceMap ms_mapStringToPointerEvents;
    static const StringToChoiceMap::Entry ms_aStringToShapeRendering[5];
    static const StringToChoiceMap ms_mapStringToShapeRendering;
    static const StringToChoiceMap::Entry ms_aStringToLinecap[3];
    static const StringToChoiceMap ms_mapStringToLinecap;
    static const StringToChoiceMap::Entry ms_aStringToLinejoin[3];
    static const StringToChoiceMap ms_mapStringToLinejoin;
    static const StringToChoiceMap::Entry ms_aStringToTextAlign[6];
    static const StringToChoiceMap ms_mapStringToTextAlign;
    static const StringToChoiceMap::Entry ms_aStringToTextAnchor[5];
    static const StringToChoiceMap ms_mapStringToTextAnchor;
    static const StringToChoiceMap::Entry ms_aStringToTextRendering[4];
    static const StringToChoiceMap ms_mapStringToTextRendering;
    static const StringToChoiceMap::Entry ms_aStringToVisibility[3];
    static const StringToChoiceMap ms_mapStringToVisibility;
    static const StringToChoiceMap::Entry ms_aStringToDisplay[17];
    static const StringToChoiceMap ms_mapStringToDisplay;
    static const StringToChoiceMap::Entry ms_aStringToUnicodeBidi[3];
    static const StringToChoiceMap ms_mapStringToUnicodeBidi;
    static const StringToChoiceMap::Entry ms_aStringToVectorEffect[2];
    static const StringToChoiceMap ms_mapStringToVectorEffect;
    static const StringToChoiceMap::Entry ms_aStringToBaseline[6];
    static const StringToChoiceMap ms_mapStringToBaseline;
    static const StringToChoiceMap::Entry ms_aStringTextToTextDecoration[5];
    static const StringToChoiceMap ms_mapStringToTextDecoration;
    // The 41 property names in alphabetical order, and the map over them.
    static const StringToChoiceMap::Entry ms_aStringToProperty[PROPERTY_COUNT];
    static const StringToChoiceMap ms_mapStringToProperty;
    static const StringToChoiceMap* const parseProperty;

    // Initial values.
    static float ms_aInitialNumberProperties[PROPERTY_COUNT];
    static int ms_aInitialChoiceProperties[PROPERTY_COUNT];
    static const PaintSpec* ms_aInitialPaintProperties[PROPERTY_COUNT];
    static const ColorSpec ms_oInitialColor;
    static const PaintSpec ms_oInitialFill;
    static const PaintSpec ms_oInitialStroke;
    static const PaintSpec ms_oInitialSolidColor;
    static const PaintSpec ms_oInitialStopColor;
    static const PaintSpec ms_oInitialViewportFill;
    static const CoordListSpec ms_oInitialDashArray;
    static const FontSet ms_oInitialFontFamily;
    static const std::string ms_strInitialClipPath;
    static const std::string ms_strInitialFilter;

    static constexpr int ms_iInitialUnicodeBidi = 0;
    static constexpr int ms_iInitialDirection = 0;
    static constexpr int ms_iInitialVisibility = 0;
    static constexpr float ms_fInitialViewportFillOpacity = 1;
    static constexpr int ms_iInitialVectorEffect = 0;
    static constexpr int ms_iInitialTextRendering = 0;
    static constexpr int ms_iInitialTextAnchor = 0;
    static constexpr int ms_iInitialTextAlign = 0;
    static constexpr float ms_fInitialStrokeWidth = 1;
    static constexpr float ms_fInitialStrokeOpacity = 1;
    static constexpr float ms_fInitialMiterLimit = 4;
    static constexpr int ms_iInitialLineJoin = 0;
    static constexpr int ms_iInitialLineCap = 0;
    static constexpr float ms_fInitialDashOffset = 0;
    static constexpr float ms_fInitialStopOpacity = 1;
    static constexpr float ms_fInitialSolidOpacity = 1;
    static constexpr int ms_iInitialShapeRendering = 0;
    static constexpr int ms_iInitialPointerEvents = 2;
    static constexpr float ms_fInitialOpacity = 1;
    static constexpr float ms_fInitialLineIncrement = -1;
    static constexpr int ms_iInitialImageRendering = 0;
    static constexpr int ms_iInitialFontWeight = 400;
    static constexpr int ms_iInitialFontVariant = 0;
    static constexpr int ms_iInitialFontStyle = 0;
    static constexpr float ms_fInitialFontSize = 12;
    static constexpr int ms_iInitialFillRule = 0;
    static constexpr float ms_fInitialFillOpacity = 1;
    static constexpr int ms_iInitialDisplayAlign = 0;
    static constexpr int ms_iInitialDisplay = 0;
    static constexpr int ms_iInitialColorRendering = 0;
    static constexpr float ms_fInitialAudioLevel = 1;
    static constexpr float ms_fFontSizeLarger = -2;
    static constexpr float ms_fFontSizeSmaller = -1;
    static constexpr float ms_fFontLarger = 1.2f;
    static constexpr float ms_fFontSmaller = 0.8333333f;
    static constexpr float ms_fFontMedium = 12;
    // 12 * 1.2 in single precision (float bits 0x41666667): "larger" without a parent.
    static const float ms_fFontLargerDefault;
    static constexpr float ms_fFontSmallerDefault = 10;

    static inline auto& ms_aPropertiesTraits = TraitTables::ms_aPropertiesTraits;
    static inline auto& ms_mapPropertiesTraits = TraitTables::ms_mapPropertiesTraits;

private:
    static constexpr int kInlineObjects = 2;

    // The object of a slot that has one, else null.
    PropertyBase* object(PropertyName name) const
    {
        const uint64_t bit = uint64_t(1) << name;
        if (!(m_uObjects & bit))
            return nullptr;
        return m_ppObjects[std::popcount(m_uObjects & (bit - 1))];
    }
    // Gives the empty or marked slot its object (owned from then on).
    void insertObject(PropertyName name, PropertyBase* made);

    // A slot is empty, the inherit-from-parent marker (bit in m_uInherit) or an owned object
    // (bit in m_uObjects; the objects in property order in m_ppObjects, which points at
    // m_apInline for up to two, else at a heap array of the next power of two). Most elements
    // set no property or one or two, so a set stays small and is made without allocating.
    uint64_t m_uInherit;
    uint64_t m_uObjects = 0;
    PropertyBase** m_ppObjects = m_apInline;
    PropertyBase* m_apInline[kInlineObjects] = {};
    Properties* m_pParent; // not owned
};

} // namespace svg
