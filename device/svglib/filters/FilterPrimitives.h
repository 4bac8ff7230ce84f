// The filter primitive elements (feBlend … feOffset, and feMergeNode): document elements that
// hold their attributes as animatable values with fallbacks and name the animation target of
// each. They draw nothing; the `filter` element reads them when it compiles its program.
// Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"
#include "device/svglib/filters/internal/FilterValues.h"
#include "device/svglib/style/StringToChoiceMap.h"

namespace svg {

// Stays abstract, since duplicate() is pure here: a new primitive has to supply its own copy, and
// one that adds attributes extends parseAttribute() and findTarget() for them.
class FilterPrimitive : public Element {
public:
    // Builds the common members; the concrete class parses the attributes.
    FilterPrimitive(XMLElement* parent, const XMLAttributeMap& attributes, const XMLName& name, SVGElement kind,
                    XMLDocument* document);
    // Parent and document are passed in beside `other`, so a copy can be put into a different tree
    // from the one it was taken from.
    FilterPrimitive(const FilterPrimitive& other, XMLElement* parent, XMLDocument* document);
    ~FilterPrimitive() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    AnimationTarget* findTarget(const char* attributeName) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override = 0;

    // These four start as Auto, which keeps an edge that was not given apart from a length of 0.
    // The engine makes the same distinction with one flag per edge, and an edge without a value
    // keeps the default derived from the primitive's inputs.
    filters_internal::FilterLength m_oX{LengthSpec::Auto};
    filters_internal::FilterLength m_oY{LengthSpec::Auto};
    filters_internal::FilterLength m_oWidth{LengthSpec::Auto};
    filters_internal::FilterLength m_oHeight{LengthSpec::Auto};
    filters_internal::FilterText m_oResult;
    filters_internal::FilterText m_oIn;
    // color-interpolation-filters: -1 as the filter element says, 0 sRGB, 1 linearRGB.
    int8_t m_iColorSpace = -1;
};

// color-interpolation-filters: 0 sRGB, 1 linearRGB ("auto" is linearRGB), -1 for "inherit" and
// anything unknown.
int8_t parseColorInterpolationFilters(const char* value);
bool isColorInterpolationFilters(const XMLName& name);

// Takes two inputs, the inherited m_oIn and its own m_oIn2. The mode numbers are what
// blendOperator() in the engine switches on, so a new mode needs a table entry, a larger array
// bound and a case there; a number without a case is drawn as "normal".
class FeBlend : public FilterPrimitive {
public:
    FeBlend(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeBlend(const FeBlend& other, XMLElement* parent, XMLDocument* document);
    ~FeBlend() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    // "normal" 0, "multiply" 1, "screen" 2, "darken" 3, "lighten" 4.
    static const StringToChoiceMap::Entry ms_aStringToMode[5];
    // Has static storage because m_oMode is given its address, which must stay valid as long as an
    // element exists.
    static const StringToChoiceMap ms_mapStringToMode;

    // Both starting numbers are 0, that is "normal".
    filters_internal::FilterChoice m_oMode{0, 0, &ms_mapStringToMode};
    filters_internal::FilterText m_oIn2;
};

// The type decides how many numbers belong to the primitive: the engine reads 20 for "matrix", 1
// for "saturate" or "hueRotate" and none for "luminanceToAlpha". A list of another length would
// shift the words that follow it in the program.
class FeColorMatrix : public FilterPrimitive {
public:
    FeColorMatrix(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeColorMatrix(const FeColorMatrix& other, XMLElement* parent, XMLDocument* document);
    ~FeColorMatrix() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    // The list a type has while no `values` is given: the identity matrix (matrix), 1
    // (saturate), 0 (hueRotate), none otherwise.
    static const CoordListSpec& defaultValues(int type);

    // "matrix" 0, "saturate" 1, "hueRotate" 2, "luminanceToAlpha" 3.
    static const StringToChoiceMap::Entry ms_aStringToType[4];
    static const StringToChoiceMap ms_mapStringToType;

    filters_internal::FilterChoice m_oType{0, 0, &ms_mapStringToType};
    // Starts with the list for type 0, in step with the 0 that m_oType starts with; change one and
    // the other has to follow.
    filters_internal::FilterList m_oValues{defaultValues(0)};
    // Needed because the default list depends on the type: the list alone does not tell whether it
    // came from the document or is the default of some type.
    bool m_bHasValues = false; // a `values` attribute was parsed
};

// The operator number chooses the engine's path: 5 goes to the per-pixel arithmetic pass and the
// others become a compositing operator.
class FeComposite : public FilterPrimitive {
public:
    FeComposite(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeComposite(const FeComposite& other, XMLElement* parent, XMLDocument* document);
    ~FeComposite() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    // "over" 0, "in" 1, "out" 2, "atop" 3, "xor" 4, "arithmetic" 5.
    static const StringToChoiceMap::Entry ms_aStringToOperator[6];
    static const StringToChoiceMap ms_mapStringToOperator;

    filters_internal::FilterChoice m_oOperator{0, 0, &ms_mapStringToOperator};
    filters_internal::FilterText m_oIn2;
    // The engine reads these four numbers for "arithmetic" alone. With all of them 0 the SVG
    // formula k1*i1*i2 + k2*i1 + k3*i2 + k4 gives a transparent result.
    filters_internal::FilterNumber m_aK[4] = {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
};

// Reads no input. Colour and opacity are separate members, so each can be animated alone; in the
// program they become four numbers, with red, green and blue before the opacity.
class FeFlood : public FilterPrimitive {
public:
    FeFlood(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeFlood(const FeFlood& other, XMLElement* parent, XMLDocument* document);
    ~FeFlood() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    static const PaintSpec ms_oBlack;

    filters_internal::FilterPaint m_oFloodColor{ms_oBlack, ms_oBlack};
    filters_internal::FilterOpacity m_oFloodOpacity{1.0f, 1.0f};
};

// Holds the deviation as a list because the attribute may give one number or two, while the
// engine's program has a number for x and one for y in each blur.
class FeGaussianBlur : public FilterPrimitive {
public:
    FeGaussianBlur(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeGaussianBlur(const FeGaussianBlur& other, XMLElement* parent, XMLDocument* document);
    ~FeGaussianBlur() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    filters_internal::FilterList m_oStdDeviation{CoordListSpec::zero};
};

// Both texts travel to the engine as strings. There the reference is turned into an instance of
// the target element, which is kept from frame to frame.
class FeImage : public FilterPrimitive {
public:
    FeImage(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeImage(const FeImage& other, XMLElement* parent, XMLDocument* document);
    ~FeImage() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    filters_internal::FilterText m_oHref;
    filters_internal::FilterText m_oPreserveAspectRatio;
};

// Adds no attribute members, as its inputs are described by feMergeNode elements. The engine
// accepts any number of them, including none, and paints them in order, the first at the bottom.
class FeMerge : public FilterPrimitive {
public:
    FeMerge(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeMerge(const FeMerge& other, XMLElement* parent, XMLDocument* document);
    ~FeMerge() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;
};

// A merge input; not a primitive of its own.
class FeMergeNode : public Element {
public:
    FeMergeNode(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeMergeNode(const FeMergeNode& other, XMLElement* parent, XMLDocument* document);
    ~FeMergeNode() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    // Declared here again because a merge node derives from Element and so does not inherit the
    // `in` member of FilterPrimitive.
    filters_internal::FilterText m_oIn;
};

// The engine treats the two distances as one vector: it goes through the element's matrix and is
// then rounded to whole pixels, so under a rotation dx alone can move the picture vertically.
class FeOffset : public FilterPrimitive {
public:
    FeOffset(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    FeOffset(const FeOffset& other, XMLElement* parent, XMLDocument* document);
    ~FeOffset() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    AnimationTarget* findTarget(const char* attributeName) override;

    filters_internal::FilterNumber m_oDx{0.0f, 0.0f};
    filters_internal::FilterNumber m_oDy{0.0f, 0.0f};
};

} // namespace svg
