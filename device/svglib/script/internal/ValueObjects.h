// The uDOM value objects (SVGMatrix, SVGPoint, SVGRect, SVGRGBColor) for the other bindings:
// making them, reading their records, and their prototypes for the global-object builder.
// Folder-private (script and scripthost); player thread.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/SVGRect.h"
#include "device/svglib/script/internal/Runtime.h"

namespace svg {

class ColorSpec;
class PathSpec;
class TextLayout;

// New value objects with the prototypes of the running call's runtime root; null when none can
// be made. A point or rectangle with `rootWrapper` (the root `svg` element's wrapper) is live:
// the point reads and writes the root's current translation, the rectangle reflects the root's
// animated viewport and refuses writes; once the root element is gone they read as free ones.
JSObject* newMatrixObject(JSContext* cx, const Matrix& m);
JSObject* newPointObject(JSContext* cx, float x, float y, ScriptRef* rootWrapper);
JSObject* newRectObject(JSContext* cx, const SVGRect& rect, ScriptRef* rootWrapper);
JSObject* newColorObject(JSContext* cx, const ColorSpec& color);
// The SVGRGBColor constructor's conversion of (red, green, blue) from 0-255 sRGB.
JSObject* newRGBColorObject(JSContext* cx, const JS::CallArgs& args);

// The record of an object of the class, null (false) for any other object.
Matrix* matrixOfObject(JSObject* object);
bool rectOfObject(JSObject* object, SVGRect& out);
ColorSpec* colorOfObject(JSObject* object);

// SVGPath: a new object holding a copy of `path`, and the record of one.
JSObject* newPathObject(JSContext* cx, const PathSpec& path);
PathSpec* pathOfObject(JSObject* object);
// TextMetrics of a laid-out text with the baseline offset and em size the canvas used.
JSObject* newTextMetrics(JSContext* cx, const TextLayout& layout, float baseline, float em);

JSObject* getSVGMatrixProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGPointProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGRectProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGRGBColorProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGPathProto(JSContext* cx, JS::HandleObject global);
JSObject* getTextMetricsProto(JSContext* cx, JS::HandleObject global);

} // namespace svg
