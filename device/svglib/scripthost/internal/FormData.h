// svg::FormData (folder-private: it holds script values): the entries of a script FormData
// (name, value, file name) and their multipart/form-data encoding, plus the boundary a body gets.
// Player thread.
#pragma once

#include "device/svglib/script/internal/JSAdapter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svg {

class FormData {
public:
    struct Entry {
        std::string name;
        JS::Heap<JS::Value> value;
        std::string fileName;
    };

    // Controls (0x01 to 0x1F, 0x7F) become spaces and every double quote is doubled.
    static std::string sanitise(const char* text);
    void append(const char* name, const JS::Value& value, const char* fileName);
    void trace(JSTracer* tracer);
    // The body (malloc'd, not zero-terminated; the caller frees it) and its length in `length`;
    // null when it cannot be made.
    char* encodeMultipart(JSContext* cx, const char* boundary, uint32_t& length);
    const std::vector<Entry>& entries() const { return m_vEntries; }

    // A boundary of 16 '-' and 16 letters drawn at random, drawn again while some text of the
    // form holds it, so that no value can end its part early.
    std::string chooseBoundary(JSContext* cx);

private:
    std::vector<Entry> m_vEntries;
};

// 16 letters of the boundary from the random word `h` (each 4-bit group picks a letter, its
// neighbours' bits the case and an offset).
std::string boundaryLetters(uint64_t h);

} // namespace svg
