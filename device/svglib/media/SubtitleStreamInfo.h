// svg::SubtitleStreamInfo: the description of one subtitle stream (svg::StreamInfo with the
// bitmap mark and up to 16 languages, each possibly a hearing-impaired service, as closed
// captions carry several). Shared and changed as svg::StreamInfo says.
#pragma once

#include "device/svglib/media/StreamInfo.h"

#include <cstdint>
#include <string>

namespace svg {

class SubtitleStreamInfo : public StreamInfo {
public:
    static constexpr uint32_t kMaxLanguages = 16;

    struct Language {
        char code[3] = {'U', 'N', 'D'}; // ISO 639-2 in upper case, not terminated
        bool hearingImpaired = false;
    };

    // Calls setInfo.
    SubtitleStreamInfo(QOVCodecType codec, const std::string& languages, bool hearingImpaired);
    SubtitleStreamInfo(const SubtitleStreamInfo&) = default;
    SubtitleStreamInfo& operator=(const SubtitleStreamInfo&) = default;
    ~SubtitleStreamInfo() override;

    // The base text, then ", lang" and each code (" (hearing impaired)" where marked).
    std::string getDescription() const override;

    // The bitmap mark from the codec, and the list from 3-letter codes separated by single
    // commas ("eng,fre"), each upper-cased with the given mark; parsing stops at the first other
    // separator, a comma not followed by 3 characters, or after 16 codes.
    void setInfo(const std::string& languages, bool hearingImpaired);
    // Whether the stream carries what `wanted` asks for (any case): "ON" anything (index -1);
    // "CC" the first hearing-impaired entry; "CCn" caption service n (the n-th hearing-impaired
    // entry of undetermined language); "ENG-CC" (longer than 4, ending in CC) the
    // hearing-impaired ENG; "UND" the first entry; a code its entry that is not hearing
    // impaired. `index` is the matching entry.
    bool languageMatches(const std::string& wanted, int32_t& index) const;

    uint32_t isBitmap = 0; // 1 for the bitmap codecs (DVD, Blu-ray, DivX, RLE DVB)
    uint32_t languageCount = 0;
    Language languages[kMaxLanguages];
};

} // namespace svg
