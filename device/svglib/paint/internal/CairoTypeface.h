// Typefaces of the raster back end: one FreeType face of a font file with the cairo font
// faces drawn from it, and a context's font selection over the process-wide typeface cache.
// Folder-private. A typeface is shared between threads; a selection belongs to one context.
#pragma once

#include "device/svglib/paint/CairoFontCache.h"

#include <cairo-ft.h>
#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

struct FT_LibraryRec_;

namespace svg {

class CairoTypeface {
public:
    // Null when FreeType cannot open the face (missing file, bad data, no such face index).
    static std::shared_ptr<CairoTypeface> load(const std::string& file, int faceIndex);
    ~CairoTypeface();
    CairoTypeface(const CairoTypeface&) = delete;
    CairoTypeface& operator=(const CairoTypeface&) = delete;

    FT_Face ftFace() const;
    // A cairo face over this typeface with FreeType's no-hinting (0x2), no-bitmap (0x8),
    // force-autohint (0x20) and light-target (0x10000) load flags as given, and synthetic bold. Owned by the typeface: valid while it
    // lives; null when cairo cannot make one. Any thread.
    cairo_font_face_t* cairoFace(int loadFlags, bool bold);

    struct FaceHolder;

private:
    CairoTypeface() = default;

    std::string m_strFile;
    int m_iFace = 0;
    std::shared_ptr<FaceHolder> m_pFace;
    std::mutex m_lock;                       // guards the two members below
    std::shared_ptr<FaceHolder> m_pBoldFace; // synthetic bold is a property of a cairo face of its own
    std::map<std::pair<int, bool>, cairo_font_face_t*> m_mapFaces;
};

// FreeType load flags that glyph runs honour.
constexpr int kCairoLoadNoHinting = 0x2;
constexpr int kCairoLoadTargetLight = 0x10000;
constexpr int kCairoHonouredLoadFlags = kCairoLoadNoHinting | 0x8 | 0x20 | kCairoLoadTargetLight;
constexpr float kCairoObliqueSkew = 0.2f;

// The font state of one paint context. Re-selecting the current file and face skips the
// cache and its lock.
class CairoFontSelection {
public:
    enum FontFlags { Bold = 1, Oblique = 2 };

    // The FreeType library argument is not used: faces come from the cache's own library.
    void setFont(float size, FT_LibraryRec_* library, const std::string& file, int faceIndex, int loadFlags,
                 int fontFlags);
    // Forgets the file, so that the next setFont goes through the cache again.
    void forgetFont();

    const std::shared_ptr<CairoTypeface>& typeface() const { return m_pTypeface; }
    float size() const { return m_fSize; }
    float skew() const { return m_fSkew; }
    int fontFlags() const { return m_iFontFlags; } // without the oblique bit
    int loadFlags() const { return m_iLoadFlags; }
    bool bold() const { return (m_iFontFlags & Bold) != 0; }

    // The cairo face to draw with, or null when the typeface did not load (draw with cairo's
    // default face then). Borrowed from the typeface this selection holds.
    cairo_font_face_t* cairoFace() const;
    // Size with the oblique skew: x' = x - skew * y, so that oblique text leans right.
    void fontMatrix(cairo_matrix_t* m) const;
    // Grey anti-aliasing; glyph positions come from the layout, so metrics are not hinted. The
    // outlines are hinted as the load flags say: none with no-hinting, slight with the light
    // target, else the font's own hinting.
    void fontOptions(cairo_font_options_t* options) const;

private:
    std::string m_strFile;
    int m_iFace = -1;
    bool m_bHasFont = false;
    int m_iFontFlags = 0;
    int m_iLoadFlags = 0;
    float m_fSize = 0.0f;
    float m_fSkew = 0.0f;
    std::shared_ptr<CairoTypeface> m_pTypeface;
};

namespace internal {
// The process-wide cache as tests see it.
size_t cairoFontCacheSize();
uint64_t cairoFontCacheAge();
bool cairoFontCacheHolds(const CairoFontKey& key);
} // namespace internal

} // namespace svg
