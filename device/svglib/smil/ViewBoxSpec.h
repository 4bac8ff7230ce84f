// svg::ViewBoxSpec: a `viewBox` value ("none" or x, y, width, height) with its text grammar.
// Plain value type; any thread.
#pragma once

namespace svg {

struct ViewBoxSpec {
    bool none = true; // "none", and the value after a failed attribute parse; the numbers are 0 then
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    // "none", or four numbers separated by white space and at most one comma each, then white
    // space; width and height must not be negative. Advances the cursor; whatever follows "none"
    // is left to the caller. On failure the value is unchanged and the cursor may have moved.
    static bool parseViewBox(const char*& cursor, ViewBoxSpec& out);
    // parseViewBox over the whole text: fails when anything follows.
    bool parse(const char* text);

    // Additive animation: the four numbers add; "none" on either side leaves the other value.
    ViewBoxSpec& operator+=(const ViewBoxSpec& other);

    friend bool operator==(const ViewBoxSpec&, const ViewBoxSpec&) = default;
};

} // namespace svg
