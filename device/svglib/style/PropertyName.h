// svg::PropertyName: the index of each of the 41 presentation properties in a property set
// (also its trait id). PROPERTY_COUNT marks a value object that belongs to no property.
#pragma once

#include <cstdint>

namespace svg {

enum PropertyName : int32_t {
    PROP_COLOR = 0,
    PROP_COLOR_RENDERING = 1,
    PROP_DIRECTION = 2,
    PROP_DISPLAY_ALIGN = 3,
    PROP_FILL = 4,
    PROP_FILL_OPACITY = 5,
    PROP_FILL_RULE = 6,
    PROP_FONT_FAMILY = 7,
    PROP_FONT_SIZE = 8,
    PROP_FONT_STYLE = 9,
    PROP_FONT_VARIANT = 10,
    PROP_FONT_WEIGHT = 11,
    PROP_IMAGE_RENDERING = 12,
    PROP_LINE_INCREMENT = 13,
    PROP_POINTER_EVENTS = 14,
    PROP_SHAPE_RENDERING = 15,
    PROP_STROKE = 16,
    PROP_STROKE_DASHARRAY = 17,
    PROP_STROKE_DASHOFFSET = 18,
    PROP_STROKE_LINECAP = 19,
    PROP_STROKE_LINEJOIN = 20,
    PROP_STROKE_MITERLIMIT = 21,
    PROP_STROKE_OPACITY = 22,
    PROP_STROKE_WIDTH = 23,
    PROP_TEXT_ALIGN = 24,
    PROP_TEXT_ANCHOR = 25,
    PROP_TEXT_RENDERING = 26,
    PROP_VISIBILITY = 27,
    PROP_AUDIO_LEVEL = 28,
    PROP_CLIP_PATH = 29,
    PROP_DISPLAY = 30,
    PROP_FILTER = 31,
    PROP_OPACITY = 32,
    PROP_SOLID_COLOR = 33,
    PROP_SOLID_OPACITY = 34,
    PROP_STOP_COLOR = 35,
    PROP_STOP_OPACITY = 36,
    PROP_UNICODE_BIDI = 37,
    PROP_VECTOR_EFFECT = 38,
    PROP_VIEWPORT_FILL = 39,
    PROP_VIEWPORT_FILL_OPACITY = 40,
    PROPERTY_COUNT = 41,
};

// Properties 0 to 27 inherit by default: a new set starts them at the inherit-from-parent marker.
constexpr int32_t kFirstNonInheritedProperty = PROP_AUDIO_LEVEL;

} // namespace svg
