// Engine-wide set-up, flush and release of the typeface cache behind the raster back end's
// glyph runs, and the cache's key. Any thread.
#pragma once

#include <string>

namespace svg {

// A font face of a file. Ordered by path (byte by byte, a prefix first), then face index.
struct CairoFontKey {
    std::string file;
    int face = 0;

    bool operator<(const CairoFontKey& other) const
    {
        int c = file.compare(other.file);
        return c != 0 ? c < 0 : face < other.face;
    }
    bool operator==(const CairoFontKey& other) const = default;
};

// Makes the FreeType library the cache loads faces with (also made on first use).
void cairoInitFont();
// Releases every cached typeface; contexts keep the typeface they hold until they select
// another font. Called when a document runtime closes.
void cairoClearFontCache();
// The same flush at engine shutdown; the cache's FreeType library closes now, or with the
// last face a context still holds.
void cairoFiniFont();

} // namespace svg
