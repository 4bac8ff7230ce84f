// Presentation attributes, the `style` attribute and the property traits of svg::Properties.
#include "device/svglib/style/Properties.h"

#include "device/svglib/style/AttributeParsers.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/internal/CFormat.h"
#include "device/svglib/style/internal/PropertyAccess.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

// Time handed to resetToBaseValue when a trait setter has written the specified value itself.
const ClockValue kIndefinite(ClockValue::Indefinite, svg::ticks(0));

// Writes `out` only on success. Callers pass an uninitialised variable, so they must test the
// result before reading it.
bool lookupProperty(const char* text, PropertyName& out)
{
    int32_t v = 0;
    if (!Properties::parseProperty->lookup(text, v))
        return false;
    out = static_cast<PropertyName>(v);
    return true;
}

} // namespace

// The result says whether the name was recognised, not whether the value was good: what
// parseDeclarationList and setStringTraitI return is dropped. `value` must not be null, since both
// paths read it as a C string.
bool Properties::parseAttribute(const XMLName& name, const char* value, XMLDocument* document)
{
    if (name.ns != XMLNamespaces::SVG || !name.name)
        return false;
    static const Quark kStyle("style"); // names are interned: one comparison
    if (name.name == kStyle) {
        const char* cursor = value;
        parseDeclarationList(cursor, document);
        return true;
    }
    int32_t v = 0;
    if (!parseProperty->get(name.name, v))
        return false;
    setStringTraitI(static_cast<PropertyName>(v), value, true);
    return true;
}

// A removed attribute is treated as if "inherit" had been written. An existing object therefore
// stays in place with its flags set, and a property without an object only gets its marker bit.
void Properties::attributeRemoved(const XMLName& name)
{
    int32_t v = 0;
    if (name.ns != XMLNamespaces::SVG || !name.name || !parseProperty->get(name.name, v))
        return;
    if (v >= 0 && v < kFirstNonInheritedProperty)
        setStringTraitI(static_cast<PropertyName>(v), "inherit", true);
}

// True means the list ended at the terminator or at a '}', and the cursor is left on that
// character for the caller. The first malformed declaration stops the parse with false, but
// declarations already applied before it stay applied.
bool Properties::parseDeclarationList(const char*& cursor, XMLDocument* document)
{
    for (;;) {
        while (isWsp(*cursor))
            ++cursor;
        if (*cursor == '\0' || *cursor == '}')
            return true;
        if (!parseDeclaration(cursor, document))
            return false;
        // A successful parseDeclaration stops on the terminator, ';' or '}'. With two of these
        // ruled out here, the increment below skips just a ';' and cannot run past the end of the
        // string.
        if (*cursor == '\0' || *cursor == '}')
            return true;
        ++cursor; // the ';'
    }
}

// Fails only when the identifier or the ':' is missing. An unknown name or an unacceptable value
// still returns true, so the rest of the list is read.
bool Properties::parseDeclaration(const char*& cursor, XMLDocument*)
{
    std::string ident;
    if (!parseIdent(cursor, ident))
        return false;
    while (isWsp(*cursor))
        ++cursor;
    if (*cursor != ':')
        return false;
    ++cursor;
    while (isWsp(*cursor))
        ++cursor;
    // No quoting or bracket matching: the first ';' or '}' ends the value.
    const char* begin = cursor;
    while (*cursor != '\0' && *cursor != ';' && *cursor != '}')
        ++cursor;
    const char* end = cursor;
    // Drops whitespace before the delimiter: "fill: red ;" yields "red". The test against `begin`
    // comes first so that an empty value ends as an empty string instead of reading backwards into
    // the name.
    while (end > begin && isWsp(end[-1]))
        --end;
    PropertyName property;
    // Looked up without interning: names that are no property (and "style") are ignored.
    if (lookupProperty(ident.c_str(), property))
        setStringTraitI(property, std::string(begin, end).c_str(), true);
    return true;
}

// Common path for attributes, declarations and the string trait. With `force` an unacceptable text
// still takes effect as the initial value; without it the call returns INVALID_ACCESS_ERR and the
// set keeps what it had.
int32_t Properties::setStringTraitI(PropertyName name, const char* value, bool force)
{
    if (name < 0 || name >= PROPERTY_COUNT)
        return NOT_SUPPORTED_ERR;
    PropertyBase* current = object(name);
    // Handled before any object is created, so inheriting a property that has no object costs one
    // bit. An existing object keeps its specified value; only the flags change.
    if (std::strcmp(value, "inherit") == 0) {
        if (current) {
            current->m_bSpecifiedInherit = current->m_bAnimatedInherit = true;
            current->markStale();
        } else {
            // The one is widened to 64 bits before the shift, because property numbers can exceed
            // the width of an int. The range check above keeps the shift count valid.
            m_uInherit |= uint64_t(1) << name;
        }
        return TRAIT_OK;
    }
    bool ok = false;
    if (!current) {
        // An object comes back even when the text is refused, with `ok` false. It is either handed
        // to insertObject or deleted here, so each path must do exactly one of the two.
        PropertyBase* made = createProperty(name, value, ok);
        if (force || ok) {
            insertObject(name, made);
            return TRAIT_OK;
        }
        delete made;
        return INVALID_ACCESS_ERR;
    }
    // A refused text leaves value and flags untouched, which is why the unforced path can simply
    // report the error.
    if (current->setSpecifiedValue(value))
        return TRAIT_OK;
    if (!force)
        return INVALID_ACCESS_ERR;
    // An unacceptable attribute value gives the property its initial value. The object is reset
    // in place rather than replaced: animation elements hold links to it.
    PropertyBase* initial = createProperty(name, value, ok);
    // Copies the specified value and flags, so the temporary can be deleted right after. Both
    // objects stand for the same property and so share a class, which the cast inside
    // adoptBaseValueFrom relies on.
    current->adoptBaseValueFrom(*initial);
    delete initial;
    return TRAIT_OK;
}

// Unforced, unlike attribute parsing: a bad text is reported and never replaced by the initial
// value.
int32_t Properties::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id < 0 || id >= PROPERTY_COUNT)
        return NOT_SUPPORTED_ERR;
    return setStringTraitI(static_cast<PropertyName>(id), value, false);
}

int32_t Properties::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (!isNumberProperty(id))
        return NOT_SUPPORTED_ERR;
    const auto name = static_cast<PropertyName>(id);
    PropertyBase* p = addProperty(name);
    // Writes the specified value through the returned reference. The flags must be cleared before
    // resetToBaseValue, which copies specified to animated only when the property does not
    // inherit.
    internal::floatValue(p, name, true) = value;
    p->m_bSpecifiedInherit = p->m_bAnimatedInherit = false;
    p->markStale();
    p->resetToBaseValue(kIndefinite);
    return TRAIT_OK;
}

int32_t Properties::setRGBColorTrait(int32_t id, const ColorSpec& value, XMLDocument*)
{
    if (id < 0 || id > 39)
        return NOT_SUPPORTED_ERR;
    const auto name = static_cast<PropertyName>(id);
    if (isPaintProperty(id)) {
        auto* p = static_cast<PaintProperty*>(addProperty(name));
        // A fresh PaintSpec replaces the old one whole, so an earlier reference or fallback does
        // not survive.
        PaintSpec paint;
        paint.kind = PaintSpec::KindColor;
        paint.color = value;
        p->m_oSpecified = paint;
    } else if (id == PROP_COLOR) {
        auto* c = static_cast<ColorProperty*>(addProperty(name));
        c->m_oSpecified = value;
    } else {
        return NOT_SUPPORTED_ERR;
    }
    // Both branches have created the object by now, so the shared steps can work on it through the
    // base class.
    PropertyBase* p = slot(name);
    p->m_bSpecifiedInherit = p->m_bAnimatedInherit = false;
    p->markStale();
    p->resetToBaseValue(kIndefinite);
    return TRAIT_OK;
}

// `presentation` selects the animated value at `time`; otherwise the base value is computed, with
// relative font sizes resolved.
int32_t Properties::getNumberTrait(int32_t id, bool presentation, const ClockValue& time, float& value) const
{
    if (!isNumberProperty(id))
        return NOT_SUPPORTED_ERR;
    const auto name = static_cast<PropertyName>(id);
    value = presentation ? getNumber(const_cast<Properties*>(this), name, time) : getNumberTraitBase(name, time);
    return TRAIT_OK;
}

int32_t Properties::getRGBColorTrait(int32_t id, bool presentation, const ClockValue& time, ColorSpec& value) const
{
    if (id < 0 || id > 39)
        return NOT_SUPPORTED_ERR;
    const auto name = static_cast<PropertyName>(id);
    auto* self = const_cast<Properties*>(this);
    if (isPaintProperty(id)) {
        const PaintSpec paint = presentation ? getPaint(self, name, time) : getPaintTraitBase(name, time);
        // `value` is left unwritten in this case. A base paint of currentColor has already become
        // a color, but a reference stays a reference even when its fallback is a color.
        if (paint.kind != PaintSpec::KindColor)
            return kNotAColor;
        for (int i = 0; i < 3; ++i)
            value[i] = paint.color[i];
        return TRAIT_OK;
    }
    if (id != PROP_COLOR)
        return NOT_SUPPORTED_ERR;
    if (presentation) {
        // Null means no object supplies the property, so the initial color applies.
        const PropertyBase* c = findProperty(self, PROP_COLOR, time);
        value = c ? static_cast<const ColorProperty*>(c)->m_oAnimated : ms_oInitialColor;
    } else {
        value = getColorTraitBase(name, time);
    }
    return TRAIT_OK;
}

int32_t Properties::getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const
{
    if (id < 0 || id >= PROPERTY_COUNT || isNumberProperty(id))
        return NOT_SUPPORTED_ERR;
    const auto name = static_cast<PropertyName>(id);
    auto* self = const_cast<Properties*>(this);
    if (name == PROP_COLOR) {
        ColorSpec c;
        if (presentation) {
            const PropertyBase* p = findProperty(self, name, time);
            c = p ? static_cast<const ColorProperty*>(p)->m_oAnimated : ms_oInitialColor;
        } else {
            c = getColorTraitBase(name, time);
        }
        value = c.unparse(1);
    } else if (isPaintProperty(id)) {
        value = (presentation ? getPaint(self, name, time) : getPaintTraitBase(name, time)).unparse();
    } else if (name == PROP_FONT_WEIGHT) {
        // Weights read as numbers: a base value stored as 1 under a parent weight of 400 gives
        // "700".
        const int w = presentation ? getChoice(self, name, time) : getChoiceTraitBase(name, time);
        value = internal::cfmt("%d", w);
    } else if (const StringToChoiceMap* map = choiceMap(name)) {
        // The choice value is the row index in the map, so row v holds the keyword for value v.
        const int v = presentation ? getChoice(self, name, time) : getChoiceTraitBase(name, time);
        // A keyword number with no row (additive animation can make one) reads as no text.
        value = v >= 0 && v < map->count() ? map->entries()[v].quark.str() : std::string();
    } else if (name == PROP_FONT_FAMILY) {
        if (presentation) {
            const PropertyBase* p = findProperty(self, name, time);
            value = (p ? static_cast<const FontFamilyProperty*>(p)->m_oAnimated : ms_oInitialFontFamily).unparse();
        } else {
            value = getFontFamilyTraitBase(name, time).unparse();
        }
    } else if (name == PROP_STROKE_DASHARRAY) {
        if (presentation) {
            const PropertyBase* p = findProperty(self, name, time);
            value = (p ? static_cast<const DashArrayProperty*>(p)->m_oAnimated : ms_oInitialDashArray).unparse();
        } else {
            value = getDashArrayTraitBase(name, time).unparse();
        }
    } else if (name == PROP_CLIP_PATH || name == PROP_FILTER) {
        if (presentation) {
            const PropertyBase* p = findProperty(self, name, time);
            value = p ? static_cast<const StringProperty*>(p)->m_oAnimated : std::string();
        } else {
            value = getStringTraitBase(name, time);
        }
    } else {
        return NOT_SUPPORTED_ERR;
    }
    return TRAIT_OK;
}

bool Properties::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return ms_mapPropertiesTraits.lookup(this, name, info);
}

// Creates the object if the set has none, so that an animation has something to link to. The
// lookup must stay ahead of the two exclusions, which read `property`.
PropertyBase* Properties::findTarget(const char* name)
{
    PropertyName property;
    if (!name || !lookupProperty(name, property) || property == PROP_DIRECTION || property == PROP_UNICODE_BIDI)
        return nullptr;
    return addProperty(property);
}

namespace {

// The object that supplies the base value, and whether its specified (own) or animated
// (inherited) value is meant; null for the initial value.
const PropertyBase* baseSource(const Properties* set, PropertyName name, const ClockValue& time, bool& specified)
{
    // Stays false on every return but the last, telling the caller to read m_oAnimated.
    specified = false;
    auto* self = const_cast<Properties*>(set);
    PropertyBase* own = set->slot(name);
    if (!own)
        return Properties::findProperty(self, name, time); // the marker reads the parent
    // Done before the flags are read, and because this object's own animated value may be the one
    // returned below.
    own->bringUpToDate(time);
    if (own->m_bSpecifiedInherit) {
        // At the root there is nothing to inherit from, so the object's own animated value stands
        // in.
        if (!set->parent())
            return own;
        // An inheriting base value follows the parent's animated value, so an animation on the
        // parent shows through here.
        return Properties::findProperty(set->parent(), name, time);
    }
    specified = true;
    return own;
}

template <class P> const typename P::ValueType* baseValue(const Properties* set, PropertyName name,
                                                          const ClockValue& time, const PropertyBase** from = nullptr)
{
    // The cast below is unchecked: P must be the class used for `name`, which is why each caller
    // tests the name first. The result points into the supplying object, possibly an ancestor's,
    // so callers copy it.
    bool specified = false;
    const PropertyBase* p = baseSource(set, name, time, specified);
    if (from)
        *from = p;
    if (!p)
        return nullptr;
    const auto* typed = static_cast<const P*>(p);
    return specified ? &typed->m_oSpecified : &typed->m_oAnimated;
}

} // namespace

float Properties::getNumberTraitBase(PropertyName name, const ClockValue& time) const
{
    if (!isNumberProperty(name))
        return 0;
    bool specified = false;
    const PropertyBase* p = baseSource(this, name, time, specified);
    const float v = p ? internal::floatValue(const_cast<PropertyBase*>(p), name, specified)
                      : ms_aInitialNumberProperties[name];
    // The two relative sizes are stored as marker values, so exact float comparison is intended.
    // They scale the parent's size, or become fixed defaults when there is no parent.
    if (name == PROP_FONT_SIZE && (v == ms_fFontSizeSmaller || v == ms_fFontSizeLarger)) {
        const bool smaller = v == ms_fFontSizeSmaller;
        if (!m_pParent)
            return smaller ? ms_fFontSmallerDefault : ms_fFontLargerDefault;
        return getNumber(m_pParent, name, time) * (smaller ? ms_fFontSmaller : ms_fFontLarger);
    }
    return v;
}

int Properties::getChoiceTraitBase(PropertyName name, const ClockValue& time) const
{
    if (!isChoiceProperty(name))
        return 0;
    const int* v = baseValue<ChoiceProperty>(this, name, time);
    const int value = v ? *v : ms_aInitialChoiceProperties[name];
    // Stored weights 1 and 2 are relative to the parent: 1 adds 300 and 2 subtracts 300. The
    // result is clamped, so 700 + 300 gives 900 and 200 - 300 gives 100.
    if (name == PROP_FONT_WEIGHT && (value == 1 || value == 2)) {
        const int base = m_pParent ? getChoice(m_pParent, name, time) : ms_iInitialFontWeight;
        const int w = value == 1 ? base + 300 : base - 300;
        return w < 100 ? 100 : (w > 900 ? 900 : w);
    }
    return value;
}

std::string Properties::getStringTraitBase(PropertyName name, const ClockValue& time) const
{
    // Other names have objects of other classes, which baseValue would cast wrongly.
    if (name != PROP_CLIP_PATH && name != PROP_FILTER)
        return std::string();
    const std::string* v = baseValue<StringProperty>(this, name, time);
    return v ? *v : std::string();
}

ColorSpec Properties::getColorTraitBase(PropertyName name, const ClockValue& time) const
{
    if (name != PROP_COLOR)
        return ms_oInitialColor;
    const ColorSpec* v = baseValue<ColorProperty>(this, name, time);
    return v ? *v : ms_oInitialColor;
}

CoordListSpec Properties::getDashArrayTraitBase(PropertyName name, const ClockValue& time) const
{
    if (name != PROP_STROKE_DASHARRAY)
        return ms_oInitialDashArray;
    const CoordListSpec* v = baseValue<DashArrayProperty>(this, name, time);
    return v ? *v : ms_oInitialDashArray;
}

FontSet Properties::getFontFamilyTraitBase(PropertyName name, const ClockValue& time) const
{
    if (name != PROP_FONT_FAMILY)
        return ms_oInitialFontFamily;
    const FontSet* v = baseValue<FontFamilyProperty>(this, name, time);
    return v ? *v : ms_oInitialFontFamily;
}

PaintSpec Properties::getPaintTraitBase(PropertyName name, const ClockValue& time) const
{
    if (!isPaintProperty(name))
        return PaintSpec();
    const PropertyBase* from = nullptr;
    const PaintSpec* v = baseValue<PaintProperty>(this, name, time, &from);
    if (!v)
        return *ms_aInitialPaintProperties[name];
    // Works on a copy, so the stored paint keeps its keyword and later color changes still reach
    // it.
    PaintSpec paint = *v;
    // currentColor is taken from the set that owns the supplying object. A child with color blue
    // that gets its paint from a parent with color red therefore paints red.
    auto* colorFrom = from && from->m_pOwner ? from->m_pOwner : const_cast<Properties*>(this);
    auto currentColor = [&]() {
        const PropertyBase* c = findProperty(colorFrom, PROP_COLOR, time);
        return c ? static_cast<const ColorProperty*>(c)->m_oAnimated : ms_oInitialColor;
    };
    if (paint.kind == PaintSpec::KindCurrentColor) {
        paint.color = currentColor();
        paint.kind = PaintSpec::KindColor;
    } else if (paint.kind == PaintSpec::KindReference && paint.fallback == PaintSpec::FallbackCurrentColor) {
        // Only the fallback is settled; the kind remains a reference.
        paint.color = currentColor();
        paint.fallback = PaintSpec::FallbackColor;
    } else if (paint.kind == PaintSpec::KindSystem && paint.systemPaint >= 0 &&
               paint.systemPaint < PaintSpec::kChessBoard) {
        // The table packs red, green and blue into one integer, and the range test above protects
        // the index. For example 0xFF8000 gives about 1.0, 0.502 and 0. System paints from
        // kChessBoard on keep their kind.
        const uint32_t rgb = static_cast<uint32_t>(PaintSpec::ms_aSystemColors[paint.systemPaint]);
        paint.color = ColorSpec::from(CSS_SRGB, ((rgb >> 16) & 0xff) * 0.003921569f,
                                      ((rgb >> 8) & 0xff) * 0.003921569f, (rgb & 0xff) * 0.003921569f);
        paint.kind = PaintSpec::KindColor;
    }
    return paint;
}

} // namespace svg
