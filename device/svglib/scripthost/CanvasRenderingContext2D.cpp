// The script classes of the canvas element (HTMLCanvasElement: width, height, getContext("2d"),
// toDataURL) and of its 2D context (CanvasRenderingContext2D over svg::Canvas2D: the state
// properties, the stack, transforms, paths, fill/stroke and the rectangle operations,
// isPointInPath/isPointInStroke, setLineDash/getLineDash). A context object keeps the canvas
// element's wrapper and finds the element's context on each call, so it never holds a context
// the element has let go. Drawing within a frame makes the bitmap from the frame paint context
// published for the call (ms_cx.paintCtx); outside one it is recorded and drawn at the canvas's
// next paint. drawImage draws at once, while its source is surely alive (outside a frame only
// into a bitmap that exists already). Player thread.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/HTMLImageElement.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/JSAdapter.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/script/internal/ValueObjects.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <js/Array.h>

#include <cmath>
#include <memory>
#include <limits>
#include <string>
#include <vector>

namespace svg {

namespace {

// The DOMException code for INDEX_SIZE_ERR, raised here for refused radii and image sizes.
constexpr int32_t kIndexSizeError = 1;

// Slot 0: the native pointer (unused), slot 1: the canvas element's wrapper.
const JSClass kCanvas2DClass = {"CanvasRenderingContext2D", JSCLASS_HAS_RESERVED_SLOTS(2), nullptr, nullptr, nullptr,
                                nullptr};

// CanvasGradient: slot 0 holds a heap std::shared_ptr to the gradient (shared with the states
// that paint with it).
using GradientPtr = std::shared_ptr<Canvas2D::Gradient>;

// Deletes only this object's heap-held share. The gradient itself lives on as long as a context
// state still paints with it.
void gradient_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<GradientPtr>(object);
}

const JSClassOps kGradientOps = {nullptr, nullptr,           nullptr, nullptr, nullptr,
                                 nullptr, gradient_finalize, nullptr, nullptr, nullptr};
// Foreground finalization keeps the delete in gradient_finalize on the engine's main thread;
// without the flag the collector could run it on a helper thread while the player uses the same
// gradient.
const JSClass kGradientClass = {"CanvasGradient", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                &kGradientOps,    nullptr,
                                nullptr,          nullptr};

// Null for anything that is not a gradient object, which is how styleSet tells a gradient from
// colour text. The answer is a share of its own, so the gradient outlives the script object if
// that is collected during the call.
GradientPtr gradientOf(JS::HandleValue value)
{
    if (!value.isObject())
        return nullptr;
    GradientPtr* p = jsa::privateOf<GradientPtr>(&value.toObject(), &kGradientClass);
    return p ? *p : nullptr;
}

// The gradient's script object: the living one, else a new one (in the shared realm).
JSObject* gradientObject(JSContext* cx, const GradientPtr& gradient)
{
    // Handing out the living object keeps identity: a script that assigns a gradient to fillStyle
    // and reads it back gets the same object, with the properties it may have put on it.
    if (JSObject* existing = jsa::refObject(gradient->scriptObject))
        return existing;
    ScriptRuntime* runtime = runtimeOf(ms_cx.topLevel);
    JSObject* proto = runtime ? runtime->slot(SLOT_CANVAS2D_PROTO_2) : nullptr;
    if (!proto)
        return nullptr;
    // Rooted before the allocation below, because a collection there may move or free what a bare
    // pointer refers to.
    JS::RootedObject p(cx, proto);
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    // The realm is entered before the object is made, so a gradient belongs to the shared global
    // and not to whichever document happened to ask for it first.
    JSAutoRealm realm(cx, shared);
    JSObject* object = JS_NewObjectWithGivenProto(cx, &kGradientClass, p);
    if (!object)
        return nullptr;
    // The object gets its own heap copy of the shared pointer, the one that gradient_finalize
    // deletes.
    jsa::setPrivate(object, new GradientPtr(gradient));
    // Records the object in the gradient, so that the next call finds it at the top of this
    // function instead of making a second one.
    resetScriptRef(gradient->scriptObject, jsa::refFor(cx, object));
    return object;
}

// A receiver that is not a gradient is ignored without an exception. Otherwise both arguments are
// converted, the offset first, before the gradient is touched, so a conversion that raises adds no
// stop.
bool gradient_addColorStop(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    GradientPtr gradient = gradientOf(args.thisv());
    if (!gradient)
        return true;
    double offset = 0;
    std::string color;
    // A missing offset converts to NaN and is left for addColorStop to judge; a missing colour
    // becomes the text "undefined".
    if (!JS::ToNumber(cx, args.get(0), &offset))
        return false;
    JS::RootedString text(cx, JS::ToString(cx, args.get(1)));
    if (!text || !jsa::toUTF8(cx, text, color))
        return false;
    // addColorStop reports through this flag which argument it refused: still false means the
    // offset was at fault, true means that the offset passed and the colour did not.
    bool offsetOk = false;
    if (!gradient->addColorStop(offset, color, offsetOk))
        return throwDOMException(cx, offsetOk ? 12 : 1); // SyntaxError, IndexSizeError
    return true;
}

const JSFunctionSpec kGradientFunctions[] = {JS_FN("addColorStop", gradient_addColorStop, 2, 0), JS_FS_END};

// The one place where a script object becomes a Canvas. Both the receiver checks of the element's
// own methods and those of the context go through it, so a null answer here turns the call into a
// no-op.
Canvas* canvasOfWrapper(JSObject* wrapper)
{
    XMLElement* element = elementOf(wrapper);
    if (!element || !element->isEngineElement() || element->kind() != SVG_CANVAS)
        return nullptr;
    // The casts hold only because of the two tests above: an engine element is an Element, and the
    // kind SVG_CANVAS makes it a Canvas. Keep the tests ahead of them.
    return static_cast<Canvas*>(static_cast<Element*>(element));
}

JSObject* canvasWrapperOf(const JS::CallArgs& args)
{
    // The class is compared before the slot is read, since a method can be called on any receiver
    // and an object of another class need not have a slot 1.
    if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kCanvas2DClass)
        return nullptr;
    const JS::Value v = JS::GetReservedSlot(&args.thisv().toObject(), 1);
    return v.isObject() ? &v.toObject() : nullptr;
}

// The receiver's context; null (undefined answered) for another receiver or a deleted canvas.
// A canvas that let its context go makes a new one, which this object then stands for.
Canvas2D* thisContext(JSContext* cx, const JS::CallArgs& args)
{
    // Goes from the receiver to its slot 1, to the element, to the element's context, on every
    // call. Nothing is cached in the context object, so there is no pointer to go stale between
    // calls.
    Canvas* canvas = canvasOfWrapper(canvasWrapperOf(args));
    if (!canvas)
        return nullptr;
    Canvas2D* context = canvas->context2D();
    // When the context has no living script object, the receiver takes that role. Otherwise
    // getContext would make a second object for the same canvas, and the two would not compare
    // equal.
    if (!jsa::refObject(context->scriptObject()))
        context->setScriptObject(jsa::refFor(cx, &args.thisv().toObject()));
    return context;
}

// Argument i as a number (undefined: NaN); false when the conversion raised.
bool number(JSContext* cx, const JS::CallArgs& args, unsigned i, double& out)
{
    // A missing argument gives what undefined would convert to, so fillRect(1, 2, 3) passes a
    // height of NaN and leaves it to Canvas2D to decide what that means.
    if (i >= args.length()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return JS::ToNumber(cx, args[i], &out);
}

// N comes from the size of the caller's array, so the count cannot drift from it. Arguments are
// converted from left to right and the first one that raises stops the rest; on false the tail of
// out is not filled, and the caller must return false at once to pass the exception on.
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

// Each line makes one native method: fetch the context, convert all arguments into n, then run the
// body, so that a conversion that raises leaves the context untouched. For ctx_scale that is n[0]
// and n[1]; a count of 0 still declares one element, as an array cannot have none. What the body
// returns is discarded. Drawing bodies pass ms_cx.paintCtx on, path and state bodies do not need
// it.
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
CONTEXT_METHOD(ctx_clip, 0, c->clip())

// fillText and strokeText (text, x, y, optional maxWidth): fewer than three arguments, a text
// that does not convert or a position that is not a number draw nothing; a fourth argument that
// is not a number is absent.
template <bool strokeIt> bool ctx_text(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    // The count is tested before any conversion, so a call with too few arguments runs no script
    // code of its arguments.
    if (!c || args.length() < 3)
        return true;
    std::string text;
    // A failing text conversion is swallowed and draws nothing, whereas a failing position below
    // is passed on to the script as an exception.
    if (!jsa::toUTF8(cx, args[0], text)) {
        JS_ClearPendingException(cx);
        return true;
    }
    double x = 0, y = 0;
    if (!number(cx, args, 1, x) || !number(cx, args, 2, y))
        return false;
    double maxWidth = 0;
    // Tests the type and does not convert: the number 100 limits the width, the string "100" does
    // not.
    const bool hasMax = args.length() > 3 && args[3].isNumber();
    if (hasMax)
        maxWidth = args[3].toNumber();
    // A null pointer means no width limit; maxWidth cannot say so itself, because 0 is a value a
    // script may pass.
    c->fillText(ms_cx.paintCtx, text, x, y, hasMax ? &maxWidth : nullptr, strokeIt, ms_cx.time);
    return true;
}

// Null is the answer to every failure: another receiver, no argument, a text that does not
// convert, no layout, or no result object. Exceptions on the way are cleared, so a script has to
// test the result.
bool ctx_measureText(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    Canvas2D* c = thisContext(cx, args);
    std::string text;
    if (!c || args.length() < 1)
        return true;
    if (!jsa::toUTF8(cx, args[0], text)) {
        JS_ClearPendingException(cx);
        return true;
    }
    float shift = 0;
    // The order counts: the preparation has to run before layout() is asked for, and it also fills
    // shift, which goes into the metrics with the layout.
    if (!c->textPreparationAlgorithm(text, shift, false, ms_cx.time) || !c->layout())
        return true;
    JSObject* metrics = newTextMetrics(cx, *c->layout(), shift, c->state().font.size);
    if (!metrics) {
        JS_ClearPendingException(cx);
        return true;
    }
    args.rval().setObject(*metrics);
    return true;
}

// Operations the canvas does not offer: patterns, focus rings, hit regions, scrolling.
bool ctx_createPattern(JSContext*, unsigned argc, JS::Value* vp)
{
    // Null instead of a missing function, so that a script that tries patterns can go on with its
    // fallback.
    JS::CallArgsFromVp(argc, vp).rval().setNull();
    return true;
}

bool ctx_drawCustomFocusRing(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgsFromVp(argc, vp).rval().setBoolean(false);
    return true;
}

// Stands behind four entries of the function table (drawSystemFocusRing, scrollPathIntoView,
// addHitRegion, removeHitRegion), so that calling them does not raise an error for a missing
// function.
bool ctx_nothing(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

// "evenodd" as the rule argument at index i.
bool evenOddArgument(JSContext* cx, const JS::CallArgs& args, unsigned i)
{
    // Only a string is looked at and nothing is converted, so a missing argument, an object or any
    // other word such as "nonzero" selects the non-zero rule.
    if (i >= args.length() || !args[i].isString())
        return false;
    std::string rule;
    return jsa::toUTF8(cx, args[i], rule) && rule == "evenodd";
}

// Written out instead of made by CONTEXT_METHOD, because its optional argument is a word and not a
// number.
bool ctx_fill(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (Canvas2D* c = thisContext(cx, args))
        c->fill(ms_cx.paintCtx, evenOddArgument(cx, args, 0));
    return true;
}

// The path calls with radii: N numbers, then (for arc and ellipse) the anticlockwise flag; a
// refused radius raises INDEX_SIZE_ERR.
template <size_t N, class Call> bool radiusCall(JSContext* cx, unsigned argc, JS::Value* vp, Call call)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    // Left without values on purpose: numbers either fills all N of them or the call returns
    // before n is read.
    double n[N];
    if (!c)
        return true;
    if (!numbers(cx, args, n))
        return false;
    // The flag sits right after the numbers, at index N: for arc(50, 50, 20, 0, 3, true) N is 5
    // and args[5] is the flag. Left out, it is false. Reading it as a boolean cannot raise, so it
    // needs no check.
    if (!call(c, n, args.length() > N && JS::ToBoolean(args[N])))
        return throwDOMException(cx, kIndexSizeError);
    return true;
}

// The lambda only spreads the array over the parameters; its result tells radiusCall whether the
// radii were accepted.
bool ctx_arc(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return radiusCall<5>(cx, argc, vp, [](Canvas2D* c, const double* n, bool anticlockwise) {
        return c->arc(n[0], n[1], n[2], n[3], n[4], anticlockwise);
    });
}

bool ctx_ellipse(JSContext* cx, unsigned argc, JS::Value* vp)
{
    // Seven numbers here, so the anticlockwise flag is the eighth argument.
    return radiusCall<7>(cx, argc, vp, [](Canvas2D* c, const double* n, bool anticlockwise) {
        return c->ellipse(n[0], n[1], n[2], n[3], n[4], n[5], n[6], anticlockwise);
    });
}

bool ctx_arcTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    // arcTo has no direction, so the flag that radiusCall passes is ignored and a sixth argument
    // has no effect.
    return radiusCall<5>(cx, argc, vp,
                         [](Canvas2D* c, const double* n, bool) { return c->arcTo(n[0], n[1], n[2], n[3], n[4]); });
}

// Shared by both tests. The answer is false from the start, so another receiver gets false and not
// undefined; only a coordinate whose conversion raises leaves with an exception.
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
    // The paint context goes along here too, though nothing is drawn. The rule argument comes
    // third and is read for the path test only, as a stroke has no fill rule.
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

// The receiver is checked but not used further: the gradient is made by a static function and is
// tied to no context, so it may be assigned to the fillStyle of another canvas.
bool ctx_createLinearGradient(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    double n[4];
    if (!thisContext(cx, args))
        return true;
    if (!numbers(cx, args, n))
        return false;
    // This local share keeps the gradient alive until gradientObject has given the script object
    // its own.
    GradientPtr gradient = Canvas2D::LinearGradient(n[0], n[1], n[2], n[3]);
    if (!gradient)
        return true; // not four numbers: null
    JSObject* object = gradientObject(cx, gradient);
    if (object)
        args.rval().setObject(*object);
    return true;
}

bool ctx_createRadialGradient(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    double n[6];
    if (!thisContext(cx, args))
        return true;
    if (!numbers(cx, args, n))
        return false;
    // Tells the two refusals apart: a negative radius raises an exception, while values that are
    // not numbers only give null. It must be looked at before the null test, which would hide the
    // exception.
    bool negative = false;
    GradientPtr gradient = Canvas2D::RadialGradient(n[0], n[1], n[2], n[3], n[4], n[5], negative);
    if (negative)
        return throwDOMException(cx, kIndexSizeError);
    if (!gradient)
        return true; // not six numbers: null
    JSObject* object = gradientObject(cx, gradient);
    if (object)
        args.rval().setObject(*object);
    return true;
}

// setLineDash: without an object argument nothing happens; a non-array or an empty array
// empties the dash list; any entry that is not a finite, non-negative number ignores the call.
bool ctx_setLineDash(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c || args.length() < 1 || !args[0].isObject())
        return true;
    bool isArray = false;
    // The check itself can raise, as it does for a revoked proxy; that exception is passed on.
    if (!JS::IsArrayObject(cx, args[0], &isArray))
        return false;
    // Stays empty for an object that is not an array, which then clears the dash list just as an
    // empty array does.
    std::vector<double> segments;
    if (isArray) {
        JS::RootedObject list(cx, &args[0].toObject());
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, list, &length))
            return false;
        JS::RootedValue item(cx);
        // The length was read once, before conversions that can run script code. A hole or an
        // element removed meanwhile reads as undefined and becomes NaN, so [5, , 3] is handed over
        // as 5, NaN, 3 and the whole call is ignored.
        for (uint32_t i = 0; i < length; ++i) {
            double v = 0;
            if (!JS_GetElement(cx, list, i, &item) || !JS::ToNumber(cx, item, &v))
                return false;
            segments.push_back(v);
        }
    }
    // The complete list is handed over in one step, after every element has converted; an
    // exception halfway leaves the old dashes in force.
    c->setLineDash(segments);
    return true;
}

bool ctx_getLineDash(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Canvas2D* c = thisContext(cx, args);
    // An empty list for another receiver, which so gets an empty array and not undefined. It is a
    // named local because the reference below may bind to it and must not outlive it.
    const std::vector<float> none;
    const std::vector<float>& dash = c ? c->state().lineDash : none;
    // A new array on each call, so a script that changes it does not change the context's dashes.
    JS::RootedObject list(cx, JS::NewArrayObject(cx, dash.size()));
    if (!list)
        return false;
    // The dashes are stored as float, so 0.1 reads back as 0.10000000149011612. Elements are
    // defined, not set, so that setters a script put on the prototypes do not run.
    for (size_t i = 0; i < dash.size(); ++i)
        if (!JS_DefineElement(cx, list, static_cast<uint32_t>(i), static_cast<double>(dash[i]), JSPROP_ENUMERATE))
            return false;
    args.rval().setObject(*list);
    return true;
}

// drawImage (image, dx, dy), (image, dx, dy, dw, dh), (image, sx, sy, sw, sh, dx, dy, dw, dh): the
// source is a script Image (loaded, a still picture) or another canvas element; positions that
// do not convert are 0, sizes that do not convert raise INDEX_SIZE_ERR.
bool ctx_drawImage(JSContext* cx, unsigned argc, JS::Value* vp)
{
    constexpr int32_t kTypeMismatchError = 17, kInvalidStateError = 11, kImageKind = 37;
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c)
        return true;
    // A missing source or one that is no object is refused before any number is converted.
    if (args.length() < 1 || !args[0].isObject())
        return throwDOMException(cx, kTypeMismatchError);
    JSObject* sourceObject = &args[0].toObject();
    Canvas2D::ImageSource source;
    if (HTMLImageElement* image = imageOfObject(sourceObject)) {
        // An image still on its way is an invalid state, not a wrong type, so a script can tell
        // "too early" from "never". A BROKEN image passes this test and goes on to the kind check.
        if (image->state() != HTMLImageElement::COMPLETE && image->state() != HTMLImageElement::BROKEN)
            return throwDOMException(cx, kInvalidStateError);
        if (image->elementKind() != kImageKind)
            return throwDOMException(cx, kTypeMismatchError);
        source.width = image->naturalWidth();
        source.height = image->naturalHeight();
        Container* container = ms_cx.container;
        // The picture is fetched only when the drawing asks for it, since it needs the paint
        // context of the target bitmap. The lambda holds bare pointers to the image and the
        // container, so it must not be kept beyond this call.
        source.picture = [image, container](PaintCtx& bitmap) { return image->getVideoSurface(container, &bitmap); };
    } else if (Canvas* canvas = canvasOfWrapper(sourceObject)) {
        // Asks for the existing context only: using a canvas as a source must not create a context
        // for it.
        Canvas2D* other = canvas->existingContext2D();
        // A canvas cannot be drawn onto itself.
        if (other == c)
            return throwDOMException(cx, kTypeMismatchError);
        source.width = static_cast<float>(canvas->bitmapWidth());
        source.height = static_cast<float>(canvas->bitmapHeight());
        if (other) {
            // Drawing that was recorded outside a frame is carried out first, so that the bitmap
            // taken next contains everything the script has drawn so far.
            other->flush();
            source.canvas = other->bitmap();
        }
        // Leaves before the numbers are looked at, so a source without a bitmap raises nothing
        // even when the sizes are unusable.
        if (!source.canvas)
            return true; // nothing drawn yet: nothing to draw
    } else {
        return throwDOMException(cx, kTypeMismatchError);
    }
    const unsigned given = args.length() - 1;
    // Rounds down to a form that exists: with 3 numbers after the image the first 2 count, with 5
    // to 7 the first 4, beyond 8 the first 8. With none or one there is no position and nothing is
    // drawn.
    const int count = given >= 8 ? 8 : given >= 4 ? 4 : given >= 2 ? 2 : 0;
    if (count == 0)
        return true;
    // Which of the numbers are sizes: 2: none; 4: the last two; 8: 2, 3, 6 and 7.
    auto isSize = [count](int i) { return count == 4 ? i >= 2 : count == 8 && (i % 4) >= 2; };
    // Filled in script order; drawImage gets count with it to know which of the three forms the
    // numbers follow.
    double n[8] = {};
    // Only a conversion that raises is replaced here. A text such as "abc" converts without an
    // error to NaN, which is passed on to drawImage as it is.
    for (int i = 0; i < count; ++i)
        if (!JS::ToNumber(cx, args[1 + i], &n[i])) {
            // Cleared in both cases: a size raises the DOM exception in place of the script's own
            // one, and a position goes on as 0.
            JS_ClearPendingException(cx);
            if (isSize(i))
                return throwDOMException(cx, kIndexSizeError);
            n[i] = 0;
        }
    // False from the context means that it refused the numbers themselves, which is reported like
    // a size that did not convert.
    if (!c->drawImage(ms_cx.paintCtx, source, count, n))
        return throwDOMException(cx, kIndexSizeError);
    return true;
}

// --- image data: createImageData makes one; the canvas pixels are not offered to scripts.

bool ctx_createImageData(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    // The context is needed only to check the receiver; the new image data does not depend on the
    // canvas.
    if (!thisContext(cx, args))
        return true;
    return checkedImageData(cx, args, 0, args.rval());
}

// True when args[0..count) all convert to integers.
bool integers(JSContext* cx, const JS::CallArgs& args, unsigned from, unsigned count, double* out)
{
    for (unsigned i = 0; i < count; ++i) {
        double v = 0;
        // Accepts 3 and "3", refuses 2.5, NaN and the infinities. The exception of a failed
        // conversion is dropped because the caller raises its own.
        if (!JS::ToNumber(cx, args[from + i], &v) || !std::isfinite(v) || v != std::trunc(v)) {
            JS_ClearPendingException(cx);
            return false;
        }
        // A caller that only wants the check may pass null for out.
        if (out)
            out[i] = v;
    }
    return true;
}

// Raises for every canvas context; the arguments only choose the code. Another receiver gets null
// without an exception.
bool ctx_getImageData(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    if (!thisContext(cx, args))
        return true;
    double n[4];
    if (args.length() < 4 || !integers(cx, args, 0, 4, n))
        return throwDOMException(cx, 9);
    // n is read only here, after integers has filled all four. getImageData(0, 0, 0, 10) raises
    // code 1 for the empty area, getImageData(0, 0, 10, 10) raises code 9, which is
    // NOT_SUPPORTED_ERR.
    return throwDOMException(cx, n[2] == 0 || n[3] == 0 ? kIndexSizeError : 9);
}

bool ctx_putImageData(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (!thisContext(cx, args))
        return true;
    // Raised whatever the arguments are; none of them is converted first.
    return throwDOMException(cx, 9);
}

// --- properties

bool ctx_canvas(JSContext*, unsigned argc, JS::Value* vp)
{
    // Does not go through thisContext, so that reading the property never makes a context. It
    // answers the wrapper from slot 1 itself, so it compares equal to the element on which
    // getContext was called.
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* wrapper = canvasWrapperOf(args);
    if (wrapper && canvasOfWrapper(wrapper))
        args.rval().setObject(*wrapper);
    else
        args.rval().setNull();
    return true;
}

// Makes get_ and set_ functions for one numeric property: field is the member of the context state
// that is read, setter the Canvas2D method that is called. Reading widens the stored value to
// double. Writing converts first and then passes the number on as it is, NaN included, so limits
// on the value belong in the Canvas2D setter.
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
NUMBER_PROPERTY(shadowOffsetX, shadowOffsetX, setShadowOffsetX)
NUMBER_PROPERTY(shadowOffsetY, shadowOffsetY, setShadowOffsetY)
NUMBER_PROPERTY(shadowBlur, shadowBlur, setShadowBlur)

bool stringResult(JSContext* cx, const JS::CallArgs& args, const std::string& text)
{
    // Passes the length along, so the text is not measured by its terminating zero. A string that
    // cannot be made returns false and leaves the exception to the script.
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

// fillStyle and strokeStyle: a CanvasGradient, or any other value as colour text (ignored when
// it does not parse).
template <bool strokeStyle> bool styleGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    // The same code serves both properties; the template argument picks the fill or the stroke
    // members of the state.
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c)
        return true;
    const Canvas2D::State& s = c->state();
    // A gradient goes before the colour text, so the text in the state counts only while the
    // gradient pointer is null. Binding a reference avoids taking another share just for the test.
    if (const GradientPtr& gradient = strokeStyle ? s.strokeGradient : s.fillGradient) {
        JSObject* object = gradientObject(cx, gradient);
        if (object)
            args.rval().setObject(*object);
        return true;
    }
    return stringResult(cx, args, strokeStyle ? s.strokeStyle : s.fillStyle);
}

template <bool strokeStyle> bool styleSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c || args.length() < 1)
        return true;
    // Tried before the text conversion; otherwise a gradient object would be turned into a string
    // and then ignored as a colour. The share taken here is moved into the context, which keeps it
    // after the script drops its object.
    if (GradientPtr gradient = gradientOf(args[0])) {
        if (strokeStyle)
            c->setStrokeGradient(std::move(gradient));
        else
            c->setFillGradient(std::move(gradient));
        return true;
    }
    std::string text;
    // Converts any value, unlike the setters of STRING_PROPERTY, which read strings only. An
    // object's own toString runs here, and when it raises the old style stays.
    JS::RootedString string(cx, JS::ToString(cx, args[0]));
    if (!string || !jsa::toUTF8(cx, string, text))
        return false;
    if (strokeStyle)
        c->setStrokeStyle(text);
    else
        c->setFillStyle(text);
    return true;
}

// The second macro argument is an expression over c, evaluated only after the receiver has been
// checked. Keywords are kept as enum values and named again on reading, so a getter answers the
// canonical word and not the text that was assigned.
STRING_PROPERTY(lineCap, Canvas2D::lineCapName(c->state().lineCap), setLineCap)
STRING_PROPERTY(lineJoin, Canvas2D::lineJoinName(c->state().lineJoin), setLineJoin)
STRING_PROPERTY(globalCompositeOperation, c->globalCompositeOperation(), setGlobalCompositeOperation)
STRING_PROPERTY(textAlign, Canvas2D::textAlignName(c->state().textAlign), setTextAlign)
STRING_PROPERTY(textBaseline, Canvas2D::textBaselineName(c->state().textBaseline), setTextBaseline)
STRING_PROPERTY(shadowColor, c->shadowColor(), setShadowColor)

bool get_imageSmoothingEnabled(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Canvas2D* c = thisContext(cx, args);
    if (c)
        args.rval().setBoolean(c->state().imageSmoothing);
    else
        args.rval().setUndefined();
    return true;
}

bool set_imageSmoothingEnabled(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    // Every value counts, as truth conversion cannot fail: a missing value, 0 or an empty string
    // turns smoothing off.
    if (Canvas2D* c = thisContext(cx, args))
        c->setImageSmoothing(JS::ToBoolean(args.get(0)));
    return true;
}

// currentTransform: a new SVGMatrix with a copy of the transform; an SVGMatrix sets it, any
// other value is ignored.
bool get_currentTransform(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c)
        return true;
    // Because the matrix is a copy, changing its members has no effect on the context until the
    // script assigns it back to currentTransform.
    JSObject* matrix = newMatrixObject(cx, c->state().transform);
    if (matrix)
        args.rval().setObject(*matrix);
    else
        args.rval().setNull();
    return true;
}

bool set_currentTransform(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    // get(0) answers undefined when there is no argument, so args[0] is indexed only once it is
    // known to exist.
    const Matrix* m = args.get(0).isObject() ? matrixOfObject(&args[0].toObject()) : nullptr;
    // The six numbers are copied, so changing the SVGMatrix later does not move the drawing. This
    // replaces the transform and does not multiply with the current one.
    if (c && m)
        c->setTransform(m->a, m->b, m->c, m->d, m->e, m->f);
    return true;
}

bool get_font(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    return c ? stringResult(cx, args, c->font()) : true;
}

// Reads any value as text, as styleSet does. Unlike the other setters it also needs the element,
// whose properties go to setFont with the text.
bool set_font(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas2D* c = thisContext(cx, args);
    if (!c || args.length() < 1)
        return true;
    std::string text;
    JS::RootedString string(cx, JS::ToString(cx, args[0]));
    if (!string || !jsa::toUTF8(cx, string, text))
        return false;
    // The element is looked up again from the receiver, because the context pointer alone does not
    // give access to it here.
    Canvas* canvas = canvasOfWrapper(canvasWrapperOf(args));
    c->setFont(text, canvas ? canvas->properties() : nullptr, ms_cx.time);
    return true;
}

// Builds a table entry from a single name by pasting get_ and set_ in front of it, so the script
// name and the two function names must agree. An accessor with other names, such as the style
// templates, needs its own JS_PSGS line.
#define PROPERTY(name) JS_PSGS(#name, get_##name, set_##name, JSPROP_ENUMERATE)

// canvas has a getter only and so is read-only for scripts. The end marker must stay last, as the
// engine reads the table up to it.
const JSPropertySpec kContextProperties[] = {JS_PSG("canvas", ctx_canvas, JSPROP_ENUMERATE),
                                             PROPERTY(lineWidth),
                                             PROPERTY(miterLimit),
                                             PROPERTY(globalAlpha),
                                             PROPERTY(lineDashOffset),
                                             JS_PSGS("fillStyle", styleGet<false>, styleSet<false>, JSPROP_ENUMERATE),
                                             JS_PSGS("strokeStyle", styleGet<true>, styleSet<true>, JSPROP_ENUMERATE),
                                             PROPERTY(shadowOffsetX),
                                             PROPERTY(shadowOffsetY),
                                             PROPERTY(shadowBlur),
                                             PROPERTY(shadowColor),
                                             PROPERTY(lineCap),
                                             PROPERTY(lineJoin),
                                             PROPERTY(globalCompositeOperation),
                                             PROPERTY(font),
                                             PROPERTY(textAlign),
                                             PROPERTY(textBaseline),
                                             PROPERTY(imageSmoothingEnabled),
                                             PROPERTY(currentTransform),
                                             JS_PS_END};

// The number in an entry is the function's length as scripts see it, not a limit or a check:
// drawImage says 3 and takes up to nine arguments. Each method tests its own argument count. The
// end marker must stay last.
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
                                            JS_FN("clip", ctx_clip, 0, 0),
                                            JS_FN("fillRect", ctx_fillRect, 4, 0),
                                            JS_FN("strokeRect", ctx_strokeRect, 4, 0),
                                            JS_FN("clearRect", ctx_clearRect, 4, 0),
                                            JS_FN("isPointInPath", ctx_isPointInPath, 2, 0),
                                            JS_FN("isPointInStroke", ctx_isPointInStroke, 2, 0),
                                            JS_FN("createLinearGradient", ctx_createLinearGradient, 4, 0),
                                            JS_FN("createRadialGradient", ctx_createRadialGradient, 6, 0),
                                            JS_FN("drawImage", ctx_drawImage, 3, 0),
                                            JS_FN("createImageData", ctx_createImageData, 1, 0),
                                            JS_FN("createPattern", ctx_createPattern, 1, 0),
                                            JS_FN("drawSystemFocusRing", ctx_nothing, 1, 0),
                                            JS_FN("drawCustomFocusRing", ctx_drawCustomFocusRing, 1, 0),
                                            JS_FN("scrollPathIntoView", ctx_nothing, 0, 0),
                                            JS_FN("addHitRegion", ctx_nothing, 1, 0),
                                            JS_FN("removeHitRegion", ctx_nothing, 1, 0),
                                            JS_FN("fillText", ctx_text<false>, 3, 0),
                                            JS_FN("strokeText", ctx_text<true>, 3, 0),
                                            JS_FN("measureText", ctx_measureText, 1, 0),
                                            JS_FN("getImageData", ctx_getImageData, 4, 0),
                                            JS_FN("putImageData", ctx_putImageData, 3, 0),
                                            JS_FN("setLineDash", ctx_setLineDash, 1, 0),
                                            JS_FN("getLineDash", ctx_getLineDash, 0, 0),
                                            JS_FS_END};

// --- the canvas element

Canvas* thisCanvas(const JS::CallArgs& args)
{
    // For the element's own methods the receiver is the wrapper itself; the context's methods find
    // the wrapper in slot 1 instead.
    return args.thisv().isObject() ? canvasOfWrapper(&args.thisv().toObject()) : nullptr;
}

// Serves width and height, chosen by the template argument. It reads the element and not the
// context, so asking for the size does not make a context.
template <bool height> bool canvas_size(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Canvas* canvas = thisCanvas(args);
    int32_t w, h;
    if (!canvas) {
        args.rval().setUndefined();
        return true;
    }
    // As stored: 0 while no size has been set or computed.
    w = canvas->bitmapWidth();
    h = canvas->bitmapHeight();
    args.rval().setInt32(height ? h : w);
    return true;
}

template <bool height> bool canvas_setSize(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Canvas* canvas = thisCanvas(args);
    double v = 0;
    if (!canvas)
        return true;
    // The conversion comes first, so that a value that raises leaves the size as it was. A missing
    // value arrives as NaN, and rounding and limits are left to the Canvas setters.
    if (!number(cx, args, 0, v))
        return false;
    if (height)
        canvas->setBitmapHeight(v);
    else
        canvas->setBitmapWidth(v);
    return true;
}


bool canvas_getContext(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Null stays the answer for another receiver, a missing type and a type that is not offered.
    args.rval().setNull();
    Canvas* canvas = thisCanvas(args);
    std::string type;
    if (!canvas || args.length() < 1)
        return true;
    JS::RootedValue typeValue(cx, args[0]);
    JS::RootedString typeString(cx, JS::ToString(cx, typeValue));
    if (!typeString || !jsa::toUTF8(cx, typeString, type))
        return false;
    // Compared exactly, with case: "2D" or "webgl" gives null and makes no context.
    if (type != "2d")
        return true;
    // From here on the element has a context, even when making the script object below fails.
    Canvas2D* context = canvas->context2D();
    // Repeated calls answer the same object while it is alive. Once it has been collected, a new
    // one is made for the same context, whose state is kept.
    if (JSObject* existing = jsa::refObject(context->scriptObject())) {
        args.rval().setObject(*existing);
        return true;
    }
    ScriptRuntime* runtime = runtimeOf(ms_cx.topLevel);
    JSObject* proto = runtime ? runtime->slot(SLOT_CANVAS2D_PROTO) : nullptr;
    // Without a runtime or the prototype there is nothing to build the object from, so the answer
    // stays null.
    if (!proto)
        return true;
    JS::RootedObject p(cx, proto);
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, &kCanvas2DClass, p));
    if (!object)
        return false;
    // Slot 1 is what canvasWrapperOf reads. As a traced slot it also keeps the element's wrapper
    // alive as long as a script holds the context object.
    JS::SetReservedSlot(object, 1, JS::ObjectValue(args.thisv().toObject()));
    // Published only after slot 1 is filled, so that whoever finds the object through the context
    // can use it.
    context->setScriptObject(jsa::refFor(cx, object));
    args.rval().setObject(*object);
    return true;
}

// Always the same text, the answer the HTML standard gives for a canvas without pixels; receiver
// and arguments are not looked at. It fits the image data methods, which do not hand out pixels
// either.
bool canvas_toDataURL(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return JS_NewStringValue(cx, "data:,", args.rval());
}

// Both properties use the same two templates: false selects the width, true the height. Swapping
// the flags would compile and silently exchange the two.
const JSPropertySpec kCanvasProperties[] = {JS_PSGS("width", canvas_size<false>, canvas_setSize<false>, JSPROP_ENUMERATE),
                                            JS_PSGS("height", canvas_size<true>, canvas_setSize<true>,
                                                    JSPROP_ENUMERATE),
                                            JS_PS_END};

const JSFunctionSpec kCanvasFunctions[] = {JS_FN("getContext", canvas_getContext, 1, 0),
                                           JS_FN("toDataURL", canvas_toDataURL, 0, 0), JS_FS_END};

} // namespace

// Makes the prototype for one global, on top of the SVG element prototype, so that a canvas also
// has the members every SVG element has.
JSObject* getHTMLCanvasElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject svgElementProto)
{
    // The static makes the registration run once for the process, although this function runs for
    // each global. The comma expression only supplies a value to initialise it with.
    static const bool s_bRegistered =
        (registerElementClass(htmlCanvasElementClass(), 2, SLOT_HTMLCANVASELEMENT_PROTO), true);
    (void)s_bRegistered;
    return jsa::initClass(cx, global, svgElementProto, htmlCanvasElementClass(), &no_constructor, 0, kCanvasProperties,
                          kCanvasFunctions);
}

JSObject* getCanvasGradientProto(JSContext* cx, JS::HandleObject global)
{
    // Registered once, as for the canvas element. Gradient objects own native memory through
    // kGradientOps, which the context class does not.
    static const bool s_bRegistered = (registerOwningClass(&kGradientOps, OWNED_OTHER), true);
    (void)s_bRegistered;
    return jsa::initClass(cx, global, nullptr, &kGradientClass, &no_constructor, 0, nullptr, kGradientFunctions);
}

// No registration as an owning class here: a context object holds only the wrapper in slot 1,
// which the collector traces, and has no finalizer and nothing to free.
JSObject* getCanvas2DProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kCanvas2DClass, &no_constructor, 0, kContextProperties,
                          kContextFunctions);
}

} // namespace svg
