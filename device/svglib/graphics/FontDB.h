// svg::FontDB: the process-wide font database (FreeType library, Pango font map, catalogue of
// installed families and font files). Made once at start-up; player thread only, no lock.
#pragma once

#include "utils/qovlog.h"

#include <map>
#include <set>
#include <string>

struct FT_LibraryRec_;
typedef struct _PangoFontMap PangoFontMap;

namespace svg {

// The font logger ("qov.svglib.fonts"), made before main runs; text painting writes its
// font-selection lines to it.
extern const qovlog::LoggerPtr gs_pFontLogger;

class FontDB {
public:
    struct Family {
        std::string name;
        std::string localisedName;
    };
    // Families whose localised name is their name come first; each group sorts by localised
    // name byte by byte. Two families of one group with the same localised name are equal.
    struct FamilyOrder {
        bool operator()(const Family& a, const Family& b) const;
    };
    using Families = std::set<Family, FamilyOrder>;
    using FontFiles = std::set<std::string>;
    using LocalisedNames = std::map<std::string, std::string>;

    // The library stays the caller's: it is released after the database is destroyed.
    // Neither Fontconfig nor Pango is touched here.
    explicit FontDB(FT_LibraryRec_* library);
    ~FontDB();
    FontDB(const FontDB&) = delete;
    FontDB& operator=(const FontDB&) = delete;

    FT_LibraryRec_* library() const { return m_pLibrary; }

    // The Pango FreeType font map at 72 dpi (font sizes in pixels equal points). The first
    // call, and every call with rebuild, makes a new map and rebuilds the catalogue; contexts
    // made from an old map keep their own reference to it. The database owns one reference.
    PangoFontMap* pangoFontMap(bool rebuild = false);
    // Rebuilds families and font files from Fontconfig's current configuration.
    void enumerateFamiliesAndFontFiles();
    // Drops the cached fonts of the current map, when there is one.
    void clearCache();

    // Run once in the process before Fontconfig is first used here (its configuration then
    // loads), so that a program that draws no text never loads it; null: nothing to run.
    static void (*ms_pfnPrepareFontconfig)();

    const Families& families() const { return m_setFamilies; }
    const FontFiles& fontFiles() const { return m_setFontFiles; }
    const LocalisedNames& localisedNames() const { return m_mapLocalisedNames; }

private:
    static void prepareFontconfig();

    FT_LibraryRec_* m_pLibrary;
    PangoFontMap* m_pFontMap = nullptr;
    Families m_setFamilies;
    FontFiles m_setFontFiles;
    LocalisedNames m_mapLocalisedNames;
};

} // namespace svg
