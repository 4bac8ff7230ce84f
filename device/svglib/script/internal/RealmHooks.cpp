// What every realm of a runtime root gets on top of the standard classes: the player's Date
// (the script clock follows the rendered frames, not the system clock) and the checks of the
// allocations one call can make in one step, which the collector's heap limit does not see.
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <js/experimental/TypedData.h>

#include <cmath>

namespace svg {

namespace {

// Below this an allocation is not worth a look.
constexpr double kCheckThreshold = 1 << 20;

const char kLimitText[] = "allocation size overflow: the script memory limit would be passed";

// Works only on functions made by wrapProperty or wrapConstructor, which put the replaced function
// in reserved slot 0. dateNow is defined without reserved slots and so must not call this.
JSObject* originalOf(const JS::CallArgs& args)
{
    return &js::GetFunctionNativeReserved(&args.callee(), 0).toObject();
}

// Whether `bytes` more fit this realm's runtime root; throws the RangeError when not.
bool allocationFits(JSContext* cx, double bytes)
{
    // Written as a negated comparison so that NaN also passes here and is left to the original
    // function to judge. Exactly 1048576 bytes still passes: a Float64Array of 131072 elements is
    // not checked, one of 131073 is.
    if (!(bytes > kCheckThreshold))
        return true;
    ThreadEngine* engine = ThreadEngine::current();
    ScriptRuntime* runtime = engine ? engine->runtimeOf(JS::CurrentGlobalOrNull(cx)) : nullptr;
    // Without a runtime root there is no limit to compare with, so the request goes through.
    if (!runtime)
        return true;
    // The bound lies just under 2^64 (about 1.845e19), which keeps the cast to uint64_t defined.
    // Larger requests, infinity included, skip the cast and are refused.
    if (bytes < 1.8e19 && runtime->fitsMemory(static_cast<uint64_t>(bytes)))
        return true;
    return throwRangeError(cx, kLimitText);
}

double currentMillis(JSContext* cx)
{
    // Floored because script dates count whole milliseconds: a reading of 1234567 gives 1234.
    return std::floor(static_cast<double>(QOV_Now(cx)) / 1000.0);
}

// Takes its value from currentMillis as playerDate does, so Date.now() and new Date() follow the
// same clock.
bool dateNow(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNumber(currentMillis(cx));
    return true;
}

// Stands in for Date. Only the forms that ask for the current time are answered from
// currentMillis; a construction with arguments goes to the original unchanged.
bool playerDate(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedValue original(cx, JS::ObjectValue(*originalOf(args)));
    if (!args.isConstructing()) {
        // Date() called as a function: the current date as text.
        JS::RootedObject date(cx, JS::NewDateObject(cx, JS::TimeClip(currentMillis(cx))));
        if (!date)
            return false;
        return JS_CallFunctionName(cx, date, "toString", JS::HandleValueArray::empty(), args.rval());
    }
    // Handing on new.target rather than the original lets a script class that extends Date get its
    // own prototype on the result.
    JS::RootedObject newTarget(cx, &args.newTarget().toObject());
    JS::RootedObject result(cx);
    if (args.length() == 0) {
        // The original would read its own clock when given no arguments, so the current time is
        // passed to it as an explicit single argument.
        JS::RootedValue now(cx, JS::NumberValue(currentMillis(cx)));
        if (!JS::Construct(cx, original, newTarget, JS::HandleValueArray(now), &result))
            return false;
    } else if (!JS::Construct(cx, original, newTarget, args, &result)) {
        return false;
    }
    args.rval().setObject(*result);
    return true;
}

// The byte size a typed-array or buffer constructor is asked for.
bool constructorRequest(JSContext* cx, const JS::CallArgs& args, double elementSize, double& bytes)
{
    // Zero means nothing to check, and it stays so for each early return below that does not set a
    // size.
    bytes = 0;
    if (args.length() == 0)
        return true;
    JS::HandleValue first = args[0];
    if (first.isNumber()) {
        // A length of 1000000 with 8-byte elements gives 8000000. Negative and NaN lengths stay
        // under the threshold, and the original constructor deals with them.
        bytes = first.toNumber() * elementSize;
        return true;
    }
    if (!first.isObject())
        return true;
    JS::RootedObject source(cx, &first.toObject());
    if (JS::IsArrayBufferObject(source) || JS_IsTypedArrayObject(source))
        return true; // views of existing memory, or copies of no more than exists
    JS::RootedValue length(cx);
    // For arrays and array-like objects. The read can run a script getter, so it may fail, and
    // that exception must reach the caller.
    if (!JS_GetProperty(cx, source, "length", &length))
        return false;
    double n = 0;
    if (length.isNumber())
        n = length.toNumber();
    bytes = n * elementSize;
    return true;
}

bool checkedConstructor(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject originalObject(cx, originalOf(args));
    JS::RootedValue original(cx, JS::ObjectValue(*originalObject));
    if (!args.isConstructing())
        return JS::Call(cx, args.thisv(), original, args, args.rval()); // throws as the original does
    // Slot 1 holds the bytes per element that wrapConstructor stored.
    double elementSize = js::GetFunctionNativeReserved(&args.callee(), 1).toNumber();
    double bytes = 0;
    // Both calls leave an exception pending when they return false, so the native can simply fail.
    // The check has to come before the construction, since afterwards the memory would already be
    // taken.
    if (!constructorRequest(cx, args, elementSize, bytes) || !allocationFits(cx, bytes))
        return false;
    JS::RootedObject newTarget(cx, &args.newTarget().toObject());
    JS::RootedObject result(cx);
    if (!JS::Construct(cx, original, newTarget, args, &result))
        return false;
    args.rval().setObject(*result);
    return true;
}

// Relative index of the fill and pad arguments, as the methods compute them.
double relativeIndex(const JS::Value& v, double length, double fallback)
{
    if (v.isUndefined() || !v.isNumber())
        return fallback;
    double r = std::trunc(v.toNumber());
    if (std::isnan(r))
        r = 0;
    // Negative values count from the end and the result is clamped to 0..length. With length 10,
    // -3 gives 7, -20 gives 0 and 15 gives 10.
    return r < 0 ? std::max(length + r, 0.0) : std::min(r, length);
}

// A `this` that is no string reports 0 characters. Both paths return true, so callers use only the
// two out values.
bool stringLength(JSContext* cx, JS::HandleValue self, double& chars, double& unit)
{
    chars = 0;
    unit = 1;
    if (!self.isString())
        return true;
    JSString* s = self.toString();
    chars = static_cast<double>(JS_GetStringLength(s));
    // The engine stores Latin-1 strings with one byte a character and others with two.
    unit = JS::StringHasLatin1Chars(s) ? 1 : 2;
    (void)cx;
    return true;
}

// Kinds of checked methods.
enum MethodKind { FILL, REPEAT, PAD, JSON_PARSE };

// Estimates the bytes the call may need from `this` and the arguments, then runs the original with
// the same ones. An argument the estimate cannot use leaves it at 0, and the original decides what
// happens.
bool checkedMethod(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedValue original(cx, JS::ObjectValue(*originalOf(args)));
    // Slot 1 holds the MethodKind that wrapProperty stored, which lets one native serve several
    // methods.
    auto kind = static_cast<MethodKind>(js::GetFunctionNativeReserved(&args.callee(), 1).toInt32());
    double bytes = 0;
    switch (kind) {
    case FILL:
        if (args.thisv().isObject()) {
            JS::RootedObject self(cx, &args.thisv().toObject());
            bool isArray = false;
            uint32_t length = 0;
            if (JS::IsArrayObject(cx, self, &isArray) && isArray && JS::GetArrayLength(cx, self, &length)) {
                double start = relativeIndex(args.get(1), length, 0);
                double end = relativeIndex(args.get(2), length, length);
                // Eight bytes for each element filled; missing arguments mean the whole array. On
                // an array of 1000000 elements fill(0) counts 8000000 bytes and fill(0, -10)
                // counts 80. A start past the end counts 0.
                bytes = std::max(0.0, end - start) * 8;
            }
            // The array test can throw, for instance on a revoked proxy. That exception belongs to
            // the estimate, so it is dropped before the original runs and raises its own.
            JS_ClearPendingException(cx);
        }
        break;
    case REPEAT: {
        double chars, unit;
        stringLength(cx, args.thisv(), chars, unit);
        double count = args.get(0).isNumber() ? args.get(0).toNumber() : 0;
        // A Latin-1 text of 1000 characters repeated 5000.7 times counts 1000 * 5000 * 1 = 5000000
        // bytes. Negative and infinite counts are left for the original to reject.
        if (std::isfinite(count) && count > 0)
            bytes = chars * std::trunc(count) * unit;
        break;
    }
    case PAD: {
        double chars, unit;
        stringLength(cx, args.thisv(), chars, unit);
        double target = args.get(0).isNumber() ? args.get(0).toNumber() : 0;
        // A target no longer than the text adds nothing. Otherwise the whole result is counted at
        // two bytes a character, because the padding text may need them even when `this` is
        // Latin-1.
        if (std::isfinite(target) && target > chars)
            bytes = target * 2;
        break;
    }
    case JSON_PARSE:
        // Counted as five bytes for each code unit of the text, so texts of up to 209715 units
        // stay under the threshold.
        if (args.get(0).isString())
            bytes = static_cast<double>(JS_GetStringLength(args.get(0).toString())) * 5;
        break;
    }
    if (!allocationFits(cx, bytes))
        return false;
    return JS::Call(cx, args.thisv(), original, args, args.rval());
}

// Replaces `object[name]` by `native` keeping the original in reserved slot 0 and `extra` in 1.
JSFunction* wrapProperty(JSContext* cx, JS::HandleObject object, const char* name, JSNative native, unsigned nargs,
                         unsigned flags, const JS::Value& extra)
{
    JS::RootedValue original(cx);
    // Unlike wrapConstructor, a missing property is a failure here and makes installRealmHooks
    // fail.
    if (!JS_GetProperty(cx, object, name, &original) || !original.isObject())
        return nullptr;
    JS::RootedFunction wrapper(cx, js::NewFunctionWithReserved(cx, native, nargs, flags, name));
    if (!wrapper)
        return nullptr;
    JS::RootedObject wrapperObject(cx, JS_GetFunctionObject(wrapper));
    js::SetFunctionNativeReserved(wrapperObject, 0, original);
    js::SetFunctionNativeReserved(wrapperObject, 1, extra);
    JS::RootedValue value(cx, JS::ObjectValue(*wrapperObject));
    // Attributes 0 leave the property writable, configurable and not enumerable, as built-in
    // methods are.
    if (!JS_DefineProperty(cx, object, name, value, 0))
        return nullptr;
    return wrapper;
}

// A constructor replaced on the global: the prototype, its constructor link and the statics
// (inherited from the original) stay as they were.
bool wrapConstructor(JSContext* cx, JS::HandleObject global, const char* name, JSNative native, double elementSize)
{
    JS::RootedValue originalValue(cx);
    if (!JS_GetProperty(cx, global, name, &originalValue) || !originalValue.isObject())
        return true; // a class this engine build lacks
    JS::RootedObject original(cx, &originalValue.toObject());
    // Of the names passed in, only Date begins with D; it gets the declared length 7, the others
    // 3.
    JS::RootedFunction wrapper(
        cx, js::NewFunctionWithReserved(cx, native, name[0] == 'D' ? 7 : 3, JSFUN_CONSTRUCTOR, name));
    if (!wrapper)
        return false;
    JS::RootedObject wrapperObject(cx, JS_GetFunctionObject(wrapper));
    js::SetFunctionNativeReserved(wrapperObject, 0, originalValue);
    js::SetFunctionNativeReserved(wrapperObject, 1, JS::NumberValue(elementSize));
    JS::RootedValue proto(cx);
    if (!JS_GetProperty(cx, original, "prototype", &proto) || !proto.isObject())
        return false;
    JS::RootedObject protoObject(cx, &proto.toObject());
    // Reusing the original prototype object keeps instanceof and the inherited methods working,
    // and its `constructor` now leads to the wrapper.
    if (!JS_LinkConstructorAndPrototype(cx, wrapperObject, protoObject))
        return false;
    // Statics (Date.UTC, Uint8Array.from, Symbol.species) come through the original.
    if (!JS_SetPrototype(cx, wrapperObject, original))
        return false;
    JS::RootedValue value(cx, JS::ObjectValue(*wrapperObject));
    return JS_DefineProperty(cx, global, name, value, 0);
}

} // namespace

// Stops at the first failure and returns false, with the replacements made up to then left on the
// global.
bool installRealmHooks(JSContext* cx, JS::HandleObject global)
{
    if (!wrapConstructor(cx, global, "Date", &playerDate, 0))
        return false;
    JS::RootedValue date(cx);
    // Read back from the global because wrapConstructor returns no object; this is now the
    // wrapper.
    if (!JS_GetProperty(cx, global, "Date", &date) || !date.isObject())
        return false;
    JS::RootedObject dateObject(cx, &date.toObject());
    // An own `now` on the wrapper hides the one it would inherit from the original Date.
    if (!JS_DefineFunction(cx, dateObject, "now", &dateNow, 0, 0))
        return false;

    // Bytes per unit of the length argument; the two buffer classes take their length in bytes
    // already.
    static const struct {
        const char* name;
        double size;
    } kBuffers[] = {{"ArrayBuffer", 1},       {"SharedArrayBuffer", 1}, {"Int8Array", 1},    {"Uint8Array", 1},
                    {"Uint8ClampedArray", 1}, {"Int16Array", 2},        {"Uint16Array", 2},  {"Int32Array", 4},
                    {"Uint32Array", 4},       {"Float32Array", 4},      {"Float64Array", 8}, {"BigInt64Array", 8},
                    {"BigUint64Array", 8}};
    for (const auto& b : kBuffers)
        if (!wrapConstructor(cx, global, b.name, &checkedConstructor, b.size))
            return false;

    // Finds the prototype object of a global class, where the methods to replace live; replacing
    // them there covers the realm's arrays and strings at once.
    auto protoOf = [&](const char* name, JS::MutableHandleObject out) {
        JS::RootedValue constructor(cx), proto(cx);
        if (!JS_GetProperty(cx, global, name, &constructor) || !constructor.isObject())
            return false;
        JS::RootedObject c(cx, &constructor.toObject());
        if (!JS_GetProperty(cx, c, "prototype", &proto) || !proto.isObject())
            return false;
        out.set(&proto.toObject());
        return true;
    };
    JS::RootedObject arrayProto(cx), stringProto(cx);
    if (!protoOf("Array", &arrayProto) || !protoOf("String", &stringProto))
        return false;
    // padStart and padEnd share PAD because the size of the result does not depend on the side
    // padded.
    if (!wrapProperty(cx, arrayProto, "fill", &checkedMethod, 1, 0, JS::Int32Value(FILL)) ||
        !wrapProperty(cx, stringProto, "repeat", &checkedMethod, 1, 0, JS::Int32Value(REPEAT)) ||
        !wrapProperty(cx, stringProto, "padStart", &checkedMethod, 1, 0, JS::Int32Value(PAD)) ||
        !wrapProperty(cx, stringProto, "padEnd", &checkedMethod, 1, 0, JS::Int32Value(PAD)))
        return false;
    JS::RootedValue json(cx);
    if (!JS_GetProperty(cx, global, "JSON", &json) || !json.isObject())
        return false;
    JS::RootedObject jsonObject(cx, &json.toObject());
    return wrapProperty(cx, jsonObject, "parse", &checkedMethod, 2, 0, JS::Int32Value(JSON_PARSE)) != nullptr;
}

} // namespace svg
