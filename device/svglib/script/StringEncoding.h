// The byte encodings of script text (UTF-16 code units) that Buffer and the socket modules use:
// ascii, utf8, ucs2 (UTF-16 little-endian), base64, binary and hex, with the lenient decoding
// rules of the Buffer API (invalid base64 or hex ends the data). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace svg {

enum class StringEncoding : int32_t { None = 0, ASCII = 1, UTF8 = 2, UCS2 = 3, Base64 = 4, Binary = 5, Hex = 6 };

// The encoding of a name, compared exactly ("utf8", "utf-8", "ucs2", "utf16le", "utf-16le",
// "utf16", "utf-16", "ascii", "base64", "binary", "hex"); null or empty: UTF8; else None.
StringEncoding getEncoding(const char* name);

// Bytes that encodeString writes for `count` units.
int32_t getByteLength(const char16_t* units, int32_t count, StringEncoding encoding);
// Encodes at most `capacity` bytes; the bytes written. `consumed` (if given) receives the units
// consumed.
int32_t encodeString(const char16_t* units, int32_t count, uint8_t* out, int32_t capacity, StringEncoding encoding,
                     int32_t* consumed = nullptr);
// Units that decodeString writes for `count` bytes.
int32_t getCharsLength(const uint8_t* bytes, int32_t count, StringEncoding encoding);
// Decodes into at most `capacity` units; the units written. For UTF8 and UCS2 `count` becomes
// the bytes consumed; for the others it is left alone.
int32_t decodeString(const uint8_t* bytes, int32_t& count, char16_t* out, int32_t capacity, StringEncoding encoding);
// decodeString into single-byte characters (Latin-1) for the encodings whose output fits one
// byte a unit (ASCII, Binary, Base64, Hex); -1 for the others, which need decodeString.
int32_t decodeStringLatin1(const uint8_t* bytes, int32_t count, char* out, int32_t capacity, StringEncoding encoding);

// Decodes a byte stream that arrives in chunks cut anywhere (a socket's reads) so that the
// strings of all chunks together equal the decoding of the whole stream: the bytes of a character
// cut by a chunk's end (an incomplete UTF-8 sequence, a UCS-2 unit's first byte, a base64 group
// short of three bytes) wait for the next chunk; `final` decodes what waits (an incomplete UTF-8
// sequence at the very end is dropped, as a whole decode leaves it).
class ChunkDecoder {
public:
    explicit ChunkDecoder(StringEncoding encoding = StringEncoding::UTF8) : m_eEncoding(encoding) {}
    void setEncoding(StringEncoding encoding) { m_eEncoding = encoding; }
    StringEncoding encoding() const { return m_eEncoding; }
    // Appends the text of `bytes` (after what waited) to `out`; the units appended.
    int32_t decode(const uint8_t* bytes, int32_t count, std::u16string& out, bool final = false);
    void reset() { m_iHeld = 0; }
    int32_t held() const { return m_iHeld; }

private:
    StringEncoding m_eEncoding;
    uint8_t m_aHeld[7] = {};
    int32_t m_iHeld = 0;
};

} // namespace svg
