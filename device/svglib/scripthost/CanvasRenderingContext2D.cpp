// The script classes of the canvas element (HTMLCanvasElement: width, height, getContext("2d"),
// toDataURL) and of its 2D context (CanvasRenderingContext2D over svg::Canvas2D: the state
// properties, the stack, transforms, paths, fill/stroke and the rectangle operations,
// isPointInPath/isPointInStroke, setLineDash/getLineDash). A context object keeps the canvas
// element's wrapper and finds the element's context on each call, so it never holds a context
// the element has let go. Drawing goes to the frame paint context published for the call
// (ms_cx.paintCtx); without one it is skipped. Player thread.
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/JSAdapter.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <js/Array.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace svg {

namespace {

constexpr int32_t kIndexSizeError = 1;
constexpr int32_t kNotSupportedError = 9;

// Slot 0: the native pointer (unused), slot 1: the canvas element's wrapper.
const JSClass kCanvas2DClass = {"CanvasRenderingContext2D", JSCLASS_HAS_RESERVED_SLOTS(2), nullptr, nullptr, nullptr,
                                nullptr};

Canvas* canvasOfWrapper(JSObject* wrapper)
{
    XMLElement* element = elementOf(wrapper);
    if (!element || !element->isEngineElement() || element->kind() != SVG_CANVAS)
        return nullptr;
    return static_cast<Canvas*>(static_cast<Element*>(element));
}

JSObject* canvasWrapperOf(const JS::CallArgs& args)
{
    if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kCanvas2DClass)
        return nullptr;
    const JS::Value v = JS::GetReservedSlot(&args.thisv().toObject(), 1);
    return v.isObject() ? &v.toObject() : nullptr;
}

// The receiver's context; null (undefined answered) for another receiver or a deleted canvas.
// A canvas that let its context go makes a new one, which this object then stands for.
Canvas2D* thisContext(JSContext* cx, const JS::CallArgs& args)
{
    Canvas* canvas = canvasOfWrapper(canvasWrapperOf(args));
    if (!canvas)
        return nullptr;
    Canvas2D* context = canvas->context2D();
    if (!jsa::refObject(context->scriptObject()))
        context->setScriptObject(jsa::refFor(cx, &args.thisv().toObject()));
    return context;
}

// Argument i as a number (undefined: NaN); false when the conversion raised.
bool number(JSContext* cx, const JS::CallArgs& args, unsigned i, double& out)
{
    if (i >= args.length()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return JS::ToNumber(cx, args[i], &out);
}

template <size_t N> bool numbers(JSContext* cx, const JS::CallArgs& args, double (&out)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (!number(cx, args, static_cast<unsigned>(i), out[i]))
            return false;
    return true;
}

// --- methods

#define CONTEXT_METHOD(name, count, body)                                                                        \
    bool name(JSContext* cx, unsigned argc, JS::Value* vp)                                                      \
    {                                                                                                            \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                        \
        args.rval().setUndefined();                                                                              \
        Canvas2D* c = thisContext(cx, args);                                                                         \
        if (!c)                                                                                                  \
            return true;                                                                                         \
        double n[count > 0 ? count : 1] = {};                                                                    \
        if (count > 0 && !numbers(cx, args, n))                                                                  \
            return false;                                                                                        \
        (void)n;                                                                                                 \
        body;                                                                                                    \
        return true;                                                                                             \
    }

CONTEXT_METHOD(ctx_save, 0, c->save())
CONTEXT_METHOD(ctx_restore, 0, c->restore())
CONTEXT_METHOD(ctx_scale, 2, c->scale(n[0], n[1]))
CONTEXT_METHOD(ctx_rotate, 1, c->rotate(n[0]))
CONTEXT_METHOD(ctx_translate, 2, c->translate(n[0], n[1]))
CONTEXT_METHOD(ctx_transform, 6, c->transform(n[0], n[1], n[2], n[3], n[4], n[5]))
CONTEXT_METHOD(ctx_setTransform, 6, c->setTransform(n[0], n[1], n[2], n[3], n[4], n[5]))
CONTEXT_METHOD(ctx_resetTransform, 0, c->resetTransform())
CONTEXT_METHOD(ctx_beginPath, 0, c->beginPath())
CONTEXT_METHOD(ctx_closePath, 0, c->closePath())
CONTEXT_METHOD(ctx_moveTo, 2, c->moveTo(n[0], n[1]))
CONTEXT_METHOD(ctx_lineTo, 2, c->lineTo(n[0], n[1]))
CONTEXT_METHOD(ctx_quadraticCurveTo, 4, c->quadraticCurveTo(n[0], n[1], n[2], n[3]))
CONTEXT_METHOD(ctx_bezierCurveTo, 6, c->bezierCurveTo(n[0], n[1], n[2], n[3], n[4], n[5]))
CONTEXT_METHOD(ctx_rect, 4, c->rect(n[0], n[1], n[2], n[3]))
CONTEXT_METHOD(ctx_fillRect, 4, c->fillRect(ms_cx.paintCtx, n[0], n[1], n[2], n[3]))
CONTEXT_METHOD(ctx_strokeRect, 4, c->strokeRect(ms_cx.paintCtx, n[0], n[1], n[2], n[3]))
CONTEXT_METHOD(ctx_clearRect, 4, c->clearRect(ms_cx.paintCtx, n[0], n[1], n[2], n[3]))
CONTEXT_METHOD(ctx_stroke, 0, c->stroke(ms_cx.paintCtx))

// "evenodd" as the rule argument at index i.
bool evenOddArgument(JSContext* cx, const JS::CallArgs& args, unsigned i)
{
    if (i >= args.length() || !args[i].isString())
        return false;
    std::string rule;
    return jsa::toUTF8(cx, args[i], rule) && rule == "evenodd";
}

bool ctx_fill(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (Canvas2D* c = thisContext(cx, args))
        c->fill(ms_cx.paintCtx, evenOddArgument(cx, args, 0));
    return true;
}

bool ctx_arc(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    double n[5];
    if (!c)
        return true;
    if (!numbers(cx, args, n))
        return false;
    if (!c->arc(n[0], n[1], n[2], n[3], n[4], args.length() > 5 && JS::ToBoolean(args[5])))
        return throwDOMException(cx, kIndexSizeError);
    return true;
}

bool ctx_ellipse(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    double n[7];
    if (!c)
        return true;
    if (!numbers(cx, args, n))
        return false;
    if (!c->ellipse(n[0], n[1], n[2], n[3], n[4], n[5], n[6], args.length() > 7 && JS::ToBoolean(args[7])))
        return throwDOMException(cx, kIndexSizeError);
    return true;
}

bool ctx_arcTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    double n[5];
    if (!c)
        return true;
    if (!numbers(cx, args, n))
        return false;
    if (!c->arcTo(n[0], n[1], n[2], n[3], n[4]))
        return throwDOMException(cx, kIndexSizeError);
    return true;
}

bool pointTest(JSContext* cx, unsigned argc, JS::Value* vp, bool strokeTest)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setBoolean(false);
    Canvas2D* c = thisContext(cx, args);
    double n[2];
    if (!c)
        return true;
    if (!numbers(cx, args, n))
        return false;
    args.rval().setBoolean(strokeTest ? c->isPointInStroke(ms_cx.paintCtx, n[0], n[1])
                                      : c->isPointInPath(ms_cx.paintCtx, n[0], n[1], evenOddArgument(cx, args, 2)));
    return true;
}

bool ctx_isPointInPath(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return pointTest(cx, argc, vp, false);
}

bool ctx_isPointInStroke(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return pointTest(cx, argc, vp, true);
}

bool ctx_setLineDash(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c)
        return true;
    bool isArray = false;
    if (args.length() < 1 || !args[0].isObject() || !JS::IsArrayObject(cx, args[0], &isArray) || !isArray) {
        JS::RootedValue error(cx);
        if (JSObject* e = newTypeError(cx, "setLineDash: the argument is not a sequence"))
            error.setObject(*e);
        JS_SetPendingException(cx, error);
        return false;
    }
    JS::RootedObject list(cx, &args[0].toObject());
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, list, &length))
        return false;
    std::vector<double> segments;
    JS::RootedValue item(cx);
    for (uint32_t i = 0; i < length; ++i) {
        double v = 0;
        if (!JS_GetElement(cx, list, i, &item) || !JS::ToNumber(cx, item, &v))
            return false;
        segments.push_back(v);
    }
    c->setLineDash(segments);
    return true;
}

bool ctx_getLineDash(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Canvas2D* c = thisContext(cx, args);
    const std::vector<float> none;
    const std::vector<float>& dash = c ? c->state().lineDash : none;
    JS::RootedObject list(cx, JS::NewArrayObject(cx, dash.size()));
    if (!list)
        return false;
    for (size_t i = 0; i < dash.size(); ++i)
        if (!JS_DefineElement(cx, list, static_cast<uint32_t>(i), static_cast<double>(dash[i]), JSPROP_ENUMERATE))
            return false;
    args.rval().setObject(*list);
    return true;
}

// --- properties

bool ctx_canvas(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* wrapper = canvasWrapperOf(args);
    if (wrapper && canvasOfWrapper(wrapper))
        args.rval().setObject(*wrapper);
    else
        args.rval().setNull();
    return true;
}

#define NUMBER_PROPERTY(name, field, setter)                                                                     \
    bool get_##name(JSContext* cx, unsigned argc, JS::Value* vp)                                                   \
    {                                                                                                            \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                        \
        Canvas2D* c = thisContext(cx, args);                                                                         \
        if (c)                                                                                                   \
            args.rval().setDouble(static_cast<double>(c->state().field));                                        \
        else                                                                                                     \
            args.rval().setUndefined();                                                                          \
        return true;                                                                                             \
    }                                                                                                            \
    bool set_##name(JSContext* cx, unsigned argc, JS::Value* vp)                                                \
    {                                                                                                            \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                        \
        args.rval().setUndefined();                                                                              \
        Canvas2D* c = thisContext(cx, args);                                                                         \
        double v = 0;                                                                                            \
        if (!c)                                                                                                  \
            return true;                                                                                         \
        if (!number(cx, args, 0, v))                                                                             \
            return false;                                                                                        \
        c->setter(v);                                                                                            \
        return true;                                                                                             \
    }

NUMBER_PROPERTY(lineWidth, lineWidth, setLineWidth)
NUMBER_PROPERTY(miterLimit, miterLimit, setMiterLimit)
NUMBER_PROPERTY(globalAlpha, globalAlpha, setGlobalAlpha)
NUMBER_PROPERTY(lineDashOffset, lineDashOffset, setLineDashOffset)

bool stringResult(JSContext* cx, const JS::CallArgs& args, const std::string& text)
{
    return JS_NewStringValue(cx, text.data(), text.size(), args.rval());
}

// A string setter: only strings are read (other values are ignored, as a colour or keyword
// that does not parse).
#define STRING_PROPERTY(name, getter, setter)                                                                    \
    bool get_##name(JSContext* cx, unsigned argc, JS::Value* vp)                                                \
    {                                                                                                            \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                        \
        Canvas2D* c = thisContext(cx, args);                                                                         \
        if (!c) {                                                                                                \
            args.rval().setUndefined();                                                                          \
            return true;                                                                                         \
        }                                                                                                        \
        return stringResult(cx, args, getter);                                                                   \
    }                                                                                                            \
    bool set_##name(JSContext* cx, unsigned argc, JS::Value* vp)                                                \
    {                                                                                                            \
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);                                                        \
        args.rval().setUndefined();                                                                              \
        Canvas2D* c = thisContext(cx, args);                                                                         \
        std::string text;                                                                                        \
        if (!c || args.length() < 1 || !args[0].isString())                                                      \
            return true;                                                                                         \
        if (!jsa::toUTF8(cx, args[0], text))                                                                     \
            return false;                                                                                        \
        c->setter(text);                                                                                         \
        return true;                                                                                             \
    }

STRING_PROPERTY(fillStyle, c->state().fillStyle, setFillStyle)
STRING_PROPERTY(strokeStyle, c->state().strokeStyle, setStrokeStyle)
STRING_PROPERTY(lineCap, Canvas2D::lineCapName(c->state().lineCap), setLineCap)
STRING_PROPERTY(lineJoin, Canvas2D::lineJoinName(c->state().lineJoin), setLineJoin)
STRING_PROPERTY(globalCompositeOperation, c->globalCompositeOperation(), setGlobalCompositeOperation)

#define PROPERTY(name) JS_PSGS(#name, get_##name, set_##name, JSPROP_ENUMERATE)

const JSPropertySpec kContextProperties[] = {JS_PSG("canvas", ctx_canvas, JSPROP_ENUMERATE),
                                             PROPERTY(lineWidth),
                                             PROPERTY(miterLimit),
                                             PROPERTY(globalAlpha),
                                             PROPERTY(lineDashOffset),
                                             PROPERTY(fillStyle),
                                             PROPERTY(strokeStyle),
                                             PROPERTY(lineCap),
                                             PROPERTY(lineJoin),
                                             PROPERTY(globalCompositeOperation),
                                             JS_PS_END};

const JSFunctionSpec kContextFunctions[] = {JS_FN("save", ctx_save, 0, 0),
                                            JS_FN("restore", ctx_restore, 0, 0),
                                            JS_FN("scale", ctx_scale, 2, 0),
                                            JS_FN("rotate", ctx_rotate, 1, 0),
                                            JS_FN("translate", ctx_translate, 2, 0),
                                            JS_FN("transform", ctx_transform, 6, 0),
                                            JS_FN("setTransform", ctx_setTransform, 6, 0),
                                            JS_FN("resetTransform", ctx_resetTransform, 0, 0),
                                            JS_FN("beginPath", ctx_beginPath, 0, 0),
                                            JS_FN("closePath", ctx_closePath, 0, 0),
                                            JS_FN("moveTo", ctx_moveTo, 2, 0),
                                            JS_FN("lineTo", ctx_lineTo, 2, 0),
                                            JS_FN("quadraticCurveTo", ctx_quadraticCurveTo, 4, 0),
                                            JS_FN("bezierCurveTo", ctx_bezierCurveTo, 6, 0),
                                            JS_FN("arcTo", ctx_arcTo, 5, 0),
                                            JS_FN("rect", ctx_rect, 4, 0),
                                            JS_FN("arc", ctx_arc, 5, 0),
                                            JS_FN("ellipse", ctx_ellipse, 7, 0),
                                            JS_FN("fill", ctx_fill, 0, 0),
                                            JS_FN("stroke", ctx_stroke, 0, 0),
                                            JS_FN("fillRect", ctx_fillRect, 4, 0),
                                            JS_FN("strokeRect", ctx_strokeRect, 4, 0),
                                            JS_FN("clearRect", ctx_clearRect, 4, 0),
                                            JS_FN("isPointInPath", ctx_isPointInPath, 2, 0),
                                            JS_FN("isPointInStroke", ctx_isPointInStroke, 2, 0),
                                            JS_FN("setLineDash", ctx_setLineDash, 1, 0),
                                            JS_FN("getLineDash", ctx_getLineDash, 0, 0),
                                            JS_FS_END};

// --- the canvas element

Canvas* thisCanvas(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? canvasOfWrapper(&args.thisv().toObject()) : nullptr;
}

bool canvas_size(JSContext*, unsigned argc, JS::Value* vp, bool height)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Canvas* canvas = thisCanvas(args);
    int32_t w = 0, h = 0;
    if (!canvas) {
        args.rval().setUndefined();
        return true;
    }
    // A script size is read back as written; an automatic one is decided now.
    if (!canvas->autoSize() || !canvas->getSize(w, h)) {
        w = canvas->bitmapWidth();
        h = canvas->bitmapHeight();
    }
    args.rval().setInt32(height ? h : w);
    return true;
}

bool canvas_setSize(JSContext* cx, unsigned argc, JS::Value* vp, bool height)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas* canvas = thisCanvas(args);
    double v = 0;
    if (!canvas)
        return true;
    if (!number(cx, args, 0, v))
        return false;
    if (height)
        canvas->setBitmapHeight(v);
    else
        canvas->setBitmapWidth(v);
    return true;
}

bool get_width(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return canvas_size(cx, argc, vp, false);
}
bool get_height(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return canvas_size(cx, argc, vp, true);
}
bool set_width(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return canvas_setSize(cx, argc, vp, false);
}
bool set_height(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return canvas_setSize(cx, argc, vp, true);
}

bool canvas_getContext(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    Canvas* canvas = thisCanvas(args);
    std::string type;
    if (!canvas || args.length() < 1)
        return true;
    JS::RootedValue typeValue(cx, args[0]);
    JS::RootedString typeString(cx, JS::ToString(cx, typeValue));
    if (!typeString || !jsa::toUTF8(cx, typeString, type))
        return false;
    if (type != "2d")
        return true;
    Canvas2D* context = canvas->context2D();
    if (JSObject* existing = jsa::refObject(context->scriptObject())) {
        args.rval().setObject(*existing);
        return true;
    }
    ScriptRuntime* runtime = runtimeOf(ms_cx.topLevel);
    JSObject* proto = runtime ? runtime->slot(SLOT_CANVAS2D_PROTO) : nullptr;
    if (!proto)
        return true;
    JS::RootedObject p(cx, proto);
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, &kCanvas2DClass, p));
    if (!object)
        return false;
    JS::SetReservedSlot(object, 1, JS::ObjectValue(args.thisv().toObject()));
    context->setScriptObject(jsa::refFor(cx, object));
    args.rval().setObject(*object);
    return true;
}

bool canvas_toDataURL(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return JS_NewStringValue(cx, "data:,", args.rval());
}

const JSPropertySpec kCanvasProperties[] = {JS_PSGS("width", get_width, set_width, JSPROP_ENUMERATE),
                                            JS_PSGS("height", get_height, set_height, JSPROP_ENUMERATE),
                                            JS_PS_END};

const JSFunctionSpec kCanvasFunctions[] = {JS_FN("getContext", canvas_getContext, 1, 0),
                                           JS_FN("toDataURL", canvas_toDataURL, 0, 0), JS_FS_END};

} // namespace

JSObject* getHTMLCanvasElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject svgElementProto)
{
    static const bool s_bRegistered =
        (registerElementClass(htmlCanvasElementClass(), 2, SLOT_HTMLCANVASELEMENT_PROTO), true);
    (void)s_bRegistered;
    return jsa::initClass(cx, global, svgElementProto, htmlCanvasElementClass(), &no_constructor, 0, kCanvasProperties,
                          kCanvasFunctions);
}

JSObject* getCanvas2DProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kCanvas2DClass, &no_constructor, 0, kContextProperties,
                          kContextFunctions);
}

} // namespace svg
