/*
 * Fills and searches the language list of a subtitle stream. setInfo derives the bitmap mark from
 * the codec and cuts the language text into fixed three-letter entries. languageMatches then
 * compares a request with those entries; both sides are upper-cased in the classic locale, so
 * comparing bytes is enough.
 */
#include "device/svglib/media/SubtitleStreamInfo.h"

#include "utils/StringUtils.h"

#include <cstring>
#include <locale>

namespace svg {

SubtitleStreamInfo::SubtitleStreamInfo(QOVCodecType c, const std::string& langs, bool hearingImpaired)
    : StreamInfo(STREAM_TYPE_SUBTITLE, c)
{
    setInfo(langs, hearingImpaired);
}

SubtitleStreamInfo::~SubtitleStreamInfo() = default;

std::string SubtitleStreamInfo::getDescription() const
{
    std::string s = StreamInfo::getDescription();
    if (languageCount == 0)
        return s;
    s += ", lang";
    for (uint32_t i = 0; i < languageCount; ++i) {
        s += ' ';
        // The code has no terminating zero, so the length is given.
        s.append(languages[i].code, 3);
        if (languages[i].hearingImpaired)
            s += " (hearing impaired)";
    }
    return s;
}

void SubtitleStreamInfo::setInfo(const std::string& langs, bool hearingImpaired)
{
    isBitmap = (codec == QOV_CODEC_SUB_DVD || codec == QOV_CODEC_SUB_BLURAY || codec == QOV_CODEC_SUB_DIVX ||
                codec == QOV_CODEC_SUB_RLEDVB)
                   ? 1
                   : 0;
    languageCount = 0;
    const std::string up = toupper(langs, std::locale::classic());
    size_t pos = 0;
    // The size test keeps the copy inside the text: "eng,fr" gives ENG, then stops at pos 4
    // because 7 exceeds 6.
    while (languageCount < kMaxLanguages && pos + 3 <= up.size()) {
        Language& l = languages[languageCount++];
        std::memcpy(l.code, up.data() + pos, 3);
        l.hearingImpaired = hearingImpaired;
        pos += 3;
        if (pos >= up.size() || up[pos] != ',')
            break;
        ++pos;
    }
}

bool SubtitleStreamInfo::languageMatches(const std::string& wantedText, int32_t& index) const
{
    index = -1;
    std::string wanted = toupper(wantedText, std::locale::classic());
    if (wanted == "ON")
        return true;
    auto isUnd = [](const Language& l) { return std::memcmp(l.code, "UND", 3) == 0; };
    if (wanted == "CC") {
        for (uint32_t i = 0; i < languageCount; ++i)
            if (languages[i].hearingImpaired) {
                index = static_cast<int32_t>(i);
                return true;
            }
        return false;
    }
    if (wanted.size() > 2 && wanted.compare(0, 2, "CC") == 0) {
        // Stopping once n passes 32 bits keeps the 64-bit product from wrapping on a long digit
        // string.
        uint64_t n = 0;
        bool digits = true;
        for (size_t i = 2; i < wanted.size() && digits; ++i) {
            if (wanted[i] < '0' || wanted[i] > '9')
                digits = false;
            else if ((n = n * 10 + static_cast<uint64_t>(wanted[i] - '0')) > 0xFFFFFFFFu)
                digits = false;
        }
        if (digits && n >= 1 && n <= languageCount) {
            uint64_t seen = 0;
            // With the entries ENG, UND, UND, each marked as hearing impaired, "CC2" counts the
            // two UND entries and gives index 2.
            for (uint32_t i = 0; i < languageCount; ++i)
                if (languages[i].hearingImpaired && isUnd(languages[i]) && ++seen == n) {
                    index = static_cast<int32_t>(i);
                    return true;
                }
            return false;
        }
    }
    bool wantImpaired = false;
    // A length above 4 leaves at least three letters before the suffix: "ENG-CC" and "ENGCC" both
    // become ENG with the mark wanted.
    if (wanted.size() > 4 && wanted.compare(wanted.size() - 2, 2, "CC") == 0) {
        wanted.resize(3);
        wantImpaired = true;
    }
    if (wanted.size() != 3)
        return false;
    // UND accepts the first entry, whatever its code or mark.
    if (wanted == "UND") {
        if (languageCount == 0)
            return false;
        index = 0;
        return true;
    }
    for (uint32_t i = 0; i < languageCount; ++i)
        if (std::memcmp(languages[i].code, wanted.data(), 3) == 0 && languages[i].hearingImpaired == wantImpaired) {
            index = static_cast<int32_t>(i);
            return true;
        }
    return false;
}

} // namespace svg
