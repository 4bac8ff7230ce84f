// The Buffer script class: byte arrays with typed reads and writes in both byte orders, shared
// slices, copying, filling and the string encodings; and the storage under it.
#include "device/svglib/script/internal/Buffers.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace svg {

// One allocation of bytes shared by views: the ArrayBuffer over it holds one reference, each
// native view one more.
struct BufferStorage {
    // Released with std::free, so adopted bytes must come from the malloc family.
    uint8_t* bytes = nullptr;
    size_t size = 0;
    // Starts at 0. Whoever creates the storage sets it to 1 before handing it to an owner.
    int32_t refs = 0;
    // Its root may be null by the time the last reference goes, so dropStorage checks it before
    // giving the charge back.
    std::shared_ptr<ScriptRuntime::MemoryAccount> account; // charged with `size`
};

namespace {

const char kLimitText[] = "allocation size overflow: the script memory limit would be passed";

// Charges `n` bytes of a storage to `runtime`'s root; false when the limit refuses. The
// collector does not see the bytes of storages: when the limit refuses, a full collection gives
// back those of unreachable buffers, and the charge is tried once more.
bool chargeStorage(ScriptRuntime* runtime, size_t n)
{
    if (runtime->root->chargeScriptMemory(static_cast<int64_t>(n)))
        return true;
    // Collecting an unreachable ArrayBuffer calls arrayBufferFreed, and dropping the last
    // reference there lowers the charge, which is why a second try can succeed.
    JS_GC(runtime->engine->cx);
    return runtime->root->chargeScriptMemory(static_cast<int64_t>(n));
}

// A new storage of `n` bytes (zeros) charged to `runtime`'s root; null when the limit or
// the allocator refuses.
BufferStorage* newStorage(ScriptRuntime* runtime, size_t n)
{
    // The charge comes before the allocation, so a size beyond the limit is refused without asking
    // the allocator for it.
    if (!runtime || !chargeStorage(runtime, n))
        return nullptr;
    auto* storage = new BufferStorage;
    // A zero-byte storage is a real allocation too.
    storage->bytes = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    // calloc may answer a request for 0 bytes with null, so at least one byte is asked for above;
    // null here therefore means a real failure, and the charge has to be undone.
    if (!storage->bytes) {
        runtime->root->chargeScriptMemory(-static_cast<int64_t>(n));
        delete storage;
        return nullptr;
    }
    storage->size = n;
    storage->account = runtime->memoryAccount;
    return storage;
}

// Gives up one reference and accepts null. The last one returns the charge and frees the bytes and
// the record. A storage with an ArrayBuffer and one native view has two references, so the bytes
// outlive whichever goes first.
void dropStorage(BufferStorage* storage)
{
    if (!storage || --storage->refs > 0)
        return;
    if (storage->account && storage->account->root)
        storage->account->root->chargeScriptMemory(-static_cast<int64_t>(storage->size));
    std::free(storage->bytes);
    delete storage;
}

// The engine calls this when it lets go of an external ArrayBuffer's contents; userData is the
// storage passed at creation, and this drops the ArrayBuffer's one reference.
void arrayBufferFreed(void*, void* userData)
{
    dropStorage(static_cast<BufferStorage*>(userData));
}

// Without a container the runtime is the current one.
ScriptRuntime* runtimeOfContainer(Container* container)
{
    return container ? runtimeOf(container->topLevel()) : currentRuntime();
}

// A Buffer object over `length` bytes from `offset` of `arrayBuffer`, made in the shared realm
// with Buffer as new target.
JSObject* newBufferView(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject arrayBuffer, size_t offset,
                        size_t length)
{
    // Does what `new Uint8Array(arrayBuffer, offset, length)` does, but with Buffer as new target,
    // so the object gets Buffer's prototype, the mark isBufferObject looks for. No bytes are
    // copied: the view shares the ArrayBuffer's storage.
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    JSAutoRealm realm(cx, shared);
    JS::RootedObject proto(cx, runtime->slot(SLOT_BUFFER_PROTO));
    JS::RootedObject constructor(cx, proto ? JS_GetConstructor(cx, proto) : nullptr);
    JS::RootedObject uint8(cx);
    if (!constructor || !JS_GetClassObject(cx, JSProto_Uint8Array, &uint8))
        return nullptr;
    JS::RootedValue callee(cx, JS::ObjectValue(*uint8));
    JS::RootedValueArray<3> args(cx);
    args[0].setObject(*arrayBuffer);
    args[1].setNumber(static_cast<double>(offset));
    args[2].setNumber(static_cast<double>(length));
    JS::RootedObject object(cx);
    // The ArrayBuffer may belong to another compartment than the shared realm entered above, so it
    // is wrapped before it is used as an argument.
    if (!JS_WrapValue(cx, args[0]) || !JS::Construct(cx, callee, constructor, args, &object))
        return nullptr;
    return object;
}

// A new Buffer object with a fresh storage of `n` bytes; `bytes` (if given) copied in. Null with
// the error raised (the limit's RangeError or out of memory).
JSObject* newBuffer(JSContext* cx, ScriptRuntime* runtime, const uint8_t* bytes, size_t n, bool raise)
{
    // Returns null without an exception even when `raise` is set; bufferConstruct covers this case
    // itself.
    if (!runtime)
        return nullptr;
    BufferStorage* storage = newStorage(runtime, n);
    if (!storage) {
        if (raise)
            throwRangeError(cx, kLimitText);
        return nullptr;
    }
    if (bytes && n)
        std::memcpy(storage->bytes, bytes, n);
    // This reference belongs to the ArrayBuffer made below. If making it fails, nobody else holds
    // the storage and it is dropped here.
    storage->refs = 1;
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    JSAutoRealm realm(cx, shared);
    JS::RootedObject arrayBuffer(cx, JS::NewExternalArrayBuffer(cx, n, storage->bytes, &arrayBufferFreed, storage));
    if (!arrayBuffer) {
        dropStorage(storage);
        if (!raise)
            JS_ClearPendingException(cx);
        return nullptr;
    }
    // Should the view fail, the storage is not dropped here: the ArrayBuffer already owns it and
    // releases it when collected.
    JSObject* object = newBufferView(cx, runtime, arrayBuffer, 0, n);
    if (!object && !raise)
        JS_ClearPendingException(cx);
    return object;
}

} // namespace

// Makes an ArrayBuffer over the caller's bytes without copying. On success the ArrayBuffer owns
// them and frees them with std::free; on a null return they still belong to the caller, whichever
// step failed.
JSObject* adoptArrayBuffer(JSContext* cx, ScriptRuntime* runtime, uint8_t* bytes, size_t n)
{
    if (!runtime || !bytes || !chargeStorage(runtime, n))
        return nullptr;
    auto* storage = new BufferStorage;
    storage->bytes = bytes;
    storage->size = n;
    storage->refs = 1;
    storage->account = runtime->memoryAccount;
    JSObject* arrayBuffer = JS::NewExternalArrayBuffer(cx, n, bytes, &arrayBufferFreed, storage);
    if (!arrayBuffer) {
        JS_ClearPendingException(cx);
        // With the pointer cleared, dropStorage returns the charge and deletes the record, and its
        // std::free gets null and does nothing.
        storage->bytes = nullptr; // still the caller's
        dropStorage(storage);
    }
    return arrayBuffer;
}

// Like adoptArrayBuffer, but over a charged copy, so the caller keeps its bytes in either case.
// The result is a plain ArrayBuffer, not a Buffer.
JSObject* copyArrayBuffer(JSContext* cx, ScriptRuntime* runtime, const uint8_t* bytes, size_t n)
{
    BufferStorage* storage = newStorage(runtime, n);
    if (!storage)
        return nullptr;
    if (n)
        std::memcpy(storage->bytes, bytes, n);
    storage->refs = 1;
    JSObject* arrayBuffer = JS::NewExternalArrayBuffer(cx, n, storage->bytes, &arrayBufferFreed, storage);
    if (!arrayBuffer) {
        JS_ClearPendingException(cx);
        dropStorage(storage);
    }
    return arrayBuffer;
}

namespace {

// The Uint8Array behind a value that is a Buffer object, else null.
JSObject* bufferOf(JSContext* cx, JS::HandleValue value)
{
    if (!value.isObject())
        return nullptr;
    JSObject* object = &value.toObject();
    // Both tests are needed: isBufferObject also says yes to the prototype object, which is no
    // typed array and has no bytes to read.
    return isBufferObject(cx, object) && JS_IsUint8Array(object) ? object : nullptr;
}

// A borrowed look at an array's bytes. It does not keep the storage alive, and it has to be taken
// again after anything that may run script.
struct Bytes {
    uint8_t* data = nullptr;
    int32_t length = 0;
};

// Null gives no data and length 0. Lengths are clamped to INT32_MAX because the offsets in this
// class are 32-bit.
Bytes bytesOf(JSObject* array)
{
    Bytes b;
    if (!array)
        return b;
    JS::AutoCheckCannotGC nogc;
    bool shared = false;
    size_t length = 0;
    uint8_t* data = nullptr;
    js::GetUint8ArrayLengthAndData(array, &length, &shared, &data);
    b.data = data;
    b.length = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
    return b;
}

// When `this` is not a Buffer the result is empty and no exception is set; a caller that must tell
// this from an empty Buffer asks for `self`.
Bytes thisBytes(JSContext* cx, const JS::CallArgs& args, JSObject** self = nullptr)
{
    JSObject* array = bufferOf(cx, args.thisv());
    if (self)
        *self = array;
    return bytesOf(array);
}

// Returns false in each case, so that a native can raise the error and leave in one statement.
bool typeError(JSContext* cx, const char* message)
{
    JS::RootedObject error(cx, newTypeError(cx, message));
    if (error) {
        JS::RootedValue v(cx, JS::ObjectValue(*error));
        JS_SetPendingException(cx, v);
    }
    return false;
}

// The encoding named by a value (UTF8 when it does not convert); false with TypeError
// "Invalid encoding" for an unknown name.
bool encodingOf(JSContext* cx, JS::HandleValue value, StringEncoding& out)
{
    std::string name;
    if (!jsa::toUTF8(cx, value, name)) {
        JS_ClearPendingException(cx);
        out = StringEncoding::UTF8;
        return true;
    }
    out = getEncoding(name.c_str());
    if (out == StringEncoding::None)
        return typeError(cx, "Invalid encoding");
    return true;
}

// Copies the string's UTF-16 units out, so the encoder works on plain memory. A character outside
// the basic plane counts as two units.
bool unitsOf(JSContext* cx, JSString* str, std::u16string& out)
{
    out.resize(JS_GetStringLength(str));
    return JS_CopyStringChars(cx, mozilla::Range<char16_t>(out.data(), out.size()), str);
}

// False for a missing argument or a failed conversion, with the exception cleared, so the caller
// picks a default or raises its own error. Converting an object can run its valueOf, so Bytes
// taken before this call may be out of date after it.
bool intArg(JSContext* cx, const JS::CallArgs& args, unsigned i, int32_t& out)
{
    if (args.length() <= i || !JS_ValueToInt(cx, args[i], &out)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

// The bytes of a constructor-style data value: an array (one byte per element) or a string in
// an encoding. False with the error raised.
bool dataBytes(JSContext* cx, JS::HandleValue value, JS::HandleValue encodingValue, bool haveEncoding,
               std::vector<uint8_t>& out)
{
    bool isArray = false;
    if (value.isObject() && JS::IsArrayObject(cx, value, &isArray) && isArray) {
        JS::RootedObject array(cx, &value.toObject());
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, array, &length)) {
            JS_ClearPendingException(cx);
            length = 0;
        }
        out.assign(length, 0);
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t byte = 0;
            // ToUint32 wraps and the cast keeps the low byte: 257 is stored as 1 and -1 as 255. An
            // element that cannot be read or converted stays 0.
            if (JS_GetElement(cx, array, i, &element) && JS::ToUint32(cx, element, &byte))
                out[i] = static_cast<uint8_t>(byte);
            else
                JS_ClearPendingException(cx);
        }
        return true;
    }
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str) {
        JS_ClearPendingException(cx);
        return typeError(cx, "Need array or string");
    }
    StringEncoding encoding = StringEncoding::UTF8;
    // A function in the encoding's place is passed over and UTF8 is used. Other values go through
    // encodingOf, which may raise.
    if (haveEncoding && !(encodingValue.isObject() && JS::IsCallable(&encodingValue.toObject())) &&
        !encodingOf(cx, encodingValue, encoding))
        return false;
    std::u16string units;
    if (!unitsOf(cx, str, units))
        return false;
    const int32_t n = static_cast<int32_t>(units.size());
    // getByteLength sizes the vector for the encoder, and the resize below cuts it to the number
    // of bytes encodeString reports.
    out.assign(static_cast<size_t>(getByteLength(units.data(), n, encoding)), 0);
    const int32_t written =
        encodeString(units.data(), n, out.data(), static_cast<int32_t>(out.size()), encoding, nullptr);
    out.resize(static_cast<size_t>(written));
    return true;
}

// --- constructor and statics -----------------------------------------------------------------

bool bufferConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ScriptRuntime* runtime = currentRuntime();
    JSObject* object = nullptr;
    // The first argument picks the form: none gives an empty Buffer, a number is a size in bytes
    // filled with zeros, anything else is data for dataBytes with an optional encoding.
    if (args.length() == 0) {
        object = newBuffer(cx, runtime, nullptr, 0, true);
    } else if (args[0].isNumber()) {
        int32_t size = -1;
        if (!JS_ValueToInt(cx, args[0], &size) || size < 0) {
            JS_ClearPendingException(cx);
            return throwRangeError(cx, "size out of range");
        }
        object = newBuffer(cx, runtime, nullptr, static_cast<size_t>(size), true);
    } else {
        std::vector<uint8_t> bytes;
        JS::RootedValue encoding(cx, args.length() > 1 ? args[1] : JS::UndefinedValue());
        if (!dataBytes(cx, args[0], encoding, args.length() > 1, bytes))
            return false;
        object = newBuffer(cx, runtime, bytes.data(), bytes.size(), true);
    }
    if (!object) {
        // Returning false with no exception pending would end the script without an error it can
        // catch, and newBuffer can return null that way when there is no runtime.
        if (!JS_IsExceptionPending(cx))
            JS_ReportOutOfMemory(cx);
        return false;
    }
    args.rval().setObject(*object);
    return true;
}

bool isBuffer(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // True for Buffer's own prototype object as well, because isBufferObject accepts it.
    args.rval().setBoolean(args.length() > 0 && args[0].isObject() && isBufferObject(cx, &args[0].toObject()));
    return true;
}

bool byteLength(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The answer when there is no argument or it does not convert to a string. An unknown encoding
    // still raises TypeError.
    args.rval().setInt32(0);
    if (args.length() < 1)
        return true;
    JS::RootedString str(cx, JS::ToString(cx, args[0]));
    if (!str) {
        JS_ClearPendingException(cx);
        return true;
    }
    StringEncoding encoding = StringEncoding::UTF8;
    if (args.length() > 1 && !encodingOf(cx, args[1], encoding))
        return false;
    std::u16string units;
    if (!unitsOf(cx, str, units))
        return false;
    args.rval().setInt32(getByteLength(units.data(), static_cast<int32_t>(units.size()), encoding));
    return true;
}

bool isEncoding(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string name;
    bool ok = args.length() > 0 && jsa::toUTF8(cx, args[0], name) && !name.empty() &&
              getEncoding(name.c_str()) != StringEncoding::None;
    // A name whose conversion throws counts as no encoding; the exception does not reach the
    // script.
    JS_ClearPendingException(cx);
    args.rval().setBoolean(ok);
    return true;
}

bool concat(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool isArray = false;
    if (args.length() < 1 || !JS::IsArrayObject(cx, args[0], &isArray) || !isArray) {
        JS_ClearPendingException(cx);
        return typeError(cx, "Invalid buffer list");
    }
    JS::RootedObject list(cx, &args[0].toObject());
    uint32_t count = 0;
    if (!JS::GetArrayLength(cx, list, &count)) {
        JS_ClearPendingException(cx);
        count = 0;
    }
    // The elements are kept here after being checked, since reading the list can run getters. The
    // copy below uses these and does not go back to the list.
    JS::RootedValueVector parts(cx);
    // Summed in 64 bits: views of one large storage must not wrap to a small total.
    uint64_t total = 0;
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < count; ++i) {
        if (!JS_GetElement(cx, list, i, &element) || !bufferOf(cx, element)) {
            JS_ClearPendingException(cx);
            return typeError(cx, "Invalid buffer list");
        }
        total += static_cast<uint64_t>(bytesOf(bufferOf(cx, element)).length);
        if (!parts.append(element))
            return false;
    }
    // A list of one gives back that same Buffer, not a copy, so writes through either reference
    // are seen by both. An empty list goes on and yields a new empty Buffer.
    if (count == 1) {
        args.rval().set(parts[0]);
        return true;
    }
    ScriptRuntime* runtime = currentRuntime();
    // Tested before the allocation, while the total is still 64 bits wide; beyond INT32_MAX the
    // 32-bit lengths could not express it.
    if (!runtime || total > runtime->root->scriptMemoryLimit() || total > INT32_MAX)
        return throwRangeError(cx, kLimitText);
    JS::RootedObject result(cx, newBuffer(cx, runtime, nullptr, static_cast<size_t>(total), true));
    if (!result)
        return false;
    Bytes out = bytesOf(result);
    size_t at = 0;
    for (size_t i = 0; i < parts.length(); ++i) {
        Bytes in = bytesOf(bufferOf(cx, parts[i]));
        // Lengths are read afresh here and may differ from those summed, as a getter may have run
        // in between. A part that no longer fits is skipped. Normally parts of 3 and 5 bytes land
        // at 0 and 3 of an 8-byte result.
        if (in.length > 0 && at + in.length <= static_cast<size_t>(out.length)) {
            std::memmove(out.data + at, in.data, static_cast<size_t>(in.length));
            at += static_cast<size_t>(in.length);
        }
    }
    args.rval().setObject(*result);
    return true;
}

bool charsWrittenGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ScriptRuntime* runtime = currentRuntime();
    int32_t count = 0;
    // The count is kept per container, so one document does not see another's last write. It is 0
    // before the first write.
    if (runtime && ms_cx.container) {
        auto it = runtime->charsWritten.find(ms_cx.container);
        count = it == runtime->charsWritten.end() ? 0 : it->second;
    }
    args.rval().setInt32(count);
    return true;
}

// --- prototype members -----------------------------------------------------------------------

bool lengthGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* self = nullptr;
    Bytes b = thisBytes(cx, args, &self);
    // On something other than a Buffer, such as the prototype itself, the getter answers undefined
    // and does not throw.
    if (self)
        args.rval().setInt32(b.length);
    else
        args.rval().setUndefined();
    return true;
}

// Does nothing when no container is current, as there is no key to store the count under.
void setCharsWritten(int32_t count)
{
    if (ScriptRuntime* runtime = currentRuntime(); runtime && ms_cx.container)
        runtime->charsWritten[ms_cx.container] = count;
}

bool write(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setInt32(0);
    // Cleared first, so that a call which throws leaves 0 and not the count of an earlier write.
    setCharsWritten(0);
    JSObject* self = nullptr;
    Bytes b = thisBytes(cx, args, &self);
    JS::RootedString str(cx, self && args.length() > 0 ? JS::ToString(cx, args[0]) : nullptr);
    if (!str) {
        JS_ClearPendingException(cx);
        return typeError(cx, "invalid string");
    }
    int32_t offset = 0, room = b.length;
    StringEncoding encoding = StringEncoding::UTF8;
    if (args.length() >= 2) {
        // An offset equal to the length is refused, so giving one on an empty Buffer raises
        // RangeError, while leaving it out does not.
        if (!intArg(cx, args, 1, offset) || offset < 0 || offset >= b.length)
            return throwRangeError(cx, "offset out of range");
        room = b.length - offset;
    }
    if (args.length() >= 3) {
        int32_t length = -1;
        // The limit is what remains after the offset: with 10 bytes and offset 4, a length of 6
        // passes and 7 throws.
        if (!intArg(cx, args, 2, length) || length < 0 || length > b.length - offset)
            return throwRangeError(cx, "length out of range");
        room = length;
    }
    if (args.length() >= 4 && !encodingOf(cx, args[3], encoding))
        return false;
    std::u16string units;
    if (!unitsOf(cx, str, units))
        return false;
    // The string's conversion may have run script: take the bytes again.
    b = thisBytes(cx, args);
    // offset and room were checked against the earlier length, so the sum has to be tested again
    // before the encoder writes.
    if (offset + room > b.length)
        return throwRangeError(cx, "length out of range");
    int32_t consumed = 0;
    const int32_t written =
        encodeString(units.data(), static_cast<int32_t>(units.size()), b.data + offset, room, encoding, &consumed);
    // Two different counts leave here: what was consumed of the string goes to _charsWritten, the
    // bytes stored are the return value.
    setCharsWritten(consumed);
    args.rval().setInt32(written);
    return true;
}

bool toString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Set first as the answer for the early exits below: a `this` that is no Buffer or a failed
    // allocation gives the empty string and no exception.
    args.rval().setString(JS_GetEmptyString(cx));
    StringEncoding encoding = StringEncoding::UTF8;
    if (args.length() > 0 && !encodingOf(cx, args[0], encoding))
        return false;
    JSObject* self = nullptr;
    Bytes b = thisBytes(cx, args, &self);
    if (!self)
        return true;
    int32_t start = 0, end = b.length;
    // A negative start means 0 here, unlike in slice, where it counts from the end. An end below 0
    // or past the length means the length.
    if (!intArg(cx, args, 1, start) || start < 0)
        start = 0;
    start = std::min(start, b.length);
    if (intArg(cx, args, 2, end)) {
        if (end < 0 || end > b.length)
            end = b.length;
    } else {
        end = b.length;
    }
    if (end < start)
        end = start;
    if (args.length() > 1)
        b = thisBytes(cx, args); // the conversions of start and end may have run script
    // Both ends are clamped to the same length, which keeps start <= end. If the bytes are gone,
    // both become 0 and the count is 0.
    start = std::min(start, b.length);
    end = std::min(end, b.length);
    int32_t count = end - start;
    const int32_t capacity = getCharsLength(b.data + start, count, encoding);
    if (encoding != StringEncoding::UTF8 && encoding != StringEncoding::UCS2) {
        // One byte a character: straight into the string's own storage.
        JS::UniqueLatin1Chars chars(js_pod_malloc<JS::Latin1Char>(static_cast<size_t>(capacity) + 1));
        if (!chars)
            return true;
        const int32_t written =
            decodeStringLatin1(b.data + start, count, reinterpret_cast<char*>(chars.get()), capacity, encoding);
        // The buffer has one unit more than capacity, so the terminator fits even when the decoder
        // fills it.
        chars[static_cast<size_t>(std::max(written, 0))] = 0;
        JSString* result = written > 0 ? JS_NewLatin1String(cx, std::move(chars), static_cast<size_t>(written))
                                       : JS_GetEmptyString(cx);
        if (!result) {
            JS_ClearPendingException(cx);
            return true;
        }
        args.rval().setString(result);
        return true;
    }
    // UTF8 and UCS2 can yield characters above 255, so these two are decoded to 16-bit units and
    // then copied into a string.
    std::u16string units(static_cast<size_t>(capacity) + 1, u'\0');
    const int32_t written = decodeString(b.data + start, count, units.data(), capacity, encoding);
    JSString* result = JS_NewUCStringCopyN(cx, units.data(), static_cast<size_t>(written));
    if (!result) {
        JS_ClearPendingException(cx);
        return true;
    }
    args.rval().setString(result);
    return true;
}

bool slice(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    JSObject* self = nullptr;
    Bytes b = thisBytes(cx, args, &self);
    if (!self)
        return true;
    // Negative positions count from the end and stop at 0: on 10 bytes, slice(-3) covers 7 to 10
    // and slice(-20) starts at 0.
    int32_t start = 0, end = b.length;
    if (!intArg(cx, args, 0, start))
        start = 0;
    else if (start < 0)
        start = std::max(0, start + b.length);
    if (!intArg(cx, args, 1, end))
        end = b.length;
    else if (end < 0)
        end = std::max(0, end + b.length);
    start = std::min(start, b.length);
    // Raising end to at least start makes a reversed range an empty slice, and the subtraction
    // below cannot go negative.
    end = std::max(start, std::min(end, b.length));
    JS::RootedObject array(cx, self);
    bool shared = false;
    JS::RootedObject arrayBuffer(cx, JS_GetArrayBufferViewBuffer(cx, array, &shared));
    ScriptRuntime* runtime = currentRuntime();
    if (!arrayBuffer || !runtime)
        return false;
    // newBufferView counts from the start of the ArrayBuffer, not of this view. For a slice that
    // begins at byte 4, a further slice(2) begins at 4 + 2 = 6.
    const size_t base = JS_GetTypedArrayByteOffset(array);
    JSObject* object =
        newBufferView(cx, runtime, arrayBuffer, base + static_cast<size_t>(start), static_cast<size_t>(end - start));
    // A view that cannot be made yields the null set at the top, without an error.
    if (!object) {
        JS_ClearPendingException(cx);
        return true;
    }
    args.rval().setObject(*object);
    return true;
}

bool copy(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    JSObject* self = nullptr;
    // Called for `self` alone; the bytes are fetched below, after the arguments have been
    // converted.
    thisBytes(cx, args, &self);
    JSObject* target = args.length() > 0 ? bufferOf(cx, args[0]) : nullptr;
    if (!self || !target)
        return typeError(cx, "Invalid source");
    int32_t targetStart = 0, sourceStart = 0, sourceEnd = -1;
    if (!intArg(cx, args, 1, targetStart) || targetStart < 0)
        targetStart = 0;
    if (!intArg(cx, args, 2, sourceStart) || sourceStart < 0)
        sourceStart = 0;
    // A missing, unconvertible or negative end means the end of the source, whose length is filled
    // in once the bytes have been taken.
    const bool haveEnd = intArg(cx, args, 3, sourceEnd) && sourceEnd >= 0;
    // The conversions may have run script: take the bytes now.
    Bytes source = thisBytes(cx, args);
    Bytes to = bytesOf(bufferOf(cx, args[0]));
    if (!haveEnd)
        sourceEnd = source.length;
    targetStart = std::min(targetStart, to.length);
    if (sourceStart > source.length)
        return true;
    sourceEnd = std::min(sourceEnd, source.length);
    if (sourceStart < sourceEnd) {
        // The smaller of what is asked for and what fits: 10 source bytes into a 4-byte target
        // from position 1 copies 3. A target position at or past its end leaves 0, and nothing is
        // written.
        const int32_t count = std::min(sourceEnd - sourceStart, to.length - targetStart);
        // memmove, because source and target may be slices of one storage and overlap.
        if (count > 0)
            std::memmove(to.data + targetStart, source.data + sourceStart, static_cast<size_t>(count));
    }
    return true;
}

bool fill(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    JSObject* self = nullptr;
    Bytes b = thisBytes(cx, args, &self);
    if (!self || args.length() < 1)
        return throwRangeError(cx, "value out of range");
    // Stays -1 unless a usable byte is found, so the one test below catches an empty string, a
    // first character above 255 and a number outside the range.
    int32_t value = -1;
    if (args[0].isString()) {
        JSString* s = args[0].toString();
        char16_t first = 0;
        if (JS_GetStringLength(s) > 0 && JS_GetStringCharAt(cx, s, 0, &first) && first <= 255)
            value = first;
    } else {
        double d = 0;
        // Tested before the fraction is cut off: 255.9 fills with 255, while 256 and -0.5 are
        // refused.
        if (JS::ToNumber(cx, args[0], &d) && std::isfinite(d) && d >= 0 && d < 256)
            value = static_cast<int32_t>(d);
        JS_ClearPendingException(cx);
    }
    if (value < 0)
        return throwRangeError(cx, "value out of range");
    int32_t offset = 0, end = b.length;
    if (args.length() >= 2 && (!intArg(cx, args, 1, offset) || offset < 0 || offset >= b.length))
        return throwRangeError(cx, "offset out of range");
    if (args.length() >= 3 && (!intArg(cx, args, 2, end) || end < 0 || end > b.length))
        return throwRangeError(cx, "end out of range");
    // Equal ends are allowed and fill nothing. Without an offset, an empty Buffer passes these
    // tests too.
    if (end < offset)
        return throwRangeError(cx, "end before offset");
    // Converting the arguments may have run script, so the bytes are taken again and end is
    // clamped to what is there now.
    b = thisBytes(cx, args);
    end = std::min(end, b.length);
    if (offset < end)
        std::memset(b.data + offset, value, static_cast<size_t>(end - offset));
    return true;
}

// --- typed readers and writers ---------------------------------------------------------------

enum class Kind { U8, I8, U16, I16, U32, I32, F32, F64 };

// Size in bytes. The kinds not named in the chain, U32, I32 and F32, take the final 4.
constexpr int width(Kind k)
{
    return k == Kind::U8 || k == Kind::I8 ? 1 : k == Kind::U16 || k == Kind::I16 ? 2 : k == Kind::F64 ? 8 : 4;
}

// Puts n bytes together one at a time, so p needs no alignment and the host's byte order does not
// matter. Bytes 0x12 0x34 give 0x3412 as little-endian and 0x1234 with `big`.
uint64_t loadBytes(const uint8_t* p, int n, bool big)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(p[big ? n - 1 - i : i]) << (8 * i);
    return v;
}

// The mirror of loadBytes. It stores the low n bytes of v and ignores the rest, so a sign-extended
// negative value can be passed as it is.
void storeBytes(uint8_t* p, int n, bool big, uint64_t v)
{
    for (int i = 0; i < n; ++i)
        p[big ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// One native for each kind and byte order. Kind and order are template arguments, so the size and
// the conversion are fixed at compile time and each function in the table needs no extra
// parameter.
template <Kind K, bool Big> bool reader(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Bytes b = thisBytes(cx, args);
    int32_t offset = -1;
    constexpr int n = width(K);
    if (!b.data || !intArg(cx, args, 0, offset) || offset < 0 || int64_t(offset) + n > b.length)
        return throwRangeError(cx, "offset out of range");
    const uint64_t raw = loadBytes(b.data + offset, n, Big);
    switch (K) {
    case Kind::U8:
    case Kind::U16:
        args.rval().setInt32(static_cast<int32_t>(raw));
        break;
    case Kind::I8:
        // The narrowing cast brings the sign back: a raw 0xFF becomes -1. The 16-bit case below
        // works the same way.
        args.rval().setInt32(static_cast<int8_t>(raw));
        break;
    case Kind::I16:
        args.rval().setInt32(static_cast<int16_t>(raw));
        break;
    case Kind::U32:
        // Goes through double, as values above 2147483647 do not fit the engine's int32 form.
        args.rval().setNumber(static_cast<double>(static_cast<uint32_t>(raw)));
        break;
    case Kind::I32:
        args.rval().setInt32(static_cast<int32_t>(static_cast<uint32_t>(raw)));
        break;
    case Kind::F32: {
        uint32_t bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, 4);
        // A NaN read from the bytes can carry any payload, and the engine packs type tags into NaN
        // patterns. Reducing it to the one canonical NaN keeps it from being taken for another
        // kind of value.
        args.rval().setDouble(JS::CanonicalizeNaN(static_cast<double>(f)));
        break;
    }
    case Kind::F64: {
        double d;
        std::memcpy(&d, &raw, 8);
        args.rval().setDouble(JS::CanonicalizeNaN(d));
        break;
    }
    }
    return true;
}

// Checks the value before its fraction is dropped, so the signed bounds lie one below the minimum
// and are exclusive: for I8, -128.9 passes and is stored as -128, while -129 fails. Unsigned kinds
// refuse -0.5. F32 takes NaN, the infinities and finite values up to the largest float.
template <Kind K> bool accepts(double v)
{
    switch (K) {
    case Kind::U8:
        return v >= 0 && v < 256;
    case Kind::I8:
        return v > -129 && v < 128;
    case Kind::U16:
        return v >= 0 && v < 65536;
    case Kind::I16:
        return v > -32769 && v < 32768;
    case Kind::U32:
        return v >= 0 && v < 4294967296.0;
    case Kind::I32:
        return v > -2147483649.0 && v < 2147483648.0;
    case Kind::F32:
        return std::isnan(v) || std::isinf(v) || std::fabs(v) <= 3.4028234663852886e38;
    case Kind::F64:
        return true;
    }
    return false;
}

template <Kind K, bool Big> bool writer(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    JSObject* self = nullptr;
    // Called for `self`, to refuse a foreign `this` before the value is converted.
    thisBytes(cx, args, &self);
    double v = 0;
    if (!self || args.length() < 1 || !JS::ToNumber(cx, args[0], &v)) {
        JS_ClearPendingException(cx);
        return throwRangeError(cx, "value out of range");
    }
    const bool integer = K != Kind::F32 && K != Kind::F64;
    if ((integer && !std::isfinite(v)) || !accepts<K>(v))
        return throwRangeError(cx, "value out of range");
    int32_t offset = -1;
    constexpr int n = width(K);
    Bytes b = bytesOf(self);
    if (!intArg(cx, args, 1, offset) || offset < 0 || int64_t(offset) + n > b.length)
        return throwRangeError(cx, "offset out of range");
    // The conversion of the offset may have run script, so the bytes and the range check are both
    // renewed before the store.
    b = thisBytes(cx, args);
    if (!b.data || int64_t(offset) + n > b.length)
        return throwRangeError(cx, "offset out of range");
    uint64_t raw = 0;
    if (integer) {
        // Through int64_t, so that a negative value becomes two's complement: -2 written as I16
        // leaves 0xFFFE in the two bytes stored.
        raw = static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v)));
    } else if (K == Kind::F32) {
        // Rounds to the nearest float, so a number with more precision reads back slightly
        // changed. accepts() has already refused finite values too large for a float.
        const float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        raw = bits;
    } else {
        std::memcpy(&raw, &v, 8);
    }
    storeBytes(b.data + offset, n, Big, raw);
    return true;
}

const JSPropertySpec kBufferProperties[] = {JS_PSG("length", lengthGet, JSPROP_PERMANENT), JS_PS_END};

// The number after each native is the argument count script sees as the function's length, not a
// limit that is enforced. The one-byte entries use `false` for the byte order, which makes no
// difference to them. installIntegerReaders later puts script versions over the integer readers
// listed here.
const JSFunctionSpec kBufferFunctions[] = {JS_FN("write", write, 1, 0),
                                           JS_FN("toString", toString, 0, 0),
                                           JS_FN("copy", copy, 1, 0),
                                           JS_FN("slice", slice, 0, 0),
                                           JS_FN("readUInt8", (reader<Kind::U8, false>), 1, 0),
                                           JS_FN("readUInt16LE", (reader<Kind::U16, false>), 1, 0),
                                           JS_FN("readUInt16BE", (reader<Kind::U16, true>), 1, 0),
                                           JS_FN("readUInt32LE", (reader<Kind::U32, false>), 1, 0),
                                           JS_FN("readUInt32BE", (reader<Kind::U32, true>), 1, 0),
                                           JS_FN("readInt8", (reader<Kind::I8, false>), 1, 0),
                                           JS_FN("readInt16LE", (reader<Kind::I16, false>), 1, 0),
                                           JS_FN("readInt16BE", (reader<Kind::I16, true>), 1, 0),
                                           JS_FN("readInt32LE", (reader<Kind::I32, false>), 1, 0),
                                           JS_FN("readInt32BE", (reader<Kind::I32, true>), 1, 0),
                                           JS_FN("readFloatLE", (reader<Kind::F32, false>), 1, 0),
                                           JS_FN("readFloatBE", (reader<Kind::F32, true>), 1, 0),
                                           JS_FN("readDoubleLE", (reader<Kind::F64, false>), 1, 0),
                                           JS_FN("readDoubleBE", (reader<Kind::F64, true>), 1, 0),
                                           JS_FN("writeUInt8", (writer<Kind::U8, false>), 2, 0),
                                           JS_FN("writeUInt16LE", (writer<Kind::U16, false>), 2, 0),
                                           JS_FN("writeUInt16BE", (writer<Kind::U16, true>), 2, 0),
                                           JS_FN("writeUInt32LE", (writer<Kind::U32, false>), 2, 0),
                                           JS_FN("writeUInt32BE", (writer<Kind::U32, true>), 2, 0),
                                           JS_FN("writeInt8", (writer<Kind::I8, false>), 2, 0),
                                           JS_FN("writeInt16LE", (writer<Kind::I16, false>), 2, 0),
                                           JS_FN("writeInt16BE", (writer<Kind::I16, true>), 2, 0),
                                           JS_FN("writeInt32LE", (writer<Kind::I32, false>), 2, 0),
                                           JS_FN("writeInt32BE", (writer<Kind::I32, true>), 2, 0),
                                           JS_FN("writeFloatLE", (writer<Kind::F32, false>), 2, 0),
                                           JS_FN("writeFloatBE", (writer<Kind::F32, true>), 2, 0),
                                           JS_FN("writeDoubleLE", (writer<Kind::F64, false>), 2, 0),
                                           JS_FN("writeDoubleBE", (writer<Kind::F64, true>), 2, 0),
                                           JS_FN("fill", fill, 1, 0),
                                           JS_FS_END};

const JSPropertySpec kBufferStaticProperties[] = {JS_PSG("_charsWritten", charsWrittenGet, JSPROP_PERMANENT),
                                                  JS_PS_END};
const JSFunctionSpec kBufferStaticFunctions[] = {
    JS_FN("isBuffer", isBuffer, 1, 0), JS_FN("byteLength", byteLength, 1, 0), JS_FN("isEncoding", isEncoding, 1, 0),
    JS_FN("concat", concat, 1, 0), JS_FS_END};

// For the prototype object. The Buffers that newBufferView makes are Uint8Array objects, so they
// do not have this class.
const JSClass kBufferProtoClass = {"Buffer", 0, nullptr, nullptr, nullptr, nullptr};

} // namespace

// --- native views ----------------------------------------------------------------------------

uBuffer::uBuffer(JSContext*, int32_t n)
{
    // A negative size or a refused storage returns before storage, data and length are set here;
    // the copying constructor below tests `data` for this.
    if (n < 0)
        return;
    BufferStorage* s = newStorage(currentRuntime(), static_cast<size_t>(n));
    if (!s)
        return;
    s->refs = 1;
    storage = s;
    data = s->bytes;
    length = n;
}

// Allocates through the constructor above and copies if that succeeded. With null bytes the
// storage keeps its zeros.
uBuffer::uBuffer(JSContext* cx, const uint8_t* bytes, int32_t n) : uBuffer(cx, n)
{
    if (data && bytes && n > 0)
        std::memcpy(data, bytes, static_cast<size_t>(n));
}

// A view of part of another view, sharing its storage and holding one reference more. A start
// outside the view gives an empty one at the end, and a negative end means the end. With length
// 10, start 4 and end 2, the length is max(4, 2) - 4 = 0.
uBuffer::uBuffer(const uBuffer& other, int32_t start, int32_t end)
{
    if (!other.storage)
        return;
    storage = other.storage;
    ++storage->refs;
    const int32_t l = other.length;
    if (start < 0 || start > l)
        start = l;
    end = end < 0 ? l : std::min(end, l);
    data = other.data + start;
    length = std::max(start, end) - start;
}

// Gives back the reference this view holds. The pointer is not cleared, so it must run once per
// view; a view without storage passes null, which dropStorage accepts.
void uBuffer::finalize()
{
    dropStorage(storage);
}

// --- for the other bindings ------------------------------------------------------------------

bool bufferArgumentBytes(JSContext* cx, JS::HandleValue value, JS::HandleValue encoding, bool haveEncoding,
                         std::vector<uint8_t>& scratch, const uint8_t*& bytes, int32_t& length)
{
    if (value.isObject() && isBufferObject(cx, &value.toObject()) && JS_IsUint8Array(&value.toObject())) {
        // A Buffer is read in place: `bytes` points into its storage and `scratch` is left alone.
        // Otherwise `bytes` points into `scratch`, so the caller must keep that vector unchanged
        // while it uses the result.
        Bytes b = bytesOf(&value.toObject());
        bytes = b.data;
        length = b.data ? b.length : 0;
        return true;
    }
    if (!dataBytes(cx, value, encoding, haveEncoding, scratch))
        return false;
    bytes = scratch.data();
    length = static_cast<int32_t>(std::min<size_t>(scratch.size(), INT32_MAX));
    return true;
}

bool isBufferObject(JSContext*, JSObject* object)
{
    if (!object)
        return false;
    // The runtime is looked up from the object and not taken as the current one, so the object is
    // compared with the prototype of the runtime it belongs to.
    ScriptRuntime* runtime = ThreadEngine::current() ? ThreadEngine::current()->runtimeOf(object) : nullptr;
    JSObject* proto = runtime ? runtime->slot(SLOT_BUFFER_PROTO) : nullptr;
    if (!proto)
        return false;
    // The prototype itself passes, though it has no bytes. Callers that go on to read data also
    // test JS_IsUint8Array.
    if (object == proto)
        return true;
    // The prototype a Buffer was made with: a script may not pass another typed array for one.
    // A typed array is no proxy: its prototype is read straight.
    return JS_IsUint8Array(object) && js::GetStaticPrototype(object) == proto;
}

JSObject* getBuffer(Container* container, JSContext* cx, const uint8_t* bytes, int32_t count)
{
    if (count < 0)
        return nullptr;
    // A failure gives null with no exception left pending, because `raise` is false. Null `bytes`
    // gives a Buffer of zeros.
    return newBuffer(cx, runtimeOfContainer(container), bytes, static_cast<size_t>(count), false);
}

// Lends out a Buffer's bytes without copying. On false the two outputs keep their old values.
bool getBufferData(JSContext* cx, JSObject* object, uint8_t*& bytes, int32_t& length)
{
    if (!object || !isBufferObject(cx, object) || !JS_IsUint8Array(object))
        return false;
    Bytes b = bytesOf(object);
    if (!b.data)
        return false;
    bytes = b.data;
    length = b.length;
    return true;
}

namespace {

// The integer readers in script: the engine's compiler inlines their indexed reads, where a
// call of the native takes tens of nanoseconds. Anything but a whole offset on a Buffer whose
// bytes are there goes to the native, which answers it and raises its errors. Each reader has
// its own text, so that its call sites stay monomorphic.
struct ScriptReader {
    // Also the name of the native it replaces, which the generated code looks up on the prototype.
    const char* name;
    // How many bytes are read, from b0 up to b3.
    int width;
    const char* value; // of the bytes b0.. b3
};
// Bit operations in script give signed 32-bit results. The signed readers use that, shifting up
// and back to spread the sign: 0x80 becomes -128. The unsigned 32-bit ones multiply the top byte
// by 16777216 instead, since a shift by 24 could turn negative: four bytes of 0xFF give 16777215 +
// 255 * 16777216 = 4294967295.
const ScriptReader kScriptReaders[] = {
    {"readUInt8", 1, "b0"},
    {"readInt8", 1, "(b0 << 24) >> 24"},
    {"readUInt16LE", 2, "b0 | (b1 << 8)"},
    {"readUInt16BE", 2, "(b0 << 8) | b1"},
    {"readInt16LE", 2, "((b0 | (b1 << 8)) << 16) >> 16"},
    {"readInt16BE", 2, "(((b0 << 8) | b1) << 16) >> 16"},
    {"readUInt32LE", 4, "(b0 | (b1 << 8) | (b2 << 16)) + b3 * 16777216"},
    {"readUInt32BE", 4, "b0 * 16777216 + ((b1 << 16) | (b2 << 8) | b3)"},
    {"readInt32LE", 4, "b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)"},
    {"readInt32BE", 4, "(b0 << 24) | (b1 << 16) | (b2 << 8) | b3"},
};

std::string scriptReadersSource()
{
    // The built-ins are captured when the installer runs, so a script that later replaces
    // Object.getPrototypeOf or Reflect.apply does not change the readers.
    std::string js = "(function (proto) {\n\"use strict\";\nvar getProto = Object.getPrototypeOf, apply = "
                     "Reflect.apply, define = Object.defineProperty;\n";
    for (const ScriptReader& r : kScriptReaders) {
        std::string reads, test;
        for (int i = 0; i < r.width; ++i) {
            const std::string b = "b" + std::to_string(i);
            reads += (i ? ", " : "var ") + b + " = this[offset" + (i ? " + " + std::to_string(i) : "") + "]";
            // An index past the end reads undefined, and undefined & 255 is 0, which is not ===
            // undefined. The test so doubles as the bounds check, and a read that runs over the
            // end falls through to the native with its RangeError.
            test += std::string(i ? " && " : "") + "(" + b + " & 255) === " + b;
        }
        // `slow` takes the native before define() covers it, so the order inside this text
        // matters. `(offset | 0) === offset` turns away fractions, NaN and numbers beyond 32 bits,
        // and the prototype test turns away a `this` that is not a direct Buffer; these go to the
        // native with their arguments unchanged.
        js += std::string("(function () { var slow = proto.") + r.name + ";\n" + "define(proto, \"" + r.name +
              "\", {value: {" + r.name +
              "(offset) {\n"
              "  if (typeof offset === \"number\" && (offset | 0) === offset && offset >= 0 && "
              "getProto(this) === proto) {\n    " +
              reads + ";\n    if (" + test + ") return " + r.value +
              ";\n  }\n  return apply(slow, this, arguments);\n}}." + r.name +
              ", writable: true, enumerable: false, configurable: true}); })();\n";
    }
    return js + "})";
}

bool installIntegerReaders(JSContext* cx, JS::HandleObject proto)
{
    JS::CompileOptions options(cx);
    options.setFileAndLine("Buffer", 1);
    const std::string text = scriptReadersSource();
    JS::SourceText<mozilla::Utf8Unit> source;
    // Borrowed means the engine does not take over the characters, so `text` has to live until the
    // evaluation is done.
    if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed))
        return false;
    JS::RootedValue installer(cx);
    // Evaluating the text yields the installer function without changing anything; the call below,
    // with the prototype as its argument, defines the readers.
    if (!JS::Evaluate(cx, options, source, &installer) || !installer.isObject())
        return false;
    JS::RootedValueArray<1> argv(cx);
    argv[0].setObject(*proto);
    JS::RootedValue ignored(cx);
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    return JS_CallFunctionValue(cx, global, installer, argv, &ignored);
}

} // namespace

// Builds the class in `global` and returns its prototype, or null when the class itself cannot be
// made. The natives have to be on the prototype before installIntegerReaders runs, because the
// script readers fetch their fallbacks from there.
JSObject* getBufferProto(JSContext* cx, JS::HandleObject global)
{
    JS::RootedObject proto(cx, jsa::initClass(cx, global, nullptr, &kBufferProtoClass, &bufferConstruct, 1,
                                              kBufferProperties, kBufferFunctions));
    if (!proto)
        return nullptr;
    JS::RootedObject constructor(cx, JS_GetConstructor(cx, proto));
    // Failing to add the statics does not fail the class: the exception is cleared and the
    // prototype is still returned.
    if (!constructor || !JS_DefineProperties(cx, constructor, kBufferStaticProperties) ||
        !JS_DefineFunctions(cx, constructor, kBufferStaticFunctions))
        JS_ClearPendingException(cx);
    if (!installIntegerReaders(cx, proto))
        JS_ClearPendingException(cx); // the natives stay
    return proto;
}

} // namespace svg
