// The Blob class: parts, type, size, slice and close.
#include "device/svglib/scripthost/Blob.h"

#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <js/ArrayBuffer.h>
#include <js/experimental/TypedData.h>

#include <algorithm>
#include <cstring>

namespace svg {

// The bytes are copied, so the caller keeps its buffer. A null pointer or a length of zero or less
// gives an empty Blob.
Blob::Blob(const uint8_t* bytes, int32_t length)
{
    if (bytes && length > 0)
        m_vData.assign(bytes, bytes + length);
}

Blob::Blob(const Blob& source, int32_t start, int32_t end, const char* type)
{
    // The full range check keeps the iterators inside the source; a range that fails it gives an
    // empty Blob rather than a partial one. The type is never taken over from the source: without
    // `type` it stays empty.
    if (start < end && start >= 0 && end <= source.size())
        m_vData.assign(source.m_vData.begin() + start, source.m_vData.begin() + end);
    if (type)
        setType(type);
}

void Blob::setType(const char* t)
{
    if (!t || !*t)
        return;
    // The whole string is checked before anything is stored, so a rejected type leaves the
    // previous one intact. The casts matter: where char is signed, bytes of 0x80 and up would
    // otherwise compare as negative.
    for (const char* p = t; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E)
            return;
    m_strType = t;
    for (char& c : m_strType)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void Blob::close()
{
    m_vData.clear();
    // clear() alone keeps the capacity; shrink_to_fit() asks for the memory back now, as the
    // script object may live on until a collection.
    m_vData.shrink_to_fit();
    m_strType.clear();
}

// With size 10, -3 gives 7, -20 gives 0 and 15 gives 10. For a size of zero or more the result
// always lies in 0 to size, and the sum cannot overflow because its two terms have opposite signs.
int32_t Blob::clampIndex(int32_t value, int32_t size)
{
    if (value < 0)
        return std::max(0, size + value);
    return std::min(value, size);
}

namespace {

// The script object owns its Blob from setPrivate on, and this is where that ownership ends.
// Deleting null does nothing.
void blob_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<Blob>(object);
}

const JSClassOps kBlobOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, blob_finalize, nullptr, nullptr,
                             nullptr};
const JSClass kBlobClass = {"Blob", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kBlobOps, nullptr,
                            nullptr, nullptr};

Blob* blobOfThis(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<Blob>(&args.thisv().toObject(), &kBlobClass) : nullptr;
}

// The bytes of one constructor part appended to `out`; false for a part that gives nothing.
void appendPart(JSContext* cx, JS::HandleValue part, std::vector<uint8_t>& out)
{
    // Strings are added as UTF-8, so the byte count can exceed the character count: "é" adds two
    // bytes.
    if (part.isString()) {
        std::string text;
        if (jsa::toUTF8(cx, part, text))
            out.insert(out.end(), text.begin(), text.end());
        JS_ClearPendingException(cx);
        return;
    }
    if (!part.isObject())
        return;
    JSObject* object = &part.toObject();
    if (Blob* blob = jsa::privateOf<Blob>(object, &kBlobClass)) {
        if (blob->size() > 0)
            out.insert(out.end(), blob->data(), blob->data() + blob->size());
        return;
    }
    // A buffer from another compartment arrives as a wrapper, which the type tests below would not
    // recognise. The unwrap gives null when access is denied, and the part then adds nothing.
    JSObject* unwrapped = js::CheckedUnwrapStatic(object);
    if (!unwrapped)
        return;
    bool shared = false;
    // The data pointers below may point into the object itself and go stale if a collection moves
    // it, so nothing that can collect may be called while they are in use. The vector insertions
    // do not enter the engine.
    JS::AutoCheckCannotGC nogc;
    if (JS_IsArrayBufferViewObject(unwrapped)) {
        const size_t n = JS_GetArrayBufferViewByteLength(unwrapped);
        const uint8_t* data = static_cast<const uint8_t*>(JS_GetArrayBufferViewData(unwrapped, &shared, nogc));
        if (data)
            out.insert(out.end(), data, data + n);
        else
            out.insert(out.end(), n, 0);
    } else if (JS::IsArrayBufferObject(unwrapped)) {
        const size_t n = JS::GetArrayBufferByteLength(unwrapped);
        const uint8_t* data = JS::GetArrayBufferData(unwrapped, &shared, nogc);
        if (data)
            out.insert(out.end(), data, data + n);
        else
            out.insert(out.end(), n, 0);
    }
}

void readType(JSContext* cx, JS::HandleObject options, Blob& blob)
{
    JS::RootedValue type(cx);
    std::string text;
    // An undefined type is skipped, otherwise its conversion would store the text "undefined". A
    // throwing getter or a failed conversion leaves the type empty.
    if (JS_GetProperty(cx, options, "type", &type) && !type.isUndefined() && jsa::toUTF8(cx, type, text))
        blob.setType(text.c_str());
    JS_ClearPendingException(cx);
}

// Takes ownership of `blob` in every case: it is deleted here when no object can be made, and
// belongs to the finaliser otherwise. Callers must not use the pointer after a null result.
JSObject* newBlobObjectOf(JSContext* cx, Blob* blob)
{
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_BLOB_PROTO) : nullptr);
    JS::RootedObject object(cx, proto ? jsa::newObject(cx, &kBlobClass, proto) : nullptr);
    if (!object) {
        delete blob;
        return nullptr;
    }
    jsa::setPrivate(object, blob);
    return object;
}

bool blobConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject parts(cx), options(cx);
    // The first argument may be the parts or, if it is an object but not an array, the options. A
    // second argument always decides the options, even when it is not an object: then there are
    // none.
    if (args.length() >= 1 && args[0].isObject()) {
        JS::RootedObject first(cx, &args[0].toObject());
        bool isArray = false;
        if (JS::IsArrayObject(cx, first, &isArray) && isArray)
            parts = first;
        else
            options = first;
    }
    JS_ClearPendingException(cx);
    if (args.length() >= 2)
        options = args[1].isObject() ? &args[1].toObject() : nullptr;
    auto* blob = new Blob();
    if (parts) {
        uint32_t length = 0;
        std::vector<uint8_t> bytes;
        // The length is read once, before any element. A part that throws is skipped and its
        // exception cleared, so the remaining parts still count.
        if (JS::GetArrayLength(cx, parts, &length)) {
            for (uint32_t i = 0; i < length; ++i) {
                JS::RootedValue part(cx);
                if (JS_GetElement(cx, parts, i, &part))
                    appendPart(cx, part, bytes);
                JS_ClearPendingException(cx);
            }
        }
        JS_ClearPendingException(cx);
        // A Blob counts its bytes in 32 bits.
        if (bytes.size() <= 0x7FFFFFFF)
            blob->assign(std::move(bytes));
    }
    if (options)
        readType(cx, options, *blob);
    JSObject* object = newBlobObjectOf(cx, blob);
    args.rval().setObjectOrNull(object);
    return true;
}

bool sizeGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Blob* blob = blobOfThis(args);
    if (blob)
        args.rval().setInt32(blob->size());
    else
        args.rval().setUndefined();
    return true;
}

bool typeGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Blob* blob = blobOfThis(args);
    if (!blob) {
        args.rval().setUndefined();
        return true;
    }
    return jsa::utf8Value(cx, blob->type(), args.rval());
}

bool slice(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Blob* blob = blobOfThis(args);
    if (!blob)
        return true;
    const int32_t size = blob->size();
    // The defaults cover the whole Blob and are replaced only by an argument that converts. With
    // 10 bytes, slice(-4, -1) becomes 6 to 9 and copies three bytes; slice(8, 3) gives an empty
    // Blob.
    int32_t start = 0, end = size, v = 0;
    if (args.length() > 0 && JS_ValueToInt(cx, args[0], &v))
        start = Blob::clampIndex(v, size);
    JS_ClearPendingException(cx);
    if (args.length() > 1 && JS_ValueToInt(cx, args[1], &v))
        end = Blob::clampIndex(v, size);
    JS_ClearPendingException(cx);
    std::string type;
    const bool hasType = args.length() > 2 && jsa::toUTF8(cx, args[2], type);
    JS_ClearPendingException(cx);
    // The new Blob has its own copy of the bytes, so closing either one later does not affect the
    // other.
    JSObject* object = newBlobObjectOf(cx, new Blob(*blob, start, end, hasType ? type.c_str() : nullptr));
    args.rval().setObjectOrNull(object);
    return true;
}

bool closeBlob(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (Blob* blob = blobOfThis(args))
        blob->close();
    args.rval().setUndefined();
    return true;
}

// Permanent, so scripts cannot delete or redefine them either.
constexpr unsigned kReadOnly = JSPROP_PERMANENT; // getters only: read-only

const JSPropertySpec kBlobProperties[] = {JS_PSG("size", sizeGet, kReadOnly), JS_PSG("type", typeGet, kReadOnly),
                                          JS_PS_END};
const JSFunctionSpec kBlobFunctions[] = {JS_FN("slice", slice, 3, 0), JS_FN("close", closeBlob, 0, 0), JS_FS_END};

} // namespace

JSObject* getBlobProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kBlobClass, &blobConstruct, 2, kBlobProperties, kBlobFunctions);
}

// Entry point for native code. `bytes` is copied and stays the caller's; the result is null when
// the runtime or its Blob prototype is not there.
JSObject* newBlobObject(JSContext* cx, const uint8_t* bytes, int32_t length)
{
    return newBlobObjectOf(cx, new Blob(bytes, length));
}

Blob* blobOfObject(JSObject* object)
{
    return jsa::privateOf<Blob>(object, &kBlobClass);
}

} // namespace svg
