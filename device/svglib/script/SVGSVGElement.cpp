// The root `svg` element as scripts see it (SVGSVGElement): zoom, rotation and pan, the live
// viewport, the document clock, focus navigation, the display's refresh rate, the preview mode,
// and the factories of the value objects.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/script/internal/ValueObjects.h"

#include <cmath>

namespace svg {

namespace {

// The focus functions below throw this code for arguments they refuse. moveFocus can also throw a
// different code, when the document hands one back.
constexpr int32_t kNotSupportedErr = 9;

// Gives the root behind `this`, or null when `this` is no object, wraps no element, or wraps an
// element of another kind. The static_cast is valid only after the kind test. The getters built on
// it answer undefined for a null root instead of throwing. The functions that don't call it ignore
// `this` and work on the running context in ms_cx or on their arguments alone.
SVG* rootOf(const JS::CallArgs& args)
{
    XMLElement* e = args.thisv().isObject() ? elementOf(&args.thisv().toObject()) : nullptr;
    return e && e->isEngineElement() && e->kind() == SVG_SVG ? static_cast<SVG*>(e) : nullptr;
}

bool currentScale(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    SVG* root = rootOf(args);
    if (root)
        args.rval().setNumber(static_cast<double>(root->m_fCurrentScale));
    else
        args.rval().setUndefined();
    return true;
}

bool currentRotate(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    SVG* root = rootOf(args);
    if (root)
        args.rval().setNumber(static_cast<double>(root->m_fCurrentRotate));
    else
        args.rval().setUndefined();
    return true;
}

bool currentTranslate(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    SVG* root = rootOf(args);
    if (!root) {
        args.rval().setUndefined();
        return true;
    }
    // The reference made from `this` ties the point to its element, whereas createSVGPoint passes
    // null and gets a point with no such tie.
    args.rval().setObjectOrNull(newPointObject(cx, root->m_fCurrentTranslateX, root->m_fCurrentTranslateY,
                                               jsa::refFor(cx, &args.thisv().toObject())));
    return true;
}

// The rectangle handed to the factory is a default one. The reference to `this` is what links the
// object to the root it reads from.
bool viewport(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    SVG* root = rootOf(args);
    if (!root) {
        args.rval().setUndefined();
        return true;
    }
    // The values follow the root's animated viewport on every read.
    args.rval().setObjectOrNull(newRectObject(cx, SVGRect{}, jsa::refFor(cx, &args.thisv().toObject())));
    return true;
}

bool previewMode(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setInt32(ms_cx.topLevel ? ms_cx.topLevel->previewMode() : 0);
    return true;
}

// Folds three missing links into one null: no container, no root element, or a root without
// timing. Callers therefore test only the result.
SMILTiming* rootTiming(Container* container)
{
    Element* root = container ? container->getRootElement() : nullptr;
    return root ? root->timing() : nullptr;
}

// Answers in seconds from the root's timeline, or null while the context time is unresolved or the
// root has no timing. Ticks are nanoseconds, hence the factor 1e-9 at the end.
bool getCurrentTime(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    SMILTiming* timing = rootTiming(ms_cx.container);
    if (!ms_cx.time.isResolved() || !timing)
        return true;
    const int64_t t = ms_cx.time.ticks.count();
    const ClockValue& begin = timing->runView().m_intervalBegin;
    bool frozen = false;
    // Before the root's interval begins, the result is the negative distance to that begin: with a
    // begin at 5 s and a context time of 3 s, script reads -2. From the begin onwards, the simple
    // time is used.
    const int64_t value = begin.isResolved() && begin.ticks.count() > t ? t - begin.ticks.count()
                                                                        : timing->getSimpleTime(ms_cx.time, frozen);
    args.rval().setDouble(static_cast<double>(value) * 1e-9);
    return true;
}

// Seeks by shifting the clock by a difference, not by storing an absolute time. Unusable input
// leaves the clock alone and returns undefined without an exception.
bool setCurrentTime(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    SMILTiming* timing = rootTiming(container);
    double seconds = 0;
    // The conversion stands last because it can run script and throw, so it is reached only when
    // there is a clock to move and an argument to read. Clearing the exception keeps a failed
    // conversion silent.
    if (!ms_cx.time.isResolved() || !timing || args.length() < 1 || !JS::ToNumber(cx, args[0], &seconds)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Rejects NaN, infinities and negative times. The upper bound lies just under the int64_t
    // maximum of about 9.22e18, which keeps the cast to nanoseconds below defined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds * 1e9 > 9.2e18)
        return true;
    bool frozen = false;
    // At a simple time of 4 s, a request for 10 gives a delta of +6e9 ticks and a request for 1
    // gives -3e9.
    const int64_t delta = static_cast<int64_t>(seconds * 1e9) - timing->getSimpleTime(ms_cx.time, frozen);
    // The container applies the shift to its own time now and to the timelines at the next pass.
    container->shiftCurrentTime(delta);
    // The context time moves by the same delta, so code that reads it later in this script run
    // already works with the new time.
    ms_cx.time.ticks = ticks(ms_cx.time.ticks.count() + delta);
    return true;
}

bool createSVGMatrixComponents(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix m;
    // Maps argument position to matrix field, so the order of this table is the argument order
    // script must use.
    float* parts[] = {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f};
    // Missing arguments leave their fields at the Matrix default, and those past the sixth are
    // ignored. A failed conversion is cleared and the loop goes on with the next argument.
    for (unsigned i = 0; i < 6 && i < args.length(); ++i)
        if (!JS_ValueToSVGNumber(cx, args[i], *parts[i]))
            JS_ClearPendingException(cx);
    args.rval().setObjectOrNull(newMatrixObject(cx, m));
    return true;
}

bool createSVGMatrix(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(newMatrixObject(cx, Matrix()));
    return true;
}

bool createSVGRect(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(newRectObject(cx, SVGRect{}, nullptr));
    return true;
}

bool createSVGPoint(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(newPointObject(cx, 0, 0, nullptr));
    return true;
}

bool createSVGPath(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(newPathObject(cx, PathSpec()));
    return true;
}

bool createSVGRGBColor(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The whole argument list is passed on, so reading and checking the arguments is left to the
    // factory.
    args.rval().setObjectOrNull(newRGBColorObject(cx, args));
    return true;
}

bool moveFocus(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    // There is no conversion here: the string "3" is refused although it looks like a number.
    if (args.length() < 1 || !args[0].isNumber() || !container)
        return throwDOMException(cx, kNotSupportedErr);
    const double d = args[0].toNumber();
    // The first test catches fractions such as 2.5 and also NaN, which is unequal to itself.
    // Infinity passes it but fails the range test. The range 1 to 11 must match kNavigation.
    if (d != std::trunc(d) || d < 1 || d > 11)
        return throwDOMException(cx, kNotSupportedErr);
    // NAV_AUTO and NAV_NEXT both go to the next element.
    const int32_t navigation = d <= 2 ? 0 : static_cast<int32_t>(d) - 2;
    // Zero means success. A document reports its own error code, while other containers report
    // only true or false, and false becomes kNotSupportedErr.
    int32_t code = 0;
    if (container->type() == Container::TYPE_DOCUMENT)
        code = static_cast<Document*>(container)->navigateSVGFocusCode(static_cast<Focusable::Navigation>(navigation),
                                                                       ms_cx.time, false);
    else if (!container->navigateSVGFocus(navigation, ms_cx.time, false))
        code = kNotSupportedErr;
    return code == 0 ? true : throwDOMException(cx, code);
}

// Accepts an element or the SVG document object. For the document, `element` stays null, and that
// null is what asks the container to focus the document itself.
bool setFocus(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    if (args.length() < 1 || !args[0].isObject() || !container)
        return throwDOMException(cx, kNotSupportedErr);
    JSObject* object = &args[0].toObject();
    Element* element = nullptr;
    if (XMLElement* e = elementOf(object)) {
        // The cast to Element below relies on this test, so other nodes must be turned away first.
        if (!e->isEngineElement() || e->kind() == 0)
            return throwDOMException(cx, kNotSupportedErr);
        element = static_cast<Element*>(e);
    } else if (!isSVGDocumentObject(object)) {
        return throwDOMException(cx, kNotSupportedErr);
    }
    if (!container->switchSVGFocus(element, ms_cx.time, false))
        return throwDOMException(cx, kNotSupportedErr);
    return true;
}

bool getCurrentFocusedObject(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    Container* container = ms_cx.container;
    if (!container)
        return true;
    // Mirrors setFocus: with no focused element, the document object is the answer.
    JSObject* object = container->focusedElement() ? getElementObject(cx, container->focusedElement())
                                                   : getDocumentObject(cx, container);
    args.rval().setObjectOrNull(object);
    // If the wrapper can't be made, script sees null and no exception.
    JS_ClearPendingException(cx);
    return true;
}

bool getDeviceRefreshRate(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Falls back to 60 when there is no top level to ask.
    args.rval().setNumber(ms_cx.topLevel ? ms_cx.topLevel->deviceRefreshRate() : 60.0);
    return true;
}

// Without a setter, assignment has no effect in sloppy code and throws in strict code. The
// permanent flag also stops script from deleting or redefining the property.
constexpr unsigned kReadOnly = JSPROP_PERMANENT; // getter only: read-only

const JSPropertySpec kProperties[] = {
    JS_PSG("currentScale", currentScale, kReadOnly),         JS_PSG("currentRotate", currentRotate, kReadOnly),
    JS_PSG("currentTranslate", currentTranslate, kReadOnly), JS_PSG("viewport", viewport, kReadOnly),
    JS_PSG("previewMode", previewMode, kReadOnly),           JS_PS_END};

// The first number is only the `length` script sees; the engine doesn't enforce it. That is why
// functions check args.length() themselves, and why createSVGMatrixComponents can declare 0 and
// still read six.
const JSFunctionSpec kFunctions[] = {JS_FN("getCurrentTime", getCurrentTime, 0, 0),
                                     JS_FN("setCurrentTime", setCurrentTime, 1, 0),
                                     JS_FN("createSVGMatrixComponents", createSVGMatrixComponents, 0, 0),
                                     JS_FN("createSVGMatrix", createSVGMatrix, 0, 0),
                                     JS_FN("createSVGRect", createSVGRect, 0, 0),
                                     JS_FN("createSVGPoint", createSVGPoint, 0, 0),
                                     JS_FN("createSVGPath", createSVGPath, 0, 0),
                                     JS_FN("createSVGRGBColor", createSVGRGBColor, 0, 0),
                                     JS_FN("moveFocus", moveFocus, 1, 0),
                                     JS_FN("setFocus", setFocus, 1, 0),
                                     JS_FN("getCurrentFocusedObject", getCurrentFocusedObject, 0, 0),
                                     JS_FN("getDeviceRefreshRate", getDeviceRefreshRate, 0, 0),
                                     JS_FS_END};

// moveFocus takes these values as arguments. A new constant also needs its range check and its
// mapping to Focusable::Navigation extended. The null entry ends the table.
const JSConstIntSpec kNavigation[] = {{"NAV_AUTO", 1},      {"NAV_NEXT", 2},  {"NAV_PREV", 3},       {"NAV_UP", 4},
                                      {"NAV_UP_RIGHT", 5},  {"NAV_RIGHT", 6}, {"NAV_DOWN_RIGHT", 7}, {"NAV_DOWN", 8},
                                      {"NAV_DOWN_LEFT", 9}, {"NAV_LEFT", 10}, {"NAV_UP_LEFT", 11},   {nullptr, 0}};

} // namespace

JSObject* getSVGSVGElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject svgElementProto)
{
    // A function-local static runs its initializer once, on the first call, so the class is
    // registered a single time however many globals are set up.
    static const bool s_bRegistered = (registerElementClass(svgSVGElementClass(), 1, SLOT_SVGSVGELEMENT_PROTO), true);
    (void)s_bRegistered;
    JS::RootedObject proto(cx, jsa::initClass(cx, global, svgElementProto, svgSVGElementClass(), &no_constructor, 0,
                                              kProperties, kFunctions));
    if (!proto)
        return nullptr;
    // The constants go on the constructor, not on the prototype, so script can't reach them
    // through an element.
    JS::RootedObject constructor(cx, JS_GetConstructor(cx, proto));
    if (constructor)
        JS_DefineConstInts(cx, constructor, kNavigation);
    // Missing constants don't count as failure: a pending exception is dropped and the prototype
    // is still returned. Only a failed class setup gives null.
    JS_ClearPendingException(cx);
    return proto;
}

} // namespace svg
