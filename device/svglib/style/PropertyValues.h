// The value classes of the presentation properties and of animatable element attributes:
// svg::Number, OpacityValue, FontSize, Choice, String, Color, Paint, DashArray, FontFamily,
// Length, CoordList and AutoNumber. They differ from their svg::Property base only in `resolve`: the
// inheritance walk with each class's fallback and its final form (clamps, relative font sizes
// and weights, current colour and system colours). Player thread only.
#pragma once

#include "device/svglib/graphics/CoordListSpec.h"
#include "device/svglib/graphics/FontSet.h"
#include "device/svglib/style/AutoNumberSpec.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/LengthSpec.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/Property.h"
#include "device/svglib/style/PropertyParsers.h"

#include <string>

namespace svg {

// The whole text must be one colour.
template <> struct ParseObject<ColorSpec> {
    bool operator()(const char* text, ColorSpec& out) const { return out.parse(text, nullptr); }
};

using NumberProperty = Property<float, ParseNumber>;
using OpacityProperty = Property<float, ParseOpacityValue>;
using FontSizeProperty = Property<float, ParseFontSize>;
using ChoiceProperty = Property<int, ParseChoice>;
using StringProperty = Property<std::string, ParseString>;
using ColorProperty = Property<ColorSpec, ParseObject<ColorSpec>>;
using PaintProperty = Property<PaintSpec, ParseObject<PaintSpec>>;
using DashArrayProperty = Property<CoordListSpec, ParseDashArray>;
using FontFamilyProperty = Property<FontSet, ParseObject<FontSet>>;
using LengthProperty = Property<LengthSpec, ParseObject<LengthSpec>>;
using CoordListProperty = Property<CoordListSpec, ParseObject<CoordListSpec>>;
using AutoNumberProperty = Property<AutoNumberSpec, ParseObject<AutoNumberSpec>>;

class Number : public NumberProperty {
public:
    Number() = default;
    Number(const Number& source, Properties* owner) : NumberProperty(source, owner) {}
    void resolve(const ClockValue& time) override;
};

class OpacityValue : public OpacityProperty {
public:
    OpacityValue() = default;
    OpacityValue(const OpacityValue& source, Properties* owner) : OpacityProperty(source, owner) {}
    // Number walk, then clamped to 0..1.
    void resolve(const ClockValue& time) override;
};

class FontSize : public FontSizeProperty {
public:
    FontSize() = default;
    FontSize(const FontSize& source, Properties* owner) : FontSizeProperty(source, owner) {}
    // Number walk, then "smaller" and "larger" against the parent set's size.
    void resolve(const ClockValue& time) override;
};

class Choice : public ChoiceProperty {
public:
    Choice() = default;
    explicit Choice(const StringToChoiceMap* map) : ChoiceProperty(ParseChoice{map}) {}
    Choice(const Choice& source, Properties* owner) : ChoiceProperty(source, owner) {}
    // Choice walk, then "bolder" and "lighter" for font-weight.
    void resolve(const ClockValue& time) override;
};

class String : public StringProperty {
public:
    String() = default;
    String(const String& source, Properties* owner) : StringProperty(source, owner) {}
    void resolve(const ClockValue& time) override;
};

class Color : public ColorProperty {
public:
    Color() = default;
    Color(const Color& source, Properties* owner) : ColorProperty(source, owner) {}
    void resolve(const ClockValue& time) override;
};

class Paint : public PaintProperty {
public:
    Paint() = default;
    Paint(const Paint& source, Properties* owner) : PaintProperty(source, owner) {}
    // Paint walk, then currentColor from the owner's `color` and system colours as colours.
    void resolve(const ClockValue& time) override;
};

class DashArray : public DashArrayProperty {
public:
    DashArray() = default;
    DashArray(const DashArray& source, Properties* owner) : DashArrayProperty(source, owner) {}
    void resolve(const ClockValue& time) override;
};

class FontFamily : public FontFamilyProperty {
public:
    FontFamily() = default;
    FontFamily(const FontFamily& source, Properties* owner) : FontFamilyProperty(source, owner) {}
    void resolve(const ClockValue& time) override;
};

class Length : public LengthProperty {
public:
    Length() = default;
    Length(const Length& source, Properties* owner) : LengthProperty(source, owner) {}
};

class CoordList : public CoordListProperty {
public:
    CoordList() = default;
    CoordList(const CoordList& source, Properties* owner) : CoordListProperty(source, owner) {}
};

// A number or auto (layout window sizes, frame sizes); the generic inheritance walk.
class AutoNumber : public AutoNumberProperty {
public:
    AutoNumber() = default;
    AutoNumber(const AutoNumber& source, Properties* owner) : AutoNumberProperty(source, owner) {}
};

} // namespace svg
