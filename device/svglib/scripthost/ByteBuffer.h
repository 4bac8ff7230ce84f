// ByteBuffer: the growable byte buffer in which the script host assembles texts and request
// bodies (markup of elements, multipart bodies). Storage grows in coarse classes (16 KiB,
// 128 KiB, then whole MiB); the content is not zero-terminated except after c_str. Writers that
// cannot grow the storage keep the old content, drop the write and set failed(). Any thread,
// one user at a time.
//
// The XML serialiser (appendXML, appendElement) declares what it uses: the root's namespace as
// xmlns="..." where it starts, every prefix (generated "ns0", "ns1", ... or the document's own) on
// the element that first needs it, so the text parses back to the same names; unprefixed
// attributes are read into their element's namespace and written unprefixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg {
class XMLElement;
}

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Reallocates the storage to the size class of length + n, also when that shrinks it; the
    // new storage, or null (the old one kept) when the allocation fails or the size is out of
    // the 32-bit range. The length does not change.
    char* extend(int n);
    // Hands out the storage (the caller frees it with free) and its length; the buffer is empty.
    char* detach(uint32_t& length);
    // A zero-terminated UTF-8 text with & < > and the double quote escaped.
    void appendXML(const char* text);
    // The same for the serialiser, which also writes carriage returns (and, in attribute values,
    // tabs and line feeds) as character references, so that a parser keeps them.
    void appendMarkupText(const char* text, bool attribute);
    // UTF-16 code units as UTF-8.
    void append(const unsigned short* units, size_t count);
    // Raw bytes.
    void append(const char* bytes, size_t count);
    // The XML text of an element's children (withElement false: the innerHTML form) or of the
    // element itself with them (the outerHTML form). Every prefix the text uses is declared in
    // it, so the text parses back to the same names.
    void appendElement(const svg::XMLElement* root, bool withElement);
    // The content followed by a zero byte (not counted in the length).
    const char* c_str();
    // A write was dropped because the storage could not grow.
    bool failed() const { return m_bFailed; }

    // The size class a buffer that must hold `need` bytes gets.
    static uint64_t sizeClass(uint64_t need);

    char* storage = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;

private:
    // Room for `n` more bytes (grows only when the need exceeds the capacity).
    bool reserve(size_t n);
    void appendEscaped(const char* text, bool markup, bool attribute);

    bool m_bFailed = false;
};
