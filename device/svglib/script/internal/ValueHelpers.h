// The value helpers every binding uses: script values to numbers, numbers and UTF-8 texts to
// script values, read-only integer constants, and the script Error constructors. Each returns
// true on success and raises no exception of its own (a failing number conversion of the engine
// leaves its exception pending). Folder-private (script and scripthost); player thread.
#pragma once

#include "device/svglib/script/internal/JSAdapter.h"

#include <cstddef>
#include <cstdint>

namespace svg {

// A name and a 32-bit value; a list ends with a null name.
struct JSConstIntSpec {
    const char* name;
    int32_t value;
};

// Finite number, rounded to float.
bool JS_ValueToSVGNumber(JSContext* cx, JS::HandleValue value, float& out);
// Integral number that fits 32 bits (out holds the truncation even when false).
bool JS_ValueToInt(JSContext* cx, JS::HandleValue value, int32_t* out);
bool JS_ValueToUnsigned(JSContext* cx, JS::HandleValue value, uint32_t* out);
// Finite number truncated toward zero.
bool JS_ValueToLongLong(JSContext* cx, JS::HandleValue value, int64_t& out);
bool JS_NewLongLongValue(JSContext* cx, int64_t n, JS::MutableHandleValue out);
bool JS_NewLongLongValue(JSContext* cx, int64_t n, JS::Value* out);
// UTF-8 (malformed sequences become question marks) to a script string.
bool JS_NewStringValue(JSContext* cx, const char* text, size_t length, JS::MutableHandleValue out);
bool JS_NewStringValue(JSContext* cx, const char* text, JS::MutableHandleValue out);
// Big-endian UTF-16 code units to a script string.
bool JS_NewStringValueBE(JSContext* cx, const uint16_t* units, size_t count, JS::MutableHandleValue out);
bool JS_DefineConstInts(JSContext* cx, JS::HandleObject object, const JSConstIntSpec* specs);

// New Error, TypeError, RangeError objects of the current global (null when it cannot make
// one); the caller raises them with JS_SetPendingException.
JSObject* newError(JSContext* cx, const char* message);
JSObject* newTypeError(JSContext* cx, const char* message);
JSObject* newRangeError(JSContext* cx, const char* message);
// Raises a new RangeError; false (for `return throwRangeError(...)`).
bool throwRangeError(JSContext* cx, const char* message);
// Raises a new TypeError; false.
bool throwTypeError(JSContext* cx, const char* message);
// A value scripts can call.
inline bool isFunction(const JS::Value& v)
{
    return v.isObject() && JS::IsCallable(&v.toObject());
}

} // namespace svg
