#include "device/svglib/paint/internal/CairoTypeface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/FontCacheLRU.h"
#include "utils/qovlog.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace svg {

namespace {

const qovlog::LoggerPtr& paintLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT));
    return s_log;
}

// FreeType allows one thread at a time in a library's face list: every FT_New_Face and
// FT_Done_Face, and the library's opening and closing, go through this lock. It may be
// taken while the cache's lock is held, never the other way round.
std::mutex& freeTypeLock()
{
    static std::mutex s_lock;
    return s_lock;
}

// Guarded by freeTypeLock(). The library closes at fini, or after it with its last face.
FT_Library gs_pCacheLibrary = nullptr;
size_t gs_nLiveFaces = 0;
bool gs_bFiniRequested = false;

FT_Library cacheLibraryLocked()
{
    gs_bFiniRequested = false;
    if (!gs_pCacheLibrary && FT_Init_FreeType(&gs_pCacheLibrary) != 0)
        gs_pCacheLibrary = nullptr;
    return gs_pCacheLibrary;
}

void closeLibraryIfDoneLocked()
{
    if (gs_bFiniRequested && gs_nLiveFaces == 0 && gs_pCacheLibrary) {
        FT_Done_FreeType(gs_pCacheLibrary);
        gs_pCacheLibrary = nullptr;
    }
}

constexpr size_t kTypefaceCacheCapacity = 25;

FontCacheLRU<CairoFontKey, std::shared_ptr<CairoTypeface>, kTypefaceCacheCapacity>& typefaceCache()
{
    static FontCacheLRU<CairoFontKey, std::shared_ptr<CairoTypeface>, kTypefaceCacheCapacity> s_cache;
    return s_cache;
}

const cairo_user_data_key_t kFaceHolderKey = {0};

} // namespace

// One FT_Face of the cache's library; the last owner closes it.
struct CairoTypeface::FaceHolder {
    FT_Face face = nullptr;

    ~FaceHolder()
    {
        std::lock_guard<std::mutex> g(freeTypeLock());
        if (face) {
            FT_Done_Face(face);
            --gs_nLiveFaces;
            closeLibraryIfDoneLocked();
        }
    }

    static std::shared_ptr<FaceHolder> open(const std::string& file, int faceIndex)
    {
        if (faceIndex < 0 || file.empty())
            return nullptr; // a negative index only counts faces
        auto holder = std::make_shared<FaceHolder>();
        std::lock_guard<std::mutex> g(freeTypeLock());
        FT_Library lib = cacheLibraryLocked();
        if (!lib || FT_New_Face(lib, file.c_str(), faceIndex, &holder->face) != 0) {
            holder->face = nullptr;
            return nullptr;
        }
        ++gs_nLiveFaces;
        return holder;
    }
};

std::shared_ptr<CairoTypeface> CairoTypeface::load(const std::string& file, int faceIndex)
{
    std::shared_ptr<FaceHolder> face = FaceHolder::open(file, faceIndex);
    if (!face)
        return nullptr;
    std::shared_ptr<CairoTypeface> t(new CairoTypeface());
    t->m_strFile = file;
    t->m_iFace = faceIndex;
    t->m_pFace = std::move(face);
    return t;
}

CairoTypeface::~CairoTypeface()
{
    // Cairo may keep a face a while longer; each face holds its FreeType face through its
    // user data, so the FreeType face closes only after the last cairo face.
    for (auto& [key, face] : m_mapFaces)
        cairo_font_face_destroy(face);
}

FT_Face CairoTypeface::ftFace() const
{
    return m_pFace->face;
}

cairo_font_face_t* CairoTypeface::cairoFace(int loadFlags, bool bold)
{
    loadFlags &= kCairoHonouredLoadFlags;
    std::lock_guard<std::mutex> g(m_lock);
    auto key = std::make_pair(loadFlags, bold);
    auto it = m_mapFaces.find(key);
    if (it != m_mapFaces.end())
        return it->second;
    // Cairo shares one cairo face per FreeType face and load flags, so a bold variant needs a
    // FreeType face of its own, or setting synthesis would embolden the plain face too.
    std::shared_ptr<FaceHolder> holder = m_pFace;
    if (bold) {
        if (!m_pBoldFace)
            m_pBoldFace = FaceHolder::open(m_strFile, m_iFace);
        holder = m_pBoldFace;
        if (!holder)
            return nullptr;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(holder->face, loadFlags);
    auto* keep = new std::shared_ptr<FaceHolder>(holder);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kFaceHolderKey, keep, [](void* p) {
            delete static_cast<std::shared_ptr<FaceHolder>*>(p);
        }) != CAIRO_STATUS_SUCCESS) {
        delete keep;
        cairo_font_face_destroy(face);
        return nullptr;
    }
    if (bold)
        cairo_ft_font_face_set_synthesize(face, CAIRO_FT_SYNTHESIZE_BOLD);
    m_mapFaces.emplace(key, face);
    return face;
}

void CairoFontSelection::setFont(float size, FT_LibraryRec_*, const std::string& file, int faceIndex, int loadFlags,
                                 int fontFlags)
{
    const bool oblique = (fontFlags & Oblique) != 0;
    fontFlags &= ~Oblique;
    if (!m_bHasFont || file != m_strFile || faceIndex != m_iFace) {
        m_pTypeface.reset();
        auto [typeface, loaded] = typefaceCache().get(CairoFontKey{file, faceIndex}, [&](const CairoFontKey& key) {
            std::shared_ptr<CairoTypeface> t = CairoTypeface::load(key.file, key.face);
            if (!t)
                QOVLOG_ERROR(paintLogger(), "failed loading face %d from '%s'", key.face, key.file.c_str());
            else
                QOVLOG_DEBUG(paintLogger(), "loaded face %d from '%s' with load_flags=0x%x", key.face, key.file.c_str(),
                             static_cast<unsigned>(loadFlags));
            return t;
        });
        (void)loaded;
        m_pTypeface = std::move(typeface);
        m_strFile = file;
        m_iFace = faceIndex;
        m_bHasFont = true;
    }
    m_iFontFlags = fontFlags;
    m_fSize = size;
    m_iLoadFlags = loadFlags;
    m_fSkew = oblique ? kCairoObliqueSkew : 0.0f;
}

void CairoFontSelection::forgetFont()
{
    m_bHasFont = false;
    m_strFile.clear();
    m_iFace = -1;
}

cairo_font_face_t* CairoFontSelection::cairoFace() const
{
    return m_pTypeface ? m_pTypeface->cairoFace(m_iLoadFlags, bold()) : nullptr;
}

void CairoFontSelection::fontMatrix(cairo_matrix_t* m) const
{
    cairo_matrix_init(m, m_fSize, 0.0, -m_fSkew * m_fSize, m_fSize, 0.0, 0.0);
}

void CairoFontSelection::fontOptions(cairo_font_options_t* options) const
{
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    if (m_iLoadFlags & kCairoLoadNoHinting)
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    else if (m_iLoadFlags & kCairoLoadTargetLight)
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
}

void cairoInitFont()
{
    std::lock_guard<std::mutex> g(freeTypeLock());
    cacheLibraryLocked();
}

void cairoClearFontCache()
{
    // Cairo has no call that purges its own glyph caches; its faces go with their last user.
    typefaceCache().clear();
}

void cairoFiniFont()
{
    cairoClearFontCache();
    std::lock_guard<std::mutex> g(freeTypeLock());
    gs_bFiniRequested = true;
    closeLibraryIfDoneLocked();
}

namespace internal {

size_t cairoFontCacheSize()
{
    return typefaceCache().size();
}

uint64_t cairoFontCacheAge()
{
    return typefaceCache().age();
}

bool cairoFontCacheHolds(const CairoFontKey& key)
{
    return typefaceCache().contains(key);
}

} // namespace internal

} // namespace svg
