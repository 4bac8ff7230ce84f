// Buffer storage and the Buffer script class for the other bindings. A Buffer object is a
// Uint8Array with Buffer.prototype over an external ArrayBuffer whose bytes are a shared
// storage: slices are further Uint8Arrays on the same ArrayBuffer, and native views (uBuffer)
// hold their own reference, so the storage lives until the last view or ArrayBuffer goes. Every
// storage is counted against its runtime root's script memory limit. Folder-private (script and
// scripthost); player thread.
#pragma once

#include "device/svglib/script/StringEncoding.h"
#include "device/svglib/script/internal/Runtime.h"

#include <vector>

namespace svg {

struct BufferStorage;

// A native view on a storage: `length` bytes from `data`, holding one reference. `data` null:
// empty, or an allocation that failed.
struct uBuffer {
    uint8_t* data = nullptr;
    int32_t length = 0;
    BufferStorage* storage = nullptr;

    uBuffer() = default;
    // `n` zero bytes, or a copy of `bytes`, in a new storage counted against the running call's
    // runtime root (empty when the limit or the allocator refuses).
    uBuffer(JSContext* cx, int32_t n);
    uBuffer(JSContext* cx, const uint8_t* bytes, int32_t n);
    // A sub-view from `start` to `end` of `other` (negative end: to its end), one reference more.
    uBuffer(const uBuffer& other, int32_t start, int32_t end);
    uBuffer(const uBuffer&) = delete;
    uBuffer& operator=(const uBuffer&) = delete;
    // Drops the reference (the storage goes with the last one); the fields stay.
    void finalize();
};

// A new Buffer object with a copy of the bytes, of `container`'s runtime root (the running
// call's when null); null without raising when it cannot be made.
JSObject* getBuffer(Container* container, JSContext* cx, const uint8_t* bytes, int32_t count);
// An ArrayBuffer of the current realm that takes over `n` malloc'd `bytes` without copying them:
// they count against `runtime`'s root's script memory limit until the buffer is collected (over
// the limit, after a collection). Null when the limit or the engine refuses; the caller keeps
// the bytes then.
JSObject* adoptArrayBuffer(JSContext* cx, ScriptRuntime* runtime, uint8_t* bytes, size_t n);
// An ArrayBuffer of the current realm with a copy of `n` bytes, counted as adopted ones are.
// Null when the limit or the engine refuses.
JSObject* copyArrayBuffer(JSContext* cx, ScriptRuntime* runtime, const uint8_t* bytes, size_t n);
// The bytes of a Buffer object (they stay the object's); false, outputs untouched, for other
// values.
bool getBufferData(JSContext* cx, JSObject* object, uint8_t*& bytes, int32_t& length);
bool isBufferObject(JSContext* cx, JSObject* object);
// The bytes of a data argument (the sockets' write): a Buffer's own bytes (valid until the next
// collection), or an array's or a string's in `encoding` (a callable `encoding` counts as none)
// encoded into `scratch`. False with "Need array or string" or "Invalid encoding" raised.
bool bufferArgumentBytes(JSContext* cx, JS::HandleValue value, JS::HandleValue encoding, bool haveEncoding,
                         std::vector<uint8_t>& scratch, const uint8_t*& bytes, int32_t& length);
// The Buffer class on `global`; its prototype, or null.
JSObject* getBufferProto(JSContext* cx, JS::HandleObject global);

} // namespace svg
