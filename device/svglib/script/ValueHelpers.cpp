/*
 * Converts between script values and native numbers and strings, and makes and throws script
 * errors. The number readers take int32 values directly and send the others through toNumber, then
 * apply their own range rule. The string makers hand back an empty string with false when the
 * engine cannot make one. The throw functions build an error with newErrorOf and set it pending
 * through throwError, whose false result a native function can return as it is.
 */
#include "device/svglib/script/internal/ValueHelpers.h"

#include "device/svglib/script/ScriptBindings.h"
#include "utils/Unicode.h"

#include <cmath>
#include <cstring>

namespace svg {

namespace {

// A value that is not a number goes through JS::ToNumber, which can run script (a valueOf method)
// and can fail with an exception left pending.
bool toNumber(JSContext* cx, JS::HandleValue value, double& out)
{
    if (value.isDouble()) {
        out = value.toDouble();
        return true;
    }
    return JS::ToNumber(cx, value, &out);
}

// Looks the constructor up on the current global by name and calls it, so the error has the
// prototype and stack of a script-made one. Null on failure, with the exception of a failed lookup
// or call cleared.
JSObject* newErrorOf(JSContext* cx, const char* constructorName, const char* message)
{
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    if (!global)
        return nullptr;
    JS::RootedValue constructor(cx);
    if (!JS_GetProperty(cx, global, constructorName, &constructor) || !constructor.isObject()) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    JS::RootedValue text(cx);
    if (!JS_NewStringValue(cx, message, &text))
        return nullptr;
    JS::RootedObject error(cx);
    if (!JS::Construct(cx, constructor, JS::HandleValueArray(text), &error)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    return error;
}

} // namespace

// False for NaN, infinities and values past the float range, with `out` untouched. An exception is
// pending only when the conversion itself failed, so a caller that goes on after false has to
// clear it.
bool JS_ValueToSVGNumber(JSContext* cx, JS::HandleValue value, float& out)
{
    if (value.isInt32()) {
        out = static_cast<float>(value.toInt32());
        return true;
    }
    double d = 0;
    if (!toNumber(cx, value, d) || !std::isfinite(d))
        return false;
    // A double past the float range rounds to an infinity, which no caller may store.
    const float f = static_cast<float>(d);
    if (!std::isfinite(f))
        return false;
    out = f;
    return true;
}

bool JS_ValueToInt(JSContext* cx, JS::HandleValue value, int32_t* out)
{
    if (value.isInt32()) {
        *out = value.toInt32();
        return true;
    }
    double d = 0;
    if (!toNumber(cx, value, d) || !std::isfinite(d))
        return false;
    double t = std::trunc(d);
    *out = t >= -2147483648.0 && t <= 2147483647.0 ? static_cast<int32_t>(t)
                                                   : static_cast<int32_t>(static_cast<uint32_t>(std::fmod(t, 4294967296.0)));
    return static_cast<double>(*out) == d;
}

// True only for a whole number from 0 to 4294967295. For other finite values `out` is written but
// the result is false: -1 stores 4294967295.
bool JS_ValueToUnsigned(JSContext* cx, JS::HandleValue value, uint32_t* out)
{
    if (value.isInt32()) {
        *out = static_cast<uint32_t>(value.toInt32());
        return value.toInt32() >= 0;
    }
    double d = 0;
    if (!toNumber(cx, value, d) || !std::isfinite(d))
        return false;
    double t = std::trunc(d);
    // Going through a signed 64-bit integer makes negative values wrap in a defined way; those too
    // large for it become 0, which the comparison below turns into false.
    int64_t wide = std::fabs(t) < 9.2e18 ? static_cast<int64_t>(t) : 0;
    *out = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    return static_cast<double>(*out) == d;
}

// More lenient than the two above: a fraction is dropped and still succeeds, and values outside
// the 64-bit range are clamped to its ends. Only NaN, infinities and failed conversions give
// false.
bool JS_ValueToLongLong(JSContext* cx, JS::HandleValue value, int64_t& out)
{
    if (value.isInt32()) {
        out = value.toInt32();
        return true;
    }
    double d = 0;
    if (!toNumber(cx, value, d) || !std::isfinite(d))
        return false;
    double t = std::trunc(d);
    out = t >= 9.2233720368547758e18 ? INT64_MAX : t <= -9.2233720368547758e18 ? INT64_MIN : static_cast<int64_t>(t);
    return true;
}

// Integers outside int32 become doubles, which are exact only up to 2^53 in magnitude.
bool JS_NewLongLongValue(JSContext*, int64_t n, JS::MutableHandleValue out)
{
    if (n >= INT32_MIN && n <= INT32_MAX)
        out.setInt32(static_cast<int32_t>(n));
    else
        out.setDouble(static_cast<double>(n));
    return true;
}

bool JS_NewLongLongValue(JSContext*, int64_t n, JS::Value* out)
{
    *out = n >= INT32_MIN && n <= INT32_MAX ? JS::Int32Value(static_cast<int32_t>(n))
                                            : JS::DoubleValue(static_cast<double>(n));
    return true;
}

// Makes a string from UTF-8. `out` holds a string in every case: null or empty text gives the
// empty string with true, a failed allocation the empty string with false and no exception
// pending.
bool JS_NewStringValue(JSContext* cx, const char* text, size_t length, JS::MutableHandleValue out)
{
    if (!text || length == 0) {
        out.setString(JS_GetEmptyString(cx));
        return true;
    }
    // ASCII text (most values) becomes a single-byte string without the UTF-16 copy.
    size_t ascii = 0;
    // The single-byte path reads each byte as one character, so a single byte of 0x80 or more
    // sends the whole text through the UTF-8 conversion.
    while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80)
        ++ascii;
    JSString* s = nullptr;
    if (ascii == length) {
        s = JS_NewStringCopyN(cx, text, length);
    } else {
        UTF16String units;
        utf8To16N(text, static_cast<int>(std::min<size_t>(length, INT32_MAX)), units);
        s = JS_NewUCStringCopyN(cx, reinterpret_cast<const char16_t*>(units.data()), units.size());
    }
    if (!s) {
        JS_ClearPendingException(cx);
        out.setString(JS_GetEmptyString(cx));
        return false;
    }
    out.setString(s);
    return true;
}

bool JS_NewStringValue(JSContext* cx, const char* text, JS::MutableHandleValue out)
{
    return JS_NewStringValue(cx, text, text ? std::strlen(text) : 0, out);
}

// Exchanges the two bytes of each unit, so 0x4100 becomes 0x0041, 'A'. Failure is handled as in
// JS_NewStringValue.
bool JS_NewStringValueBE(JSContext* cx, const uint16_t* units, size_t count, JS::MutableHandleValue out)
{
    if (!units || count == 0) {
        out.setString(JS_GetEmptyString(cx));
        return true;
    }
    std::u16string swapped(count, u'\0');
    for (size_t i = 0; i < count; ++i)
        swapped[i] = static_cast<char16_t>(static_cast<uint16_t>((units[i] >> 8) | (units[i] << 8)));
    JSString* s = JS_NewUCStringCopyN(cx, swapped.data(), count);
    if (!s) {
        JS_ClearPendingException(cx);
        out.setString(JS_GetEmptyString(cx));
        return false;
    }
    out.setString(s);
    return true;
}

// The list ends at the entry with a null name. It stops at the first failure, with the constants
// before it already defined.
bool JS_DefineConstInts(JSContext* cx, JS::HandleObject object, const JSConstIntSpec* specs)
{
    for (const JSConstIntSpec* spec = specs; spec && spec->name; ++spec)
        if (!JS_DefineProperty(cx, object, spec->name, spec->value, JSPROP_READONLY | JSPROP_PERMANENT))
            return false;
    return true;
}

JSObject* newError(JSContext* cx, const char* message)
{
    return newErrorOf(cx, "Error", message);
}

JSObject* newTypeError(JSContext* cx, const char* message)
{
    return newErrorOf(cx, "TypeError", message);
}

JSObject* newRangeError(JSContext* cx, const char* message)
{
    return newErrorOf(cx, "RangeError", message);
}

namespace {
bool throwError(JSContext* cx, JSObject* made)
{
    // Rooted before anything else, since the calls below may collect garbage. A null error, one
    // that could not be made, is reported as out of memory, so that an exception is pending
    // whenever false is returned.
    JS::RootedObject error(cx, made);
    if (error) {
        JS::RootedValue value(cx, JS::ObjectValue(*error));
        JS_SetPendingException(cx, value);
    } else {
        JS_ReportOutOfMemory(cx);
    }
    return false;
}
} // namespace

bool throwRangeError(JSContext* cx, const char* message)
{
    return throwError(cx, newRangeError(cx, message));
}

bool throwTypeError(JSContext* cx, const char* message)
{
    return throwError(cx, newTypeError(cx, message));
}

// Cuts a script object off from its native counterpart by clearing the private pointer; code that
// reads the pointer afterwards finds null.
void nullify(ScriptRef* object)
{
    JSObject* o = jsa::refObject(object);
    if (jsa::hasPrivateSlot(o))
        jsa::setPrivate(o, nullptr);
}

} // namespace svg
