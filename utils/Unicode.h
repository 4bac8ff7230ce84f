// Unicode: measuring, validating and converting text between UTF-8, UTF-16 and UCS-4.
// Free functions, stateless, any thread. Invalid input never stops a conversion.
#pragma once

#include <string>

// Text forms: std::string holds UTF-8; UTF16String holds 16-bit units; UCS4String code points.
using UTF16String = std::basic_string<unsigned short>;
using UCS4String = std::basic_string<unsigned int>;

// Conventions shared by every function below.
//
// Input: a form taking only a pointer reads up to a terminating zero element ("Z"); a form taking
// a count reads that many elements ("N"; a count of zero or less means no input).
//
// Decoding UTF-8: a continuation byte (0x80..0xBF) where a character should start is skipped.
// A lead byte without the continuation bytes it needs gives one replacement "?" and consumes the
// lead only; overlong forms and four-byte values outside U+10000..U+10FFFF give "?" and consume
// the whole sequence; bytes 0xF8..0xFF give "?". Three-byte surrogate values are kept as they are.
// In UTF-16 output every replacement caused by a lead byte from 0xF0 up is two "?" units.
//
// Encoding UTF-8: surrogate values and values above U+10FFFF are dropped; from UTF-16 a high
// surrogate followed by a low one is combined, every unpaired surrogate is dropped.
//
// Buffer forms: the caller provides room for the measured size (plus one element when the
// terminator flag is set); the result is the number of elements written, terminator not counted.
// Max forms: bounded and resumable; they write whole characters while they fit, advance the input
// position (and the remaining count) past what they consumed, and return elements written.
// Alloc forms: a block from malloc (release with free), zero-terminated, null when allocation
// fails; *length (if given) receives the element count without the terminator.
// String forms replace the string's contents.

// Measuring.
int utf8NumWords(const char* s);  // UTF-16 units the text converts to
int utf8NumWords(const char* s, int count);
int utf8NumCodePoints(const char* s);  // bytes that are not continuation bytes
int utf8NumCodePoints(const char* s, int count);
int utf16NumBytes(const unsigned short* s);  // UTF-8 bytes the units convert to
int utf16NumBytes(const unsigned short* s, int count);
int utf16NumCodePoints(const unsigned short* s);  // a valid surrogate pair counts 2
int utf16NumCodePoints(const unsigned short* s, int count);
int ucs4NumBytes(const unsigned int* s);  // surrogate values counted as 3, above U+10FFFF as 0
int ucs4NumBytes(const unsigned int* s, int count);
int ucs4NumWords(const unsigned int* s);
int ucs4NumWords(const unsigned int* s, int count);

// One character.
// Start of the next character (skips one byte and its continuation bytes); stays on the terminator.
const char* utf8Next(const char* p);
// The code point at p, 0 when the sequence there is invalid or overlong. Reads at most up to a NUL.
unsigned int utf8Peek(const char* p);
// The code point at p (a valid pair combined), 0 for an unpaired surrogate. Reads the unit after a
// high surrogate, so that unit (or a terminator) must exist.
unsigned int utf16Peek(const unsigned short* p);
// Appends one code point; surrogate values and values above U+10FFFF append nothing.
void utf8Append(unsigned int codePoint, std::string& out);
// Appends one code point: one unit below 0x10000 (surrogates included), a pair up to U+10FFFF.
void utf16Append(unsigned int codePoint, UTF16String& out);

// Validation: true when decoding would write no replacement (stray continuation bytes and
// surrogate values are not replaced, so they do not make a text invalid).
bool isValidUTF8Z(const char* s);
bool isValidUTF8N(const char* s, int count);

// UCS-4 to UTF-8.
int ucs4ToUTF8Z(const unsigned int* in, char* out, bool terminate);
int ucs4ToUTF8N(const unsigned int* in, int count, char* out, bool terminate);
int ucs4ToUTF8Z(const unsigned int* in, std::string& out);
int ucs4ToUTF8N(const unsigned int* in, int count, std::string& out);
int ucs4ToUTF8MaxZ(const unsigned int*& in, char* out, int capacity);
int ucs4ToUTF8MaxN(const unsigned int*& in, int& count, char* out, int capacity);
char* ucs4ToUTF8AllocZ(const unsigned int* in, int* length = nullptr);
char* ucs4ToUTF8AllocN(const unsigned int* in, int count, int* length, bool terminate);

// UTF-16 to UTF-8.
int utf16To8Z(const unsigned short* in, char* out, bool terminate);
int utf16To8N(const unsigned short* in, int count, char* out, bool terminate);
int utf16To8Z(const unsigned short* in, std::string& out);
int utf16To8N(const unsigned short* in, int count, std::string& out);
int utf16To8MaxZ(const unsigned short*& in, char* out, int capacity);
int utf16To8MaxN(const unsigned short*& in, int& count, char* out, int capacity);
char* utf16To8AllocZ(const unsigned short* in, int* length = nullptr);
char* utf16To8AllocN(const unsigned short* in, int count, int* length = nullptr);

// UTF-8 to UTF-16.
int utf8To16Z(const char* in, unsigned short* out, bool terminate);
int utf8To16N(const char* in, int count, unsigned short* out, bool terminate);
int utf8To16Z(const char* in, UTF16String& out);
int utf8To16N(const char* in, int count, UTF16String& out);
int utf8To16MaxZ(const char*& in, unsigned short* out, int capacity);
// A sequence cut by the end of the input is replaced.
int utf8To16MaxN(const char*& in, int& count, unsigned short* out, int capacity);
// A sequence cut by the end of the input is left unconsumed, for a caller reading in blocks.
int utf8To16MaxNW(const char*& in, int& count, unsigned short* out, int capacity);
unsigned short* utf8To16AllocZ(const char* in, int* length = nullptr);
unsigned short* utf8To16AllocN(const char* in, int count, int* length = nullptr);

// UTF-8 to UCS-4.
int utf8ToUCS4Z(const char* in, unsigned int* out, bool terminate);
int utf8ToUCS4Z(const char* in, UCS4String& out);
int utf8ToUCS4N(const char* in, int count, unsigned int* out, bool terminate);
int utf8ToUCS4MaxZ(const char*& in, unsigned int* out, int capacity);
unsigned int* utf8ToUCS4AllocZ(const char* in, int* length = nullptr);
unsigned int* utf8ToUCS4AllocN(const char* in, int count, int* length, bool terminate);
inline unsigned int* utf8ToUCS4AllocN(const unsigned char* in, int count, int* length, bool terminate)
{
    return utf8ToUCS4AllocN(reinterpret_cast<const char*>(in), count, length, terminate);
}

// The first n characters of a zero-terminated text followed by the suffix (null: none); a text of
// at most n characters comes back unchanged, without suffix. Cuts only at character boundaries.
std::string truncateUTF8(const std::string& text, int n, const char* suffix = nullptr);
std::string truncateUTF8(std::string&& text, int n, const char* suffix = nullptr);
