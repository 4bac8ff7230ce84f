/*
 * Keeps an element's presentation properties as a sparse set and works out their effective values.
 * Two 64-bit masks record which slots hold a value object and which carry the inherit marker, and
 * the objects sit packed in slot order, so a slot's array index is the number of object bits below
 * it. Text becomes an object in createProperty, insertObject places it, and findProperty walks
 * from a set through its parents to the object that decides a value. getNumber, getChoice and
 * getPaint build on that walk, fall back to the initial-value tables when it finds nothing, and
 * then resolve relative sizes, relative weights and current colours. The tables have to be filled
 * before any of these run.
 */
#include "device/svglib/style/Properties.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/internal/PropertyAccess.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace svg {

// m_uInherit and m_uObjects are 64-bit masks with one bit for each PropertyName, so a 65th
// property would need a wider type in the shifts and popcounts below.
static_assert(PROPERTY_COUNT <= 64, "one bit a slot");

namespace {

// Sets every bit below the first non-inherited property. This works only while PropertyName lists
// the inherited properties first: with the boundary at 28, bits 0 to 27 are set.
constexpr uint64_t kInheritedSlots = (uint64_t(1) << kFirstNonInheritedProperty) - 1;

// Room in the object array for `count` objects.
int capacityFor(int count)
{
    // The floor of 2 matches the inline array, so a heap array starts at the third object. Counts
    // 0 to 2 give 2, 3 gives 4 and 5 gives 8. The capacity is never stored, so whatever allocates
    // the array has to size it with this function.
    return count <= 2 ? 2 : static_cast<int>(std::bit_ceil(static_cast<unsigned>(count)));
}

} // namespace

// Keyword tables. A keyword's value is its row, except font-weight's (the weights) and
// visibility's "collapse" (hidden).
const StringToChoiceMap::Entry Properties::ms_aStringToColorRendering[3] = {
    {Quark("auto"), 0}, {Quark("optimizeSpeed"), 1}, {Quark("optimizeQuality"), 2}};
// Each map is built over the table defined just before it, and the count passed must equal the
// table's length. Keep that order, since objects in one translation unit are initialised from top
// to bottom.
const StringToChoiceMap Properties::ms_mapStringToColorRendering(ms_aStringToColorRendering, 3);
const StringToChoiceMap::Entry Properties::ms_aStringToDirection[2] = {{Quark("ltr"), 0}, {Quark("rtl"), 1}};
const StringToChoiceMap Properties::ms_mapStringToDirection(ms_aStringToDirection, 2);
const StringToChoiceMap::Entry Properties::ms_aStringToDisplayAlign[4] = {
    {Quark("auto"), 0}, {Quark("before"), 1}, {Quark("center"), 2}, {Quark("after"), 3}};
const StringToChoiceMap Properties::ms_mapStringToDisplayAlign(ms_aStringToDisplayAlign, 4);
const StringToChoiceMap::Entry Properties::ms_aStringToFillRule[2] = {{Quark("nonzero"), 0}, {Quark("evenodd"), 1}};
const StringToChoiceMap Properties::ms_mapStringToFillRule(ms_aStringToFillRule, 2);
const StringToChoiceMap::Entry Properties::ms_aStringToFontStyle[3] = {
    {Quark("normal"), 0}, {Quark("italic"), 1}, {Quark("oblique"), 2}};
const StringToChoiceMap Properties::ms_mapStringToFontStyle(ms_aStringToFontStyle, 3);
const StringToChoiceMap::Entry Properties::ms_aStringToFontVariant[2] = {{Quark("normal"), 0},
                                                                         {Quark("small-caps"), 1}};
const StringToChoiceMap Properties::ms_mapStringToFontVariant(ms_aStringToFontVariant, 2);
// "bolder" and "lighter" hold 1 and 2, well outside the real weights of 100 to 900, so getChoice
// can recognise them and compute a weight from the parent's. "normal" and "bold" share their
// values with "400" and "700".
const StringToChoiceMap::Entry Properties::ms_aStringToFontWeight[13] = {
    {Quark("100"), 100}, {Quark("200"), 200},  {Quark("300"), 300}, {Quark("normal"), 400}, {Quark("400"), 400},
    {Quark("500"), 500}, {Quark("600"), 600},  {Quark("bold"), 700}, {Quark("700"), 700},   {Quark("800"), 800},
    {Quark("900"), 900}, {Quark("bolder"), 1}, {Quark("lighter"), 2}};
const StringToChoiceMap Properties::ms_mapStringToFontWeight(ms_aStringToFontWeight, 13);
const StringToChoiceMap::Entry Properties::ms_aStringToImageRendering[3] = {
    {Quark("auto"), 0}, {Quark("optimizeSpeed"), 1}, {Quark("optimizeQuality"), 2}};
const StringToChoiceMap Properties::ms_mapStringToImageRendering(ms_aStringToImageRendering, 3);
const StringToChoiceMap::Entry Properties::ms_aStringToPointerEvents[10] = {
    {Quark("none"), 0},    {Quark("boundingBox"), 1}, {Quark("visiblePainted"), 2}, {Quark("visibleFill"), 3},
    {Quark("visibleStroke"), 4}, {Quark("visible"), 5}, {Quark("painted"), 6},      {Quark("fill"), 7},
    {Quark("stroke"), 8},  {Quark("all"), 9}};
const StringToChoiceMap Properties::ms_mapStringToPointerEvents(ms_aStringToPointerEvents, 10);
// "optimizeCrispEdged" is the table's historic spelling; documents write SVG's "crispEdges",
// which must not fall back to auto. Both give 2; the text form is the historic row's.
const StringToChoiceMap::Entry Properties::ms_aStringToShapeRendering[5] = {
    {Quark("auto"), 0},
    {Quark("optimizeSpeed"), 1},
    {Quark("optimizeCrispEdged"), 2},
    {Quark("geometricPrecision"), 3},
    {Quark("crispEdges"), 2}};
const StringToChoiceMap Properties::ms_mapStringToShapeRendering(ms_aStringToShapeRendering, 5);
const StringToChoiceMap::Entry Properties::ms_aStringToLinecap[3] = {
    {Quark("butt"), 0}, {Quark("round"), 1}, {Quark("square"), 2}};
const StringToChoiceMap Properties::ms_mapStringToLinecap(ms_aStringToLinecap, 3);
const StringToChoiceMap::Entry Properties::ms_aStringToLinejoin[3] = {
    {Quark("miter"), 0}, {Quark("round"), 1}, {Quark("bevel"), 2}};
const StringToChoiceMap Properties::ms_mapStringToLinejoin(ms_aStringToLinejoin, 3);
// These values are not interchangeable with the text-anchor ones below: "left" is 4 here and 3
// there, and "right" is 5 here and 4 there.
const StringToChoiceMap::Entry Properties::ms_aStringToTextAlign[6] = {
    {Quark("start"), 0}, {Quark("center"), 1}, {Quark("end"), 2},
    {Quark("justify"), 3}, {Quark("left"), 4}, {Quark("right"), 5}};
const StringToChoiceMap Properties::ms_mapStringToTextAlign(ms_aStringToTextAlign, 6);
const StringToChoiceMap::Entry Properties::ms_aStringToTextAnchor[5] = {
    {Quark("start"), 0}, {Quark("middle"), 1}, {Quark("end"), 2}, {Quark("left"), 3}, {Quark("right"), 4}};
const StringToChoiceMap Properties::ms_mapStringToTextAnchor(ms_aStringToTextAnchor, 5);
const StringToChoiceMap::Entry Properties::ms_aStringToTextRendering[4] = {
    {Quark("auto"), 0}, {Quark("optimizeSpeed"), 1}, {Quark("optimizeLegibility"), 2}, {Quark("geometricPrecision"), 3}};
const StringToChoiceMap Properties::ms_mapStringToTextRendering(ms_aStringToTextRendering, 4);
const StringToChoiceMap::Entry Properties::ms_aStringToVisibility[3] = {
    {Quark("visible"), 0}, {Quark("hidden"), 1}, {Quark("collapse"), 1}};
const StringToChoiceMap Properties::ms_mapStringToVisibility(ms_aStringToVisibility, 3);
const StringToChoiceMap::Entry Properties::ms_aStringToDisplay[17] = {
    {Quark("inline"), 0},          {Quark("block"), 1},
    {Quark("list-item"), 2},       {Quark("run-in"), 3},
    {Quark("compact"), 4},         {Quark("marker"), 5},
    {Quark("table"), 6},           {Quark("inline-table"), 7},
    {Quark("table-row-group"), 8}, {Quark("table-header-group"), 9},
    {Quark("table-footer-group"), 10}, {Quark("table-row"), 11},
    {Quark("table-column-group"), 12}, {Quark("table-column"), 13},
    {Quark("table-cell"), 14},     {Quark("table-caption"), 15},
    {Quark("none"), 16}};
const StringToChoiceMap Properties::ms_mapStringToDisplay(ms_aStringToDisplay, 17);
const StringToChoiceMap::Entry Properties::ms_aStringToUnicodeBidi[3] = {
    {Quark("normal"), 0}, {Quark("embed"), 1}, {Quark("bidi-override"), 2}};
const StringToChoiceMap Properties::ms_mapStringToUnicodeBidi(ms_aStringToUnicodeBidi, 3);
const StringToChoiceMap::Entry Properties::ms_aStringToVectorEffect[2] = {{Quark("none"), 0},
                                                                          {Quark("non-scaling-stroke"), 1}};
const StringToChoiceMap Properties::ms_mapStringToVectorEffect(ms_aStringToVectorEffect, 2);
// Not a property table, so choiceMap has no case for it. The values must agree with the BaseLine
// enum in the header.
const StringToChoiceMap::Entry Properties::ms_aStringToBaseline[6] = {
    {Quark("alphabetic"), 0}, {Quark("top"), 1},         {Quark("hanging"), 2},
    {Quark("middle"), 3},     {Quark("ideographic"), 4}, {Quark("bottom"), 5}};
const StringToChoiceMap Properties::ms_mapStringToBaseline(ms_aStringToBaseline, 6);
// Like the baseline table, this one is not reachable through choiceMap. Its values must agree with
// the TextDecoration enum, where 0 means inherit.
const StringToChoiceMap::Entry Properties::ms_aStringTextToTextDecoration[5] = {
    {Quark("inherit"), 0}, {Quark("none"), 1}, {Quark("underline"), 2}, {Quark("overline"), 3},
    {Quark("line-through"), 4}};
const StringToChoiceMap Properties::ms_mapStringToTextDecoration(ms_aStringTextToTextDecoration, 5);

// A row's value, not its position, is the property's slot number, so the rows can stay
// alphabetical while the enum groups inherited properties first. The array has PROPERTY_COUNT
// rows, so a new property needs a row here as well.
const StringToChoiceMap::Entry Properties::ms_aStringToProperty[PROPERTY_COUNT] = {
    {Quark("audio-level"), PROP_AUDIO_LEVEL},
    {Quark("clip-path"), PROP_CLIP_PATH},
    {Quark("color"), PROP_COLOR},
    {Quark("color-rendering"), PROP_COLOR_RENDERING},
    {Quark("direction"), PROP_DIRECTION},
    {Quark("display"), PROP_DISPLAY},
    {Quark("display-align"), PROP_DISPLAY_ALIGN},
    {Quark("fill"), PROP_FILL},
    {Quark("fill-opacity"), PROP_FILL_OPACITY},
    {Quark("fill-rule"), PROP_FILL_RULE},
    {Quark("filter"), PROP_FILTER},
    {Quark("font-family"), PROP_FONT_FAMILY},
    {Quark("font-size"), PROP_FONT_SIZE},
    {Quark("font-style"), PROP_FONT_STYLE},
    {Quark("font-variant"), PROP_FONT_VARIANT},
    {Quark("font-weight"), PROP_FONT_WEIGHT},
    {Quark("image-rendering"), PROP_IMAGE_RENDERING},
    {Quark("line-increment"), PROP_LINE_INCREMENT},
    {Quark("opacity"), PROP_OPACITY},
    {Quark("pointer-events"), PROP_POINTER_EVENTS},
    {Quark("shape-rendering"), PROP_SHAPE_RENDERING},
    {Quark("solid-color"), PROP_SOLID_COLOR},
    {Quark("solid-opacity"), PROP_SOLID_OPACITY},
    {Quark("stop-color"), PROP_STOP_COLOR},
    {Quark("stop-opacity"), PROP_STOP_OPACITY},
    {Quark("stroke"), PROP_STROKE},
    {Quark("stroke-dasharray"), PROP_STROKE_DASHARRAY},
    {Quark("stroke-dashoffset"), PROP_STROKE_DASHOFFSET},
    {Quark("stroke-linecap"), PROP_STROKE_LINECAP},
    {Quark("stroke-linejoin"), PROP_STROKE_LINEJOIN},
    {Quark("stroke-miterlimit"), PROP_STROKE_MITERLIMIT},
    {Quark("stroke-opacity"), PROP_STROKE_OPACITY},
    {Quark("stroke-width"), PROP_STROKE_WIDTH},
    {Quark("text-align"), PROP_TEXT_ALIGN},
    {Quark("text-anchor"), PROP_TEXT_ANCHOR},
    {Quark("text-rendering"), PROP_TEXT_RENDERING},
    {Quark("unicode-bidi"), PROP_UNICODE_BIDI},
    {Quark("vector-effect"), PROP_VECTOR_EFFECT},
    {Quark("viewport-fill"), PROP_VIEWPORT_FILL},
    {Quark("viewport-fill-opacity"), PROP_VIEWPORT_FILL_OPACITY},
    {Quark("visibility"), PROP_VISIBILITY},
};
const StringToChoiceMap Properties::ms_mapStringToProperty(ms_aStringToProperty, PROPERTY_COUNT);
const StringToChoiceMap* const Properties::parseProperty = &Properties::ms_mapStringToProperty;

namespace {

PaintSpec blackPaint()
{
    PaintSpec p; // colour components start black
    p.kind = PaintSpec::KindColor;
    return p;
}

// A FontSet gets its families by parsing a list, so this helper lets the constant be initialised
// in one expression.
FontSet initialFontFamily()
{
    FontSet f;
    f.parse("Arial,sans-serif,serif");
    return f;
}

} // namespace

// Built here rather than copied from ColorSpec::black and PaintSpec::none, whose translation
// units may initialise later; the values are the same.
const ColorSpec Properties::ms_oInitialColor(0, 0, 0);
const PaintSpec Properties::ms_oInitialFill = blackPaint();
const PaintSpec Properties::ms_oInitialStroke;
const PaintSpec Properties::ms_oInitialSolidColor = blackPaint();
const PaintSpec Properties::ms_oInitialStopColor = blackPaint();
const PaintSpec Properties::ms_oInitialViewportFill;
const CoordListSpec Properties::ms_oInitialDashArray;
const FontSet Properties::ms_oInitialFontFamily = initialFontFamily();
const std::string Properties::ms_strInitialClipPath;
const std::string Properties::ms_strInitialFilter;
const float Properties::ms_fFontLargerDefault = std::bit_cast<float>(0x41666667u);

// All three tables are indexed by PropertyName, and a property has a meaningful entry only in the
// table of its own kind. The other entries stay 0 or null.
float Properties::ms_aInitialNumberProperties[PROPERTY_COUNT];
int Properties::ms_aInitialChoiceProperties[PROPERTY_COUNT];
const PaintSpec* Properties::ms_aInitialPaintProperties[PROPERTY_COUNT];

// Can be run repeatedly with the same result, because it clears every entry before writing the
// exceptions. It runs once during static initialisation and is also installed as a start-up hook.
void Properties::initInitialProperties()
{
    // Zero is already right for stroke-dashoffset and for the choice properties whose initial
    // keyword has the value 0, so only the others are written below.
    for (int i = 0; i < PROPERTY_COUNT; ++i) {
        ms_aInitialNumberProperties[i] = 0;
        ms_aInitialChoiceProperties[i] = 0;
        ms_aInitialPaintProperties[i] = nullptr;
    }
    for (PropertyName n : {PROP_FILL_OPACITY, PROP_STROKE_OPACITY, PROP_STROKE_WIDTH, PROP_AUDIO_LEVEL, PROP_OPACITY,
                           PROP_SOLID_OPACITY, PROP_STOP_OPACITY, PROP_VIEWPORT_FILL_OPACITY})
        ms_aInitialNumberProperties[n] = 1;
    ms_aInitialNumberProperties[PROP_FONT_SIZE] = ms_fInitialFontSize;
    // The initial line increment is -1, which stands for "auto". createProperty refuses negative
    // numbers written in a document, so the two cannot be confused there.
    ms_aInitialNumberProperties[PROP_LINE_INCREMENT] = ms_fInitialLineIncrement;
    ms_aInitialNumberProperties[PROP_STROKE_MITERLIMIT] = ms_fInitialMiterLimit;
    // Of the choice properties, only these two start at something other than 0: font-weight at 400
    // ("normal") and pointer-events at 2 ("visiblePainted").
    ms_aInitialChoiceProperties[PROP_FONT_WEIGHT] = ms_iInitialFontWeight;
    ms_aInitialChoiceProperties[PROP_POINTER_EVENTS] = ms_iInitialPointerEvents;
    // The table points at the static constants above and owns nothing. Entries of properties that
    // are not paints stay null, so check isPaintProperty before dereferencing one.
    ms_aInitialPaintProperties[PROP_FILL] = &ms_oInitialFill;
    ms_aInitialPaintProperties[PROP_STROKE] = &ms_oInitialStroke;
    ms_aInitialPaintProperties[PROP_SOLID_COLOR] = &ms_oInitialSolidColor;
    ms_aInitialPaintProperties[PROP_STOP_COLOR] = &ms_oInitialStopColor;
    ms_aInitialPaintProperties[PROP_VIEWPORT_FILL] = &ms_oInitialViewportFill;
}

namespace {

// The tables hold their values from static initialisation on, so sets made before the engine
// start-up read them too; start-up fills them again through its hook.
const bool gs_bInitialTables = (Properties::initInitialProperties(),
                                EngineHooks::ms_pfnInitInitialProperties = &Properties::initInitialProperties, true);

} // namespace

// This switch defines what counts as a choice property: isChoiceProperty tests its result for
// null, and createProperty hands the result to the Choice it makes. A new keyword property needs a
// case here, or its Choice would be built on a null map.
const StringToChoiceMap* Properties::choiceMap(PropertyName name)
{
    switch (name) {
    case PROP_COLOR_RENDERING:
        return &ms_mapStringToColorRendering;
    case PROP_DIRECTION:
        return &ms_mapStringToDirection;
    case PROP_DISPLAY_ALIGN:
        return &ms_mapStringToDisplayAlign;
    case PROP_FILL_RULE:
        return &ms_mapStringToFillRule;
    case PROP_FONT_STYLE:
        return &ms_mapStringToFontStyle;
    case PROP_FONT_VARIANT:
        return &ms_mapStringToFontVariant;
    case PROP_FONT_WEIGHT:
        return &ms_mapStringToFontWeight;
    case PROP_IMAGE_RENDERING:
        return &ms_mapStringToImageRendering;
    case PROP_POINTER_EVENTS:
        return &ms_mapStringToPointerEvents;
    case PROP_SHAPE_RENDERING:
        return &ms_mapStringToShapeRendering;
    case PROP_STROKE_LINECAP:
        return &ms_mapStringToLinecap;
    case PROP_STROKE_LINEJOIN:
        return &ms_mapStringToLinejoin;
    case PROP_TEXT_ALIGN:
        return &ms_mapStringToTextAlign;
    case PROP_TEXT_ANCHOR:
        return &ms_mapStringToTextAnchor;
    case PROP_TEXT_RENDERING:
        return &ms_mapStringToTextRendering;
    case PROP_VISIBILITY:
        return &ms_mapStringToVisibility;
    case PROP_DISPLAY:
        return &ms_mapStringToDisplay;
    case PROP_UNICODE_BIDI:
        return &ms_mapStringToUnicodeBidi;
    case PROP_VECTOR_EFFECT:
        return &ms_mapStringToVectorEffect;
    default:
        return nullptr;
    }
}

// The range is checked before the cast because the argument is a raw integer that need not name a
// property.
bool Properties::isChoiceProperty(int32_t name)
{
    return name >= 0 && name < PROPERTY_COUNT && choiceMap(static_cast<PropertyName>(name)) != nullptr;
}

// Covers every property with an entry in the number table, whichever class stores it:
// OpacityValue, FontSize or Number. Together with the 19 choices and 5 paints, these 12 leave
// color, font-family, stroke-dasharray, clip-path and filter as kinds of their own.
bool Properties::isNumberProperty(int32_t name)
{
    switch (name) {
    case PROP_FILL_OPACITY:
    case PROP_FONT_SIZE:
    case PROP_LINE_INCREMENT:
    case PROP_STROKE_DASHOFFSET:
    case PROP_STROKE_MITERLIMIT:
    case PROP_STROKE_OPACITY:
    case PROP_STROKE_WIDTH:
    case PROP_AUDIO_LEVEL:
    case PROP_OPACITY:
    case PROP_SOLID_OPACITY:
    case PROP_STOP_OPACITY:
    case PROP_VIEWPORT_FILL_OPACITY:
        return true;
    default:
        return false;
    }
}

// These five names must be exactly the ones given a pointer in ms_aInitialPaintProperties, since
// getPaint dereferences that entry after this test.
bool Properties::isPaintProperty(int32_t name)
{
    return name == PROP_FILL || name == PROP_STROKE || name == PROP_SOLID_COLOR || name == PROP_STOP_COLOR ||
           name == PROP_VIEWPORT_FILL;
}

// A new set allocates nothing: inherited slots carry the marker and the others are empty. A null
// parent makes this the top of the inheritance chain.
Properties::Properties(Properties* parent) : m_uInherit(kInheritedSlots), m_pParent(parent) {}

// The slot must not hold an object yet. The insert position is the number of occupied slots below
// it: with objects in slots 3 and 9, slot 5 has one occupied slot below and goes to index 1, which
// moves the object of slot 9 to index 2.
void Properties::insertObject(PropertyName name, PropertyBase* made)
{
    static_assert(kInlineObjects == 2, "capacityFor");
    const uint64_t bit = uint64_t(1) << name;
    const int count = std::popcount(m_uObjects);
    const int at = std::popcount(m_uObjects & (bit - 1));
    // The current capacity is recomputed from the count, so growth happens exactly when a power of
    // two from 2 up is full. At 2 objects 3 > 2 allocates 4 places, at 3 objects 4 > 4 is false,
    // and at 4 objects the array grows to 8.
    if (count + 1 > capacityFor(count)) {
        auto* grown = new PropertyBase*[capacityFor(count + 1)];
        std::copy(m_ppObjects, m_ppObjects + count, grown);
        // The first array is a member of this set and must not be deleted; only a heap array from
        // an earlier growth is.
        if (m_ppObjects != m_apInline)
            delete[] m_ppObjects;
        m_ppObjects = grown;
    }
    // The tail moves one place up within the same array, so it is copied from the back; copying
    // forwards would overwrite objects not yet moved.
    std::copy_backward(m_ppObjects + at, m_ppObjects + count, m_ppObjects + count + 1);
    m_ppObjects[at] = made;
    // The mask changes together with the array, because object() derives the index from it.
    // Clearing the inherit bit keeps the slot states exclusive: a slot with an object is no longer
    // marked, and any inheritance is then expressed by the object itself.
    m_uObjects |= bit;
    m_uInherit &= ~bit;
}

namespace {

// The cast is unchecked, so C has to be the class createProperty made for this property.
template <class C> PropertyBase* copyAs(const PropertyBase* p, Properties* owner)
{
    return new C(*static_cast<const C*>(p), owner);
}

// The grouping of names must mirror the switch in createProperty. If a property changes class
// there but not here, copying a set would cast its object to the wrong type.
PropertyBase* copyFor(PropertyName name, const PropertyBase* p, Properties* owner)
{
    switch (name) {
    case PROP_COLOR:
        return copyAs<Color>(p, owner);
    case PROP_FILL:
    case PROP_STROKE:
    case PROP_SOLID_COLOR:
    case PROP_STOP_COLOR:
    case PROP_VIEWPORT_FILL:
        return copyAs<Paint>(p, owner);
    case PROP_FILL_OPACITY:
    case PROP_STROKE_OPACITY:
    case PROP_AUDIO_LEVEL:
    case PROP_OPACITY:
    case PROP_SOLID_OPACITY:
    case PROP_STOP_OPACITY:
    case PROP_VIEWPORT_FILL_OPACITY:
        return copyAs<OpacityValue>(p, owner);
    case PROP_FONT_FAMILY:
        return copyAs<FontFamily>(p, owner);
    case PROP_FONT_SIZE:
        return copyAs<FontSize>(p, owner);
    case PROP_LINE_INCREMENT:
    case PROP_STROKE_DASHOFFSET:
    case PROP_STROKE_MITERLIMIT:
    case PROP_STROKE_WIDTH:
        return copyAs<Number>(p, owner);
    case PROP_STROKE_DASHARRAY:
        return copyAs<DashArray>(p, owner);
    case PROP_CLIP_PATH:
    case PROP_FILTER:
        return copyAs<String>(p, owner);
    default:
        return copyAs<Choice>(p, owner);
    }
}

} // namespace

// Makes a deep copy: each object is duplicated with this set as its owner, while slots without one
// need only their mask bits. The parent is the one passed in, not the source's.
Properties::Properties(const Properties& source, Properties* parent)
    : TraitAccess(), m_uInherit(source.m_uInherit), m_uObjects(source.m_uObjects), m_pParent(parent)
{
    const int count = std::popcount(m_uObjects);
    if (count > kInlineObjects)
        m_ppObjects = new PropertyBase*[capacityFor(count)];
    int k = 0;
    // Visits the set bits from lowest to highest, which is the order of the packed array, so k
    // stays in step with the slot. For bits 3 and 5 it copies index 0 as slot 3, clears that bit,
    // then copies index 1 as slot 5.
    for (uint64_t rest = m_uObjects; rest; rest &= rest - 1, ++k)
        m_ppObjects[k] = copyFor(static_cast<PropertyName>(std::countr_zero(rest)), source.m_ppObjects[k], this);
}

// Deletes the objects this set owns and a heap array if there is one. The parent is not owned and
// is left alone, so it has to outlive any lookup made through its children.
Properties::~Properties()
{
    const int count = std::popcount(m_uObjects);
    for (int k = 0; k < count; ++k)
        delete m_ppObjects[k];
    if (m_ppObjects != m_apInline)
        delete[] m_ppObjects;
    m_uObjects = 0;
}

// The range check belongs here because object() shifts by the name without checking it, and a
// shift by a negative or too large count is undefined.
PropertyBase* Properties::slot(PropertyName name) const
{
    if (name < 0 || name >= PROPERTY_COUNT)
        return nullptr;
    return object(name);
}

// Reports only the marker. A slot whose object was itself specified as "inherit" gives false,
// because insertObject cleared the bit.
bool Properties::slotInherits(PropertyName name) const
{
    return name >= 0 && name < PROPERTY_COUNT && (m_uInherit & (uint64_t(1) << name));
}

// The object is not put into the set; the caller inserts or deletes it. A refused text still
// yields a usable object holding the initial value, so ok is the only sign of refusal. The text
// must not be null, since the line-increment case compares it with strcmp.
PropertyBase* Properties::createProperty(PropertyName name, const char* text, bool& ok)
{
    ok = true;
    if (name < 0 || name >= PROPERTY_COUNT) {
        ok = false;
        return nullptr;
    }
    PropertyBase* made = nullptr;
    switch (name) {
    case PROP_COLOR: {
        auto* c = new Color();
        made = c;
        c->m_eName = name;
        c->m_pOwner = this;
        if (!c->setSpecifiedValue(text)) {
            ok = false;
            c->setDefault(ms_oInitialColor);
        }
        break;
    }
    case PROP_FILL:
    case PROP_STROKE:
    case PROP_SOLID_COLOR:
    case PROP_STOP_COLOR:
    case PROP_VIEWPORT_FILL: {
        auto* p = new Paint();
        made = p;
        p->m_eName = name;
        p->m_pOwner = this;
        bool accepted = p->setSpecifiedValue(text);
        const int32_t kind = p->m_oSpecified.kind;
        // The paint parser serves all five paint properties, so the narrower ones are filtered by
        // kind afterwards. Solid and stop colours must be a colour or currentColor, and
        // viewport-fill may also be none. Fill and stroke keep whatever kind the parser accepted,
        // including references.
        if (accepted && (name == PROP_SOLID_COLOR || name == PROP_STOP_COLOR))
            accepted = kind == PaintSpec::KindCurrentColor || kind == PaintSpec::KindColor;
        else if (accepted && name == PROP_VIEWPORT_FILL)
            accepted = kind == PaintSpec::KindNone || kind == PaintSpec::KindCurrentColor ||
                       kind == PaintSpec::KindColor;
        if (!accepted) {
            ok = false;
            p->setDefault(*ms_aInitialPaintProperties[name]);
        }
        break;
    }
    case PROP_FILL_OPACITY:
    case PROP_STROKE_OPACITY:
    case PROP_AUDIO_LEVEL:
    case PROP_OPACITY:
    case PROP_SOLID_OPACITY:
    case PROP_STOP_OPACITY:
    case PROP_VIEWPORT_FILL_OPACITY: {
        auto* o = new OpacityValue();
        made = o;
        o->m_eName = name;
        o->m_pOwner = this;
        if (!o->setSpecifiedValue(text)) {
            ok = false;
            // 1 is the initial value of all seven opacity-like properties, matching their entries
            // in the number table.
            o->setDefault(1);
        }
        break;
    }
    case PROP_FONT_FAMILY: {
        auto* f = new FontFamily();
        made = f;
        f->m_eName = name;
        f->m_pOwner = this;
        if (!f->setSpecifiedValue(text)) {
            ok = false;
            f->setDefault(ms_oInitialFontFamily);
        }
        break;
    }
    case PROP_FONT_SIZE: {
        auto* f = new FontSize();
        made = f;
        f->m_eName = name;
        f->m_pOwner = this;
        if (!f->setSpecifiedValue(text)) {
            ok = false;
            f->setDefault(ms_fInitialFontSize);
        }
        break;
    }
    case PROP_LINE_INCREMENT: {
        auto* n = new Number();
        made = n;
        n->m_eName = name;
        n->m_pOwner = this;
        // "auto" is tested first because it is stored as -1, which the range check below would
        // refuse. Written as !(x >= 0), that check also refuses NaN, and it is skipped for
        // "inherit", where no number of its own was given. Zero is accepted.
        if (std::strcmp(text, "auto") == 0) {
            n->setDefault(ms_fInitialLineIncrement);
        } else if (!n->setSpecifiedValue(text) || (!n->m_bSpecifiedInherit && !(n->m_oSpecified >= 0))) {
            ok = false;
            n->setDefault(ms_fInitialLineIncrement);
        }
        break;
    }
    case PROP_STROKE_DASHOFFSET:
    case PROP_STROKE_MITERLIMIT:
    case PROP_STROKE_WIDTH: {
        auto* n = new Number();
        made = n;
        n->m_eName = name;
        n->m_pOwner = this;
        // There is no range check here, unlike for line-increment; the header's PaintParams limits
        // the width and miter limit when it is set. The initial values from the table are 0, 4 and
        // 1 for dash offset, miter limit and width.
        if (!n->setSpecifiedValue(text)) {
            ok = false;
            n->setDefault(ms_aInitialNumberProperties[name]);
        }
        break;
    }
    case PROP_STROKE_DASHARRAY: {
        auto* d = new DashArray();
        made = d;
        d->m_eName = name;
        d->m_pOwner = this;
        if (!d->setSpecifiedValue(text)) {
            ok = false;
            d->setDefault(ms_oInitialDashArray);
        }
        break;
    }
    case PROP_CLIP_PATH:
    case PROP_FILTER: {
        auto* s = new String();
        made = s;
        s->m_eName = name;
        s->m_pOwner = this;
        // The result is ignored, so clip-path and filter never report a refused text and ok stays
        // true.
        s->setSpecifiedValue(text);
        break;
    }
    default: {
        // Every name not handled above is taken for a choice property, so choiceMap must know it.
        // A property of any other kind needs its own case before this one.
        auto* c = new Choice(choiceMap(name));
        made = c;
        c->m_eName = name;
        c->m_pOwner = this;
        if (!c->setSpecifiedValue(text)) {
            ok = false;
            c->setDefault(ms_aInitialChoiceProperties[name]);
        }
        break;
    }
    }
    return made;
}

PropertyBase* Properties::addProperty(PropertyName name)
{
    if (name < 0 || name >= PROPERTY_COUNT)
        return nullptr;
    if (PropertyBase* p = object(name))
        return p;
    bool ok = false;
    // The marker has to be read before insertObject clears it. Creating the object from "inherit"
    // lets a marked slot go on following its parent until something is written to it. The ok
    // result is dropped because a refused text leaves the initial value anyway.
    PropertyBase* made = createProperty(name, slotInherits(name) ? "inherit" : "", ok);
    insertObject(name, made);
    return made;
}

// Looks at this set's own objects only; an animation on an ancestor's property is not reported
// here, even if this set inherits the value.
bool Properties::countinuousAnimation() const
{
    const int count = std::popcount(m_uObjects);
    for (int k = 0; k < count; ++k)
        if (m_ppObjects[k]->m_bContinuous)
            return true;
    return false;
}

// Returns the object that decides the value, which may belong to an ancestor, or null when the
// initial value applies. A marked slot passes the search to the parent, while an empty one ends
// it. For example, a non-inherited property set to "inherit" on a child whose parent slot is empty
// gives null.
PropertyBase* Properties::findProperty(Properties* start, PropertyName name, const ClockValue& time)
{
    if (name < 0 || name >= PROPERTY_COUNT)
        return nullptr;
    for (Properties* s = start; s;) {
        PropertyBase* p = s->object(name);
        if (!p) {
            if (!(s->m_uInherit & (uint64_t(1) << name)))
                return nullptr;
            s = s->m_pParent;
            continue;
        }
        // Must come before the inherit flag is read, since the flag belongs to the animated state
        // at this time and could otherwise be left from an earlier one.
        p->bringUpToDate(time);
        // Without a parent there is nothing to inherit from, so the topmost object is returned
        // even if it says inherit.
        if (p->m_bAnimatedInherit && s->m_pParent) {
            s = s->m_pParent;
            continue;
        }
        return p;
    }
    // Reached with a null start, or when a marked slot has no parent to ask.
    return nullptr;
}

// Most properties are answered in the first pass; the loop exists for font-size, whose relative
// keywords multiply up a factor until an absolute size is found. A set saying "smaller" under a
// parent of 12 gives 12 * 0.8333333, about 10.
float Properties::getNumber(Properties* start, PropertyName name, const ClockValue& time)
{
    if (name < 0 || name >= PROPERTY_COUNT)
        return 0;
    float factor = 1;
    for (Properties* s = start;;) {
        const PropertyBase* p = findProperty(s, name, time);
        const float v = p ? internal::floatValue(const_cast<PropertyBase*>(p), name, false)
                          : ms_aInitialNumberProperties[name];
        if (name != PROP_FONT_SIZE)
            return v;
        // "smaller" and "larger" are stored as -1 and -2, which floats represent exactly, so
        // comparing with == is reliable.
        if (!(v == ms_fFontSizeSmaller || v == ms_fFontSizeLarger)) {
            // A size from an animation or a number trait that is no positive finite number is
            // the property's invalid value, as such a text is; the text layout never sees it.
            const float size = v * factor;
            return std::isfinite(size) && size > 0 ? size : ms_fInitialFontSize;
        }
        const bool smaller = v == ms_fFontSizeSmaller;
        // At the top of the chain a relative size takes a fixed default, 10 or 14.4, times the
        // factor gathered so far. "larger" on the top set gives 14.4, and a child that also says
        // "larger" gets 14.4 * 1.2 = 17.28.
        if (!s || !s->m_pParent)
            return (smaller ? ms_fFontSmallerDefault : ms_fFontLargerDefault) * factor;
        factor *= smaller ? ms_fFontSmaller : ms_fFontLarger;
        s = s->m_pParent;
    }
}

// The name has to be a choice property: the found object is cast to ChoiceProperty without a
// check, unlike in getPaint, which tests the name first.
int Properties::getChoice(Properties* start, PropertyName name, const ClockValue& time)
{
    if (name < 0 || name >= PROPERTY_COUNT)
        return 0;
    const PropertyBase* p = findProperty(start, name, time);
    const int v = p ? static_cast<const ChoiceProperty*>(p)->m_oAnimated : ms_aInitialChoiceProperties[name];
    // Values 1 and 2 are "bolder" and "lighter". The recursion returns a finished weight for the
    // parent, so relative keywords on several levels resolve from the top down; without a parent
    // the base is 400.
    if (name == PROP_FONT_WEIGHT && (v == 1 || v == 2)) {
        const int base = start && start->m_pParent ? getChoice(start->m_pParent, name, time) : ms_iInitialFontWeight;
        // One step is 300, and the result is held within 100 to 900. "bolder" on a base of 400
        // gives 700, on 700 it gives 1000 and is cut to 900, and "lighter" on 300 gives 0 and is
        // raised to 100.
        const int w = v == 1 ? base + 300 : base - 300;
        return w < 100 ? 100 : (w > 900 ? 900 : w);
    }
    return v;
}

namespace {

// currentColor, a currentColor fallback and system colours as the painters see them; `from` is
// the set whose `color` a current colour takes.
PaintSpec completePaint(PaintSpec paint, Properties* from, const ClockValue& time)
{
    // Looked up only in the branches that need it. The search starts at `from` and may climb to
    // its ancestors; if none sets a colour, the initial black is used.
    auto currentColor = [&]() {
        const PropertyBase* c = Properties::findProperty(from, PROP_COLOR, time);
        return c ? static_cast<const ColorProperty*>(c)->m_oAnimated : Properties::ms_oInitialColor;
    };
    // The chess board is a system paint but not a single colour, so it keeps its kind. The bounds
    // also protect the table lookup that follows.
    if (paint.kind == PaintSpec::KindSystem && paint.systemPaint != PaintSpec::kChessBoard &&
        paint.systemPaint >= 0 && paint.systemPaint < PaintSpec::kChessBoard) {
        const uint32_t rgb = static_cast<uint32_t>(PaintSpec::ms_aSystemColors[paint.systemPaint]);
        // The table packs a colour as 0xRRGGBB, and the factor is 1/255, mapping each byte to 0 to
        // 1: 0xff becomes 1 and 0x80 about 0.502.
        paint.color = ColorSpec::from(CSS_SRGB, ((rgb >> 16) & 0xff) * 0.003921569f,
                                      ((rgb >> 8) & 0xff) * 0.003921569f, (rgb & 0xff) * 0.003921569f);
        paint.kind = PaintSpec::KindColor;
    } else if (paint.kind == PaintSpec::KindCurrentColor) {
        paint.color = currentColor();
        paint.kind = PaintSpec::KindColor;
    } else if (paint.kind == PaintSpec::KindReference && paint.fallback == PaintSpec::FallbackCurrentColor) {
        // The paint remains a reference; only its fallback is turned into a plain colour, for use
        // when the reference cannot be painted.
        paint.color = currentColor();
        paint.fallback = PaintSpec::FallbackColor;
    }
    return paint;
}

} // namespace

// The result has no currentColor left in its kind or in a reference's fallback, so a caller needs
// no set to interpret it. A name that is not a paint gives a default PaintSpec.
PaintSpec Properties::getPaint(Properties* start, PropertyName name, const ClockValue& time)
{
    if (!isPaintProperty(name))
        return PaintSpec();
    const PropertyBase* p = findProperty(start, name, time);
    if (!p)
        return *ms_aInitialPaintProperties[name];
    // A current colour is resolved in the set that owns the found object, not in the one asked. If
    // a parent has fill currentColor and color red, a child with color blue that inherits the fill
    // is painted red.
    Properties* from = p->m_pOwner ? p->m_pOwner : start;
    return completePaint(static_cast<const PaintProperty*>(p)->m_oAnimated, from, time);
}

} // namespace svg
