// MimeConvert: the built-in mapping between file extensions and MIME types. The process-wide
// instance ms_oConverter is built before main and read-only afterwards; any thread may look up.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

// The MIME type of the player's template documents (".svgx").
extern const char* const gs_szQOVTemplateMime;

class MimeConvert {
public:
    using Pair = std::pair<const char*, const char*>; // extension, MIME type

    // Builds both maps; for a repeated extension or MIME type the first row wins.
    MimeConvert(const Pair* table, size_t count);

    // MIME type of a file name or bare extension ("Photo.JPG", "clip.mp4?x=1", "svg");
    // empty when unknown. The extension ends at the first '?' and is compared in lower case.
    std::string getMimeType(const std::string& name) const;

    // First extension listed for the MIME type (exact, case-sensitive match); empty when unknown.
    std::string getExtension(const std::string& mimeType) const;

    static const MimeConvert ms_oConverter;

private:
    std::map<std::string, std::string> m_mExtToMime;
    std::map<std::string, std::string> m_mMimeToExt;
};
