/*
 * Parses, copies and exposes for animation the attributes of the filter primitives. A common base
 * handles the region, the result name, the first input and the colour space; each kind adds its
 * own attributes and passes on what it does not know. Construction runs from the leaf down to the
 * base and back, and the leaf then has its attributes parsed into specified values. Animations
 * reach the same members through findTarget, and Filter::compile reads them at a document time.
 * Merge nodes stand apart: they are plain elements that carry only an input.
 */
#include "device/svglib/filters/FilterPrimitives.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "utils/XMLNamespaces.h"

#include <cstring>
#include <string>

namespace svg {

namespace {

// Both parts must match, so an attribute of the same local name in another namespace is not taken.
bool isSvg(const XMLName& name, const Quark& local)
{
    return name.ns == XMLNamespaces::SVG && name.name == local;
}

// Compares the bare attribute text an animation names, case-sensitive and without namespace. The
// name must not be null.
bool named(const char* attributeName, const char* text)
{
    return std::strcmp(attributeName, text) == 0;
}

// Builds the element name that the constructors hand to the base.
XMLName svgName(const Quark& local)
{
    return XMLName(local, XMLNamespaces::SVG);
}

void parseLength(filters_internal::FilterLength& length, const char* value)
{
    length.parse(value);
}

} // namespace

// ---- common base ----------------------------------------------------------------------------

FilterPrimitive::FilterPrimitive(XMLElement* parent, const XMLAttributeMap& attributes, const XMLName& name,
                                 SVGElement kind, XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document)
{
}

// The clone takes the values as they stand and parses nothing. A new member has to be added to
// this list, or clones silently start with its default.
FilterPrimitive::FilterPrimitive(const FilterPrimitive& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_oX(other.m_oX), m_oY(other.m_oY), m_oWidth(other.m_oWidth),
      m_oHeight(other.m_oHeight), m_oResult(other.m_oResult), m_oIn(other.m_oIn), m_iColorSpace(other.m_iColorSpace)
{
}

// Gives 0 for sRGB, 1 for linearRGB and auto, and -1 for anything else, null and blank text
// included. Filter::colourSpace takes -1 as "not said here" and asks the ancestors. The comparison
// is case-sensitive.
int8_t parseColorInterpolationFilters(const char* value)
{
    const std::string v = value ? value : "";
    // For " sRGB " b is 1 and e is 4, so four characters are cut out. Text of blanks only has no
    // first position, and e must not be used then.
    const size_t b = v.find_first_not_of(" \t\r\n"), e = v.find_last_not_of(" \t\r\n");
    const std::string t = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
    if (t == "sRGB")
        return 0;
    if (t == "linearRGB" || t == "auto")
        return 1;
    return -1;
}

// Accepted in the SVG and the global namespace. The local name is compared as text.
bool isColorInterpolationFilters(const XMLName& name)
{
    return (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::GLOBAL) &&
           name.name.str() == "color-interpolation-filters";
}

FilterPrimitive::~FilterPrimitive() = default;

// The leaves ask for their own attributes first and come here for the rest. Lengths count as
// handled whatever their text; for the two names the string value itself decides the answer.
bool FilterPrimitive::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == XMLNamespaces::SVG) {
        if (name.name == SVG::X)
            return parseLength(m_oX, value), true;
        if (name.name == SVG::Y)
            return parseLength(m_oY, value), true;
        if (name.name == SVG::WIDTH)
            return parseLength(m_oWidth, value), true;
        if (name.name == SVG::HEIGHT)
            return parseLength(m_oHeight, value), true;
        if (name.name == SVG::RESULT)
            return m_oResult.setSpecifiedValue(value);
        if (name.name == SVG::IN1)
            return m_oIn.setSpecifiedValue(value);
    }
    // The assignment binds tighter than the comma: the parsed number is stored and true is
    // returned. An invalid value is thus handled, but leaves -1 behind.
    if (isColorInterpolationFilters(name))
        return m_iColorSpace = parseColorInterpolationFilters(value), true;
    return Element::parseAttribute(name, value);
}

// Null means there is nothing to animate under that name. color-interpolation-filters is not
// offered, so a primitive's own colour space stays as parsed.
AnimationTarget* FilterPrimitive::findTarget(const char* attributeName)
{
    if (named(attributeName, "x"))
        return &m_oX;
    if (named(attributeName, "y"))
        return &m_oY;
    if (named(attributeName, "width"))
        return &m_oWidth;
    if (named(attributeName, "height"))
        return &m_oHeight;
    if (named(attributeName, "result"))
        return &m_oResult;
    if (named(attributeName, "in"))
        return &m_oIn;
    return nullptr;
}

// ---- feBlend ----------------------------------------------------------------------------------

const StringToChoiceMap::Entry FeBlend::ms_aStringToMode[5] = {
    {Quark("normal"), 0}, {Quark("multiply"), 1}, {Quark("screen"), 2}, {Quark("darken"), 3}, {Quark("lighten"), 4}};
// Built after the array above, as definitions in one file are initialised in order; the count must
// match the array. The numbers are what compile writes into the program, so changing one changes
// what its reader gets.
const StringToChoiceMap FeBlend::ms_mapStringToMode(FeBlend::ms_aStringToMode, 5);

FeBlend::FeBlend(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FEBLEND), SVG_FE_BLEND, document)
{
    // Must be called from the leaf's constructor. During the base constructor m_oMode and m_oIn2
    // do not exist yet, and the virtual parseAttribute would still be the base's, so `mode` and
    // `in2` would be missed.
    parseAttributes();
}

FeBlend::FeBlend(const FeBlend& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oMode(other.m_oMode), m_oIn2(other.m_oIn2)
{
}

FeBlend::~FeBlend() = default;

// A mode counts as handled even if its word is unknown. `in2` belongs here and not to the base,
// since only blend and composite have a second input.
bool FeBlend::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name, SVG::MODE))
        return m_oMode.parse(value), true;
    if (isSvg(name, SVG::IN2))
        return m_oIn2.setSpecifiedValue(value);
    return FilterPrimitive::parseAttribute(name, value);
}

// Makes a copy of the exact class through the virtual call, so a tree can be cloned without
// knowing its kinds. The new element is created under the given parent and document.
XMLElement* FeBlend::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeBlend(*this, parent, document);
}

// Serves the same names as parseAttribute above; an attribute added to one and not the other could
// be either parsed or animated, but not both.
AnimationTarget* FeBlend::findTarget(const char* attributeName)
{
    if (named(attributeName, "mode"))
        return &m_oMode;
    if (named(attributeName, "in2"))
        return &m_oIn2;
    return FilterPrimitive::findTarget(attributeName);
}

// ---- feColorMatrix ----------------------------------------------------------------------------

const StringToChoiceMap::Entry FeColorMatrix::ms_aStringToType[4] = {
    {Quark("matrix"), 0}, {Quark("saturate"), 1}, {Quark("hueRotate"), 2}, {Quark("luminanceToAlpha"), 3}};
// The numbers are also the cases of defaultValues and decide in Filter::compile how many values a
// record gets, so the three places must agree.
const StringToChoiceMap FeColorMatrix::ms_mapStringToType(FeColorMatrix::ms_aStringToType, 4);

// The values that leave an image unchanged: a matrix of four rows of five with ones at positions
// 0, 6, 12 and 18, a saturation of 1, a hue rotation of 0. luminanceToAlpha takes no values and
// gets the empty list.
const CoordListSpec& FeColorMatrix::defaultValues(int type)
{
    // Built at the first call and kept until the program ends, so the references returned stay
    // valid and do not depend on the order in which files are initialised.
    static const CoordListSpec identity{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    static const CoordListSpec one{1};
    static const CoordListSpec zero{0};
    switch (type) {
    case 0:
        return identity;
    case 1:
        return one;
    case 2:
        return zero;
    default:
        return CoordListSpec::empty;
    }
}

FeColorMatrix::FeColorMatrix(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FECOLORMATRIX), SVG_FE_COLOR_MATRIX, document)
{
    parseAttributes();
}

// m_bHasValues must go along with the list: without it compile would replace the clone's specified
// values by the default of its type.
FeColorMatrix::FeColorMatrix(const FeColorMatrix& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oType(other.m_oType), m_oValues(other.m_oValues),
      m_bHasValues(other.m_bHasValues)
{
}

FeColorMatrix::~FeColorMatrix() = default;

bool FeColorMatrix::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name, SVG::TYPE))
        return m_oType.parse(value), true;
    if (isSvg(name, SVG::VALUES)) {
        // The fallback is the default list of the type parsed so far.
        m_oValues.parse(value, defaultValues(m_oType.m_oSpecified));
        // Set even when the text could not be used and the fallback was stored. Compile then reads
        // the stored list and no longer picks a default by the type at the time.
        m_bHasValues = true;
        return true;
    }
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeColorMatrix::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeColorMatrix(*this, parent, document);
}

// An animation on `values` alone is enough for compile to use the list, even if the attribute was
// never given.
AnimationTarget* FeColorMatrix::findTarget(const char* attributeName)
{
    if (named(attributeName, "type"))
        return &m_oType;
    if (named(attributeName, "values"))
        return &m_oValues;
    return FilterPrimitive::findTarget(attributeName);
}

// ---- feComposite ------------------------------------------------------------------------------

const StringToChoiceMap::Entry FeComposite::ms_aStringToOperator[6] = {{Quark("over"), 0}, {Quark("in"), 1},
                                                                       {Quark("out"), 2},  {Quark("atop"), 3},
                                                                       {Quark("xor"), 4},  {Quark("arithmetic"), 5}};
// Compile tests for 5, `arithmetic`, to decide whether the four factors belong to the record, so
// that number must not move.
const StringToChoiceMap FeComposite::ms_mapStringToOperator(FeComposite::ms_aStringToOperator, 6);

FeComposite::FeComposite(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FECOMPOSITE), SVG_FE_COMPOSITE, document)
{
    parseAttributes();
}

// The factors are listed one by one because an array member cannot be initialised from another
// array as a whole.
FeComposite::FeComposite(const FeComposite& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oOperator(other.m_oOperator), m_oIn2(other.m_oIn2),
      m_aK{other.m_aK[0], other.m_aK[1], other.m_aK[2], other.m_aK[3]}
{
}

FeComposite::~FeComposite() = default;

bool FeComposite::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name, SVG::OPERATOR))
        return m_oOperator.parse(value), true;
    if (isSvg(name, SVG::IN2))
        return m_oIn2.setSpecifiedValue(value);
    // Pointers avoid copying the names. The order gives the index: `k1` goes to m_aK[0] and `k4`
    // to m_aK[3]. The factors are parsed for any operator, since the operator may be animated to
    // `arithmetic` later.
    const Quark* ks[4] = {&SVG::K1, &SVG::K2, &SVG::K3, &SVG::K4};
    for (int i = 0; i < 4; ++i)
        if (isSvg(name, *ks[i]))
            return m_aK[i].parse(value), true;
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeComposite::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeComposite(*this, parent, document);
}

AnimationTarget* FeComposite::findTarget(const char* attributeName)
{
    if (named(attributeName, "operator"))
        return &m_oOperator;
    if (named(attributeName, "in2"))
        return &m_oIn2;
    // The same order as in parseAttribute, so parsing and animating `k2` reach the same factor.
    static const char* const ks[4] = {"k1", "k2", "k3", "k4"};
    for (int i = 0; i < 4; ++i)
        if (named(attributeName, ks[i]))
            return &m_aK[i];
    return FilterPrimitive::findTarget(attributeName);
}

// ---- feFlood ----------------------------------------------------------------------------------

namespace {
// A function, because a const object cannot have its two fields set after it is built.
PaintSpec blackPaint()
{
    PaintSpec p;
    p.kind = PaintSpec::KindColor;
    p.color = ColorSpec(); // black; ColorSpec::black may not be built yet
    return p;
}
} // namespace

const PaintSpec FeFlood::ms_oBlack = blackPaint();

FeFlood::FeFlood(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FEFLOOD), SVG_FE_FLOOD, document)
{
    parseAttributes();
}

FeFlood::FeFlood(const FeFlood& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oFloodColor(other.m_oFloodColor),
      m_oFloodOpacity(other.m_oFloodOpacity)
{
}

FeFlood::~FeFlood() = default;

// Colour and opacity are kept apart, and compile writes them as three floats and one. currentColor
// is stored as a kind and gets its colour only when the filter is compiled.
bool FeFlood::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name, SVG::FLOOD_COLOR))
        return m_oFloodColor.parse(value), true;
    if (isSvg(name, SVG::FLOOD_OPACITY))
        return m_oFloodOpacity.parse(value), true;
    // Has to stand before the base call, which would otherwise store the input and claim the
    // attribute.
    if (isSvg(name, SVG::IN1))
        return false; // a flood has no input
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeFlood::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeFlood(*this, parent, document);
}

AnimationTarget* FeFlood::findTarget(const char* attributeName)
{
    if (named(attributeName, "flood-color"))
        return &m_oFloodColor;
    if (named(attributeName, "flood-opacity"))
        return &m_oFloodOpacity;
    // Refused here as well, or the base would offer its m_oIn for an animation that has no effect
    // on a flood.
    if (named(attributeName, "in"))
        return nullptr;
    return FilterPrimitive::findTarget(attributeName);
}

// ---- feGaussianBlur ---------------------------------------------------------------------------

FeGaussianBlur::FeGaussianBlur(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FEGAUSSIANBLUR), SVG_FE_GAUSSIAN_BLUR, document)
{
    parseAttributes();
}

FeGaussianBlur::FeGaussianBlur(const FeGaussianBlur& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oStdDeviation(other.m_oStdDeviation)
{
}

FeGaussianBlur::~FeGaussianBlur() = default;

bool FeGaussianBlur::parseAttribute(const XMLName& name, const char* value)
{
    // The fallback for unusable text is the zero list, which means no blur. A single number is
    // stored as one; compile uses it for both axes.
    if (isSvg(name, SVG::STDDEVIATION))
        return m_oStdDeviation.parse(value, CoordListSpec::zero), true;
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeGaussianBlur::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeGaussianBlur(*this, parent, document);
}

AnimationTarget* FeGaussianBlur::findTarget(const char* attributeName)
{
    if (named(attributeName, "stdDeviation"))
        return &m_oStdDeviation;
    return FilterPrimitive::findTarget(attributeName);
}

// ---- feImage ----------------------------------------------------------------------------------

FeImage::FeImage(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FEIMAGE), SVG_FE_IMAGE, document)
{
    parseAttributes();
}

FeImage::FeImage(const FeImage& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oHref(other.m_oHref),
      m_oPreserveAspectRatio(other.m_oPreserveAspectRatio)
{
}

FeImage::~FeImage() = default;

// The link is taken in the XLink namespace and in the SVG one, so both spellings set the same
// value. Other primitives do not know it and pass it on.
bool FeImage::parseAttribute(const XMLName& name, const char* value)
{
    if (name.name == XLINK::HREF && (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::XLINK))
        return m_oHref.setSpecifiedValue(value);
    if (isSvg(name, SVG::PRESERVEASPECTRATIO))
        return m_oPreserveAspectRatio.setSpecifiedValue(value);
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeImage::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeImage(*this, parent, document);
}

AnimationTarget* FeImage::findTarget(const char* attributeName)
{
    // Animations may name the link in three ways: plain, with the prefix, or as namespace, bar and
    // local name. The third form is joined once, at the first call.
    static const std::string joined = std::string(XMLNamespaces::XLINK.c_str()) + "|href";
    if (named(attributeName, "href") || named(attributeName, "xlink:href") || joined == attributeName)
        return &m_oHref;
    if (named(attributeName, "preserveAspectRatio"))
        return &m_oPreserveAspectRatio;
    return FilterPrimitive::findTarget(attributeName);
}

// ---- feMerge and feMergeNode ------------------------------------------------------------------

FeMerge::FeMerge(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FEMERGE), SVG_FE_MERGE, document)
{
    // There are no members of its own to fill, but the region, result and colour space of the base
    // are parsed from here too.
    parseAttributes();
}

// Nothing to copy beyond the base: the inputs are child elements and not members, so copying them
// is not done here.
FeMerge::FeMerge(const FeMerge& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document)
{
}

FeMerge::~FeMerge() = default;

bool FeMerge::parseAttribute(const XMLName& name, const char* value)
{
    // Comes before the base call for the same reason as in feFlood: the base would accept `in`,
    // and compile never reads it from a merge.
    if (isSvg(name, SVG::IN1))
        return false; // the inputs are the merge nodes
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeMerge::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeMerge(*this, parent, document);
}

AnimationTarget* FeMerge::findTarget(const char* attributeName)
{
    // Keeps animations off the base's input, which a merge does not use; they have to target a
    // merge node instead.
    if (named(attributeName, "in"))
        return nullptr;
    return FilterPrimitive::findTarget(attributeName);
}

// Derived from Element and not from FilterPrimitive, so it has no region, result or index of its
// own. Compile reads it only as a direct child of a feMerge; elsewhere it is passed over.
FeMergeNode::FeMergeNode(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, svgName(SVG::FEMERGENODE), attributes, SVG_FE_MERGE_NODE, nullptr, document)
{
    parseAttributes();
}

FeMergeNode::FeMergeNode(const FeMergeNode& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_oIn(other.m_oIn)
{
}

FeMergeNode::~FeMergeNode() = default;

// Only `in` is its own. Region attributes and `result` get no special treatment here and go to
// Element.
bool FeMergeNode::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name, SVG::IN1))
        return m_oIn.setSpecifiedValue(value);
    return Element::parseAttribute(name, value);
}

XMLElement* FeMergeNode::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeMergeNode(*this, parent, document);
}

// `in` is the one animatable value. There is no base call, so other names end in null.
AnimationTarget* FeMergeNode::findTarget(const char* attributeName)
{
    return named(attributeName, "in") ? &m_oIn : nullptr;
}

// ---- feOffset ---------------------------------------------------------------------------------

FeOffset::FeOffset(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : FilterPrimitive(parent, attributes, svgName(SVG::FEOFFSET), SVG_FE_OFFSET, document)
{
    parseAttributes();
}

// Both distances are copied as specified; the region, input and result name come with the base.
FeOffset::FeOffset(const FeOffset& other, XMLElement* parent, XMLDocument* document)
    : FilterPrimitive(other, parent, document), m_oDx(other.m_oDx), m_oDy(other.m_oDy)
{
}

FeOffset::~FeOffset() = default;

// The two distances count as handled whatever their text, and compile writes them as plain floats
// without converting them by the primitive units.
bool FeOffset::parseAttribute(const XMLName& name, const char* value)
{
    if (isSvg(name, SVG::DX))
        return m_oDx.parse(value), true;
    if (isSvg(name, SVG::DY))
        return m_oDy.parse(value), true;
    return FilterPrimitive::parseAttribute(name, value);
}

XMLElement* FeOffset::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new FeOffset(*this, parent, document);
}

// Horizontal and vertical distance are separate targets, so a movement along both axes needs an
// animation for each.
AnimationTarget* FeOffset::findTarget(const char* attributeName)
{
    if (named(attributeName, "dx"))
        return &m_oDx;
    if (named(attributeName, "dy"))
        return &m_oDy;
    return FilterPrimitive::findTarget(attributeName);
}

} // namespace svg
