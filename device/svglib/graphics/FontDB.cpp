/*
 * Builds the Pango FreeType font map on first demand and, along with it, a catalogue of the
 * families and font files that Fontconfig lists. Asking for the map runs the one-time Fontconfig
 * hook, makes the map, sets its resolution and option defaults, then fills both sets; the
 * catalogue therefore stays empty until the map is asked for or the enumeration is called
 * directly. Every listed font goes through internal::addFontToCatalogue, which picks a plain name
 * and a display name for it. The table filled in the constructor takes precedence over the display
 * names Fontconfig gives.
 */
#include "device/svglib/graphics/FontDB.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/graphics/internal/FontCatalogue.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <cstring>
#include <mutex>

namespace svg {

const qovlog::LoggerPtr gs_pFontLogger = qovlog::getLogger(loggerName(FONTS));

namespace {

bool isOwnName(const FontDB::Family& f)
{
    // Also true for a family without a separate display name, because addFontToCatalogue then
    // copies the name.
    return f.localisedName == f.name;
}

// What the font configuration leaves open is filled in as the reference renderer fills it:
// unhinted outlines and grey anti-aliasing. Unhinted fonts also keep Pango from rounding their
// advances to whole pixels, so glyphs sit where the outlines put them at any scale.
void fillOpenFontOptions(FcPattern* pattern, gpointer)
{
    // Only a probe: the value still belongs to the pattern, so nothing is freed. Adding only on
    // FcResultNoMatch keeps a setting the configuration has already made.
    FcValue v;
    if (FcPatternGet(pattern, FC_HINTING, 0, &v) == FcResultNoMatch)
        FcPatternAddBool(pattern, FC_HINTING, FcFalse);
    if (FcPatternGet(pattern, FC_HINT_STYLE, 0, &v) == FcResultNoMatch)
        FcPatternAddInteger(pattern, FC_HINT_STYLE, FC_HINT_NONE);
    if (FcPatternGet(pattern, FC_ANTIALIAS, 0, &v) == FcResultNoMatch)
        FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
}

} // namespace

bool FontDB::FamilyOrder::operator()(const Family& a, const Family& b) const
{
    bool ownA = isOwnName(a), ownB = isOwnName(b);
    // The group decides before the text does: {"Zed", "Zed"} comes before {"Abc", "Abd"}, although
    // "Abd" sorts before "Zed".
    if (ownA != ownB)
        return ownA;
    // std::string compares as unsigned bytes with the shorter equal prefix first.
    return a.localisedName < b.localisedName;
}

// Read on the first pass through prepareFontconfig; a hook assigned later is not run.
void (*FontDB::ms_pfnPrepareFontconfig)() = nullptr;

void FontDB::prepareFontconfig()
{
    // The flag is static, so one run covers every FontDB and every rebuild, and a null hook uses
    // it up too.
    static std::once_flag once;
    std::call_once(once, [] {
        if (ms_pfnPrepareFontconfig)
            ms_pfnPrepareFontconfig();
    });
}

FontDB::FontDB(FT_LibraryRec_* library) : m_pLibrary(library)
{
    // Families that Fontconfig names in one language only get their display name here.
    m_mapLocalisedNames = {
        {"Norasi", "นรสีห์"},
        {"Loma", "โลมา"},
        {"Nafees Web Naskh", "نفیس"},
        {"gargi", "गार्गी"},
    };
}

FontDB::~FontDB()
{
    // Null when pangoFontMap was never called. Contexts may still hold the map, so giving up this
    // reference need not free it; clearing the cache first lets go of its fonts either way.
    if (m_pFontMap) {
        pango_fc_font_map_cache_clear(PANGO_FC_FONT_MAP(m_pFontMap));
        g_object_unref(m_pFontMap);
        m_pFontMap = nullptr;
    }
    m_mapLocalisedNames.clear();
    m_setFamilies.clear();
    m_setFontFiles.clear();
}

PangoFontMap* FontDB::pangoFontMap(bool rebuild)
{
    // The pointer handed out is borrowed: after a rebuild the earlier map lives on only if someone
    // else holds a reference.
    if (m_pFontMap && !rebuild)
        return m_pFontMap;
    if (m_pFontMap) {
        pango_fc_font_map_cache_clear(PANGO_FC_FONT_MAP(m_pFontMap));
        g_object_unref(m_pFontMap);
        m_pFontMap = nullptr;
    }
    m_setFamilies.clear();
    m_setFontFiles.clear();
    // Comes before the map is made, because Pango's map works on Fontconfig and the hook has to
    // precede its first use.
    prepareFontconfig();
    m_pFontMap = pango_ft2_font_map_new();
    pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(m_pFontMap), 72, 72);
    // Set before any font is loaded from the new map, so that none is cached without these
    // defaults.
    pango_ft2_font_map_set_default_substitute(PANGO_FT2_FONT_MAP(m_pFontMap), fillOpenFontOptions, nullptr, nullptr);
    enumerateFamiliesAndFontFiles();
    return m_pFontMap;
}

void FontDB::clearCache()
{
    if (m_pFontMap)
        pango_fc_font_map_cache_clear(PANGO_FC_FONT_MAP(m_pFontMap));
}

void FontDB::enumerateFamiliesAndFontFiles()
{
    // Cleared here as well as in pangoFontMap, because this method is also called on its own and
    // must not mix old entries with new ones.
    m_setFamilies.clear();
    m_setFontFiles.clear();
    prepareFontconfig();
    // An empty pattern matches every font; the object set limits which properties the listed
    // patterns carry, so a property read by addFontToCatalogue has to be named in it. If either
    // cannot be made, both sets stay empty.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_FAMILYLANG, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i)
            internal::addFontToCatalogue(fonts->fonts[i], m_mapLocalisedNames, m_setFamilies, m_setFontFiles);
        // Frees the listed patterns too; the catalogue holds its own string copies by then.
        FcFontSetDestroy(fonts);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
}

namespace internal {

namespace {

const char* stringAt(FcPattern* font, const char* object, int index)
{
    // The string belongs to the pattern and lives no longer than it. The null for an index past
    // the end is what stops the loops below.
    FcChar8* value = nullptr;
    if (FcPatternGetString(font, object, index, &value) != FcResultMatch)
        return nullptr;
    return reinterpret_cast<const char*>(value);
}

} // namespace

void addFontToCatalogue(FcPattern* font, const FontDB::LocalisedNames& table, FontDB::Families& families,
                        FontDB::FontFiles& files)
{
    // A font without a family adds no family, but its files are still recorded.
    if (const char* first = stringAt(font, FC_FAMILY, 0)) {
        const char* firstLang = stringAt(font, FC_FAMILYLANG, 0);
        const char* lang = firstLang ? firstLang : "en";
        std::string name = first;
        if (firstLang) {
            // The last family in the first entry's language becomes the name: from A (en), B (en),
            // C (th) it is B.
            for (int i = 1; const char* family = stringAt(font, FC_FAMILY, i); ++i) {
                const char* l = stringAt(font, FC_FAMILYLANG, i);
                if (l && std::strcmp(l, lang) == 0)
                    name = family;
            }
        }
        std::string localised;
        auto entry = table.find(name);
        if (entry != table.end()) {
            localised = entry->second;
        } else {
            localised = name;
            // The first family in another language becomes the display name, C in the example
            // above. With none, the display name stays equal to the name.
            for (int i = 1; const char* family = stringAt(font, FC_FAMILY, i); ++i) {
                const char* l = stringAt(font, FC_FAMILYLANG, i);
                if (l && std::strcmp(l, lang) != 0) {
                    localised = family;
                    break;
                }
            }
        }
        // An entry that FamilyOrder finds equal to an earlier one is not inserted, so the styles
        // of one family share a single entry.
        families.insert(FontDB::Family{std::move(name), std::move(localised)});
    }
    for (int i = 0; const char* file = stringAt(font, FC_FILE, i); ++i)
        files.insert(file);
}

} // namespace internal

} // namespace svg
