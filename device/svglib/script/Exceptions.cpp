/*
 * Builds the DOM, SVG and global exception objects that native functions throw into script, and
 * defines their constructors. The init functions create a prototype and its constructor with the
 * numeric constants. Later, newException finds that prototype in a slot of the runtime, so the
 * slot has to be filled before anything is thrown. An exception carries its number in the script
 * property "code", and the name and toString natives read that property back and turn it into text
 * through the tables here. The throw functions leave the object pending on the context and return
 * false, which a native passes straight on to the engine.
 */
#include "device/svglib/script/internal/Exceptions.h"

#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/ValueHelpers.h"

namespace svg {

namespace {

// The three classes have no class hooks. Their addresses serve as template arguments of
// exceptionConstructor, so they need static storage.
const JSClass kDOMExceptionClass = {"DOMException", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kSVGExceptionClass = {"SVGException", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kGlobalExceptionClass = {"GlobalException", 0, nullptr, nullptr, nullptr, nullptr};

// Indexed directly by code, so the order must match kDOMExceptionCodes: entry 9 is
// NotSupportedError and NOT_SUPPORTED_ERR is 9. The empty entry keeps index 0 occupied, so that
// code 1 lands on IndexSizeError.
const char* const kDOMExceptionNames[] = {"",
                                          "IndexSizeError",
                                          "DOMStringSizeError",
                                          "HierarchyRequestError",
                                          "WrongDocumentError",
                                          "InvalidCharacterError",
                                          "NoDataAllowedError",
                                          "NoModificationAllowedError",
                                          "NotFoundError",
                                          "NotSupportedError",
                                          "InuseAttributeError",
                                          "InvalidStateError",
                                          "SyntaxError",
                                          "InvalidModificationError",
                                          "NamespaceError",
                                          "InvalidAccessError",
                                          "ValidationError",
                                          "TypeMismatchError",
                                          "SecurityError",
                                          "NetworkError",
                                          "AbortError",
                                          "URLMismatchError",
                                          "QuotaExceededError",
                                          "TimeoutError",
                                          "InvalidNodeTypeError",
                                          "DataCloneError"};

// Becomes constants on the constructor. The null entry ends the list for JS_DefineConstInts. A new
// code also needs a name at the same index in kDOMExceptionNames and a higher limit in
// domExceptionName.
const JSConstIntSpec kDOMExceptionCodes[] = {{"INDEX_SIZE_ERR", 1},
                                             {"DOMSTRING_SIZE_ERR", 2},
                                             {"HIERARCHY_REQUEST_ERR", 3},
                                             {"WRONG_DOCUMENT_ERR", 4},
                                             {"INVALID_CHARACTER_ERR", 5},
                                             {"NO_DATA_ALLOWED_ERR", 6},
                                             {"NO_MODIFICATION_ALLOWED_ERR", 7},
                                             {"NOT_FOUND_ERR", 8},
                                             {"NOT_SUPPORTED_ERR", 9},
                                             {"INUSE_ATTRIBUTE_ERR", 10},
                                             {"INVALID_STATE_ERR", 11},
                                             {"SYNTAX_ERR", 12},
                                             {"INVALID_MODIFICATION_ERR", 13},
                                             {"NAMESPACE_ERR", 14},
                                             {"INVALID_ACCESS_ERR", 15},
                                             {"VALIDATION_ERR", 16},
                                             {"TYPE_MISMATCH_ERR", 17},
                                             {"SECURITY_ERR", 18},
                                             {"NETWORK_ERR", 19},
                                             {"ABORT_ERR", 20},
                                             {"URL_MISMATCH_ERR", 21},
                                             {"QUOTA_EXCEEDED_ERR", 22},
                                             {"TIMEOUT_ERR", 23},
                                             {"INVALID_NODE_TYPE_ERR", 24},
                                             {"DATA_CLONE_ERR", 25},
                                             {nullptr, 0}};

// Serves both as constant list and as name table: svgExceptionToString uses the code as index, so
// entry i must hold value i. Index 3 is the null terminator, which is why codes above 2 are
// refused there.
const JSConstIntSpec kSVGExceptionCodes[] = {
    {"SVG_WRONG_TYPE_ERR", 0}, {"SVG_INVALID_VALUE_ERR", 1}, {"SVG_MATRIX_NOT_INVERTABLE", 2}, {nullptr, 0}};

const JSConstIntSpec kGlobalExceptionCodes[] = {
    {"NOT_CONNECTED_ERR", 1}, {"ENCODING_ERR", 2}, {"DENIED_ERR", 3}, {"UNKNOWN_ERR", 4}, {nullptr, 0}};

// Kept apart from kGlobalExceptionCodes because the constants start at 1 and this table starts at
// 0. Code 2 is ENCODING_ERR here but sits at index 1 in the constant list.
const char* const kGlobalExceptionNames[] = {"NO_ERR", "NOT_CONNECTED_ERR", "ENCODING_ERR", "DENIED_ERR",
                                             "UNKNOWN_ERR"};

// The integer code of `this`, or false.
bool codeOf(JSContext* cx, const JS::CallArgs& args, int32_t& code)
{
    if (!args.thisv().isObject())
        return false;
    JS::RootedObject self(cx, &args.thisv().toObject());
    JS::RootedValue value(cx);
    // An ordinary property read, so it also finds the undefined "code" of the prototype and may
    // run a script getter. An error from that getter is dropped, and the caller then answers null.
    if (!JS_GetProperty(cx, self, "code", &value)) {
        JS_ClearPendingException(cx);
        return false;
    }
    if (value.isInt32()) {
        code = value.toInt32();
        return true;
    }
    // Script may have stored the number as a double: 8.0 is taken as 8, while 2.5 changes in the
    // round trip and is refused. Strings and undefined are refused too, without conversion.
    if (!value.isDouble() || value.toDouble() != static_cast<int32_t>(value.toDouble()))
        return false;
    code = static_cast<int32_t>(value.toDouble());
    return true;
}

bool stringResult(JSContext* cx, JS::MutableHandleValue rval, const std::string& text)
{
    return JS_NewStringValue(cx, text.data(), text.size(), rval);
}

// Serves both the "name" getter and toString. It looks up the current "code", so after e.code = 8
// the name reads NotFoundError. A missing or unknown code gives null, not an error.
bool domExceptionNameNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t code = 0;
    const char* name = codeOf(cx, args, code) ? svg::domExceptionName(code) : nullptr;
    if (!name) {
        args.rval().setNull();
        return true;
    }
    return stringResult(cx, args.rval(), name);
}

bool svgExceptionToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t code = 0;
    // The range test must come before the table lookup, because script can write any number to
    // "code". Code 1 gives "SVGException(SVG_INVALID_VALUE_ERR)".
    if (!codeOf(cx, args, code) || code < 0 || code > 2) {
        args.rval().setNull();
        return true;
    }
    return stringResult(cx, args.rval(), std::string("SVGException(") + kSVGExceptionCodes[code].name + ")");
}

bool globalExceptionToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t code = 0;
    if (!codeOf(cx, args, code) || code < 0 || code > 4) {
        args.rval().setNull();
        return true;
    }
    return stringResult(cx, args.rval(), std::string("GlobalException(") + kGlobalExceptionNames[code] + ")");
}

// Common path of the constructors and the C++ factories. It returns null when there is no runtime,
// when the prototype slot is still empty or when an allocation fails. A null `code` leaves the
// object without its own property.
JSObject* newException(JSContext* cx, const JSClass* clasp, ScriptSlot slot, const JS::Value* code)
{
    ScriptRuntime* runtime = runtimeForCall(cx);
    if (!runtime)
        return nullptr;
    JS::RootedObject proto(cx, runtime->slot(slot));
    if (!proto)
        return nullptr;
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, clasp, proto));
    if (!object)
        return nullptr;
    if (code) {
        // Read only after the object was allocated. The pointer stays good because it refers
        // either to the call's arguments, which the engine keeps rooted, or to a plain integer.
        JS::RootedValue value(cx, *code);
        // Visible in enumeration and not deletable, but still writable, since JSPROP_READONLY is
        // not given.
        if (!JS_DefineProperty(cx, object, "code", value, JSPROP_ENUMERATE | JSPROP_PERMANENT))
            return nullptr;
    }
    return object;
}

// One native per class, told apart by the template arguments. The first argument is stored as
// "code" unconverted, so a string is kept but yields a null name. It does not test for `new`, so a
// plain call also returns an exception object.
template <const JSClass* Class, ScriptSlot Slot> bool exceptionConstructor(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject object(cx, newException(cx, Class, Slot, args.length() > 0 ? &args[0].get() : nullptr));
    if (object)
        args.rval().setObject(*object);
    else
        args.rval().setNull();
    return true;
}

const JSPropertySpec kDOMExceptionProperties[] = {JS_PSG("name", domExceptionNameNative, JSPROP_PERMANENT), JS_PS_END};
const JSFunctionSpec kDOMExceptionFunctions[] = {JS_FN("toString", domExceptionNameNative, 0, 0), JS_FS_END};
const JSFunctionSpec kSVGExceptionFunctions[] = {JS_FN("toString", svgExceptionToString, 0, 0), JS_FS_END};
const JSFunctionSpec kGlobalExceptionFunctions[] = {JS_FN("toString", globalExceptionToString, 0, 0), JS_FS_END};

JSObject* initException(JSContext* cx, JS::HandleObject global, const JSClass* clasp, JSNative constructor,
                        const JSPropertySpec* properties, const JSFunctionSpec* functions, const JSConstIntSpec* codes)
{
    JS::RootedObject proto(
        cx, jsa::initClass(cx, global, nullptr, clasp, constructor, 1, properties, functions, nullptr, nullptr));
    if (!proto)
        return nullptr;
    // No code of its own: an exception made without one reads undefined.
    if (!JS_DefineProperty(cx, proto, "code", JS::UndefinedHandleValue, JSPROP_PERMANENT))
        return nullptr;
    JS::RootedObject constructorObject(cx, JS_GetConstructor(cx, proto));
    // The constants are defined on the constructor, as in DOMException.NOT_FOUND_ERR, which is 8.
    if (!constructorObject || !JS_DefineConstInts(cx, constructorObject, codes))
        return nullptr;
    return proto;
}

bool raise(JSContext* cx, JSObject* exception)
{
    // When the exception could not be built, null is thrown in its place, so the script still sees
    // a throw.
    JS::RootedValue value(cx, exception ? JS::ObjectValue(*exception) : JS::NullValue());
    JS_SetPendingException(cx, value);
    return false;
}

} // namespace

// Constructor for classes that script may not instantiate: it raises NOT_SUPPORTED_ERR.
bool no_constructor(JSContext* cx, unsigned, JS::Value*)
{
    return throwDOMException(cx, 9);
}

// Prefers the thread's current runtime and otherwise looks up the one that owns the context's
// current global. It is null when neither is known.
ScriptRuntime* runtimeForCall(JSContext* cx)
{
    if (ScriptRuntime* runtime = currentRuntime())
        return runtime;
    ThreadEngine* engine = ThreadEngine::current();
    return engine ? engine->runtimeOf(JS::CurrentGlobalOrNull(cx)) : nullptr;
}

const char* domExceptionName(int32_t code)
{
    return code >= 0 && code <= 25 ? kDOMExceptionNames[code] : nullptr;
}

// The code is not checked against the table: 30 gives an exception whose "code" is 30 and whose
// name is null.
JSObject* newDOMException(JSContext* cx, int32_t code)
{
    JS::Value v = JS::Int32Value(code);
    return newException(cx, &kDOMExceptionClass, SLOT_DOMEXCEPTION_PROTO, &v);
}

JSObject* newSVGException(JSContext* cx, int32_t code)
{
    JS::Value v = JS::Int32Value(code);
    return newException(cx, &kSVGExceptionClass, SLOT_SVGEXCEPTION_PROTO, &v);
}

JSObject* newGlobalException(JSContext* cx, int32_t code)
{
    JS::Value v = JS::Int32Value(code);
    return newException(cx, &kGlobalExceptionClass, SLOT_GLOBALEXCEPTION_PROTO, &v);
}

// Always returns false, so a native can end with `return throwDOMException(cx, code)`.
bool throwDOMException(JSContext* cx, int32_t code)
{
    return raise(cx, newDOMException(cx, code));
}

bool throwSVGException(JSContext* cx, int32_t code)
{
    return raise(cx, newSVGException(cx, code));
}

bool throwGlobalException(JSContext* cx, int32_t code)
{
    return raise(cx, newGlobalException(cx, code));
}

// Only returns the prototype. Until the caller stores it in SLOT_DOMEXCEPTION_PROTO,
// newDOMException returns null.
JSObject* getDOMExceptionProto(JSContext* cx, JS::HandleObject global)
{
    return initException(cx, global, &kDOMExceptionClass,
                         &exceptionConstructor<&kDOMExceptionClass, SLOT_DOMEXCEPTION_PROTO>, kDOMExceptionProperties,
                         kDOMExceptionFunctions, kDOMExceptionCodes);
}

JSObject* getSVGExceptionProto(JSContext* cx, JS::HandleObject global)
{
    return initException(cx, global, &kSVGExceptionClass,
                         &exceptionConstructor<&kSVGExceptionClass, SLOT_SVGEXCEPTION_PROTO>, nullptr,
                         kSVGExceptionFunctions, kSVGExceptionCodes);
}

JSObject* getGlobalExceptionProto(JSContext* cx, JS::HandleObject global)
{
    return initException(cx, global, &kGlobalExceptionClass,
                         &exceptionConstructor<&kGlobalExceptionClass, SLOT_GLOBALEXCEPTION_PROTO>, nullptr,
                         kGlobalExceptionFunctions, kGlobalExceptionCodes);
}

} // namespace svg
