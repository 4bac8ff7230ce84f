/*
 * Holds what is known of one audio stream, so that partial descriptions can be combined and
 * compared. merge fills what is still unknown here from another description, and isCompatible
 * tells whether this one knows enough beside the other. The language is three unterminated letters
 * plus an audio-description mark; setLanguage and getLanguage translate between that pair and a
 * single code.
 */
#include "device/svglib/media/AudioStreamInfo.h"

#include "device/svglib/media/AudioFormat.h"
#include "utils/StringUtils.h"

#include <cstring>
#include <locale>

namespace svg {

AudioStreamInfo::AudioStreamInfo(QOVCodecType c) : StreamInfo(STREAM_TYPE_AUDIO, c) {}

AudioStreamInfo::~AudioStreamInfo() = default;

std::string AudioStreamInfo::getDescription() const
{
    // The precision in %.3s is needed, as language has no terminating null.
    return StreamInfo::getDescription() + strfmt(", %uHz %s (%.3s)", sampleRate,
                                                 AudioFormat::getAudioTypeStr(channels, channelMask).c_str(),
                                                 language);
}

void AudioStreamInfo::merge(const StreamInfo& other)
{
    StreamInfo::merge(other);
    const auto* o = dynamic_cast<const AudioStreamInfo*>(&other);
    if (!o)
        return;
    if (sampleRate == 0)
        sampleRate = o->sampleRate;
    // The mask describes these very channels, so the two are taken together or not at all.
    if (channels == 0) {
        channels = o->channels;
        channelMask = o->channelMask;
    }
    if (bitRate == 0)
        bitRate = o->bitRate;
    if (profile == 0)
        profile = o->profile;
    if (std::memcmp(language, "UND", 3) == 0) {
        std::memcpy(language, o->language, 3);
        audioDescription = o->audioDescription;
    }
}

bool AudioStreamInfo::isCompatible(const StreamInfo& other) const
{
    if (!StreamInfo::isCompatible(other))
        return false;
    const auto* o = dynamic_cast<const AudioStreamInfo*>(&other);
    if (!o)
        return false;
    // One-sided: an unknown value here fails against a known one there, while 48000 here against 0
    // there passes.
    if ((sampleRate == 0 && o->sampleRate != 0) || (channels == 0 && o->channels != 0))
        return false;
    if (codec == QOV_CODEC_PCM)
        return extraData == o->extraData;
    if (codec == QOV_CODEC_AAC || codec == QOV_CODEC_AAC_LATM)
        return !(profile == 0 && o->profile != 0);
    return true;
}

void AudioStreamInfo::setLanguage(const std::string& code, bool ad)
{
    audioDescription = ad;
    if (code.size() != 3) {
        std::memcpy(language, "UND", 3);
        return;
    }
    const std::string up = toupper(code, std::locale::classic());
    // QAD names no language, so it sets the mark even when ad is false.
    if (up == "QAD") {
        audioDescription = true;
        std::memcpy(language, "UND", 3);
        return;
    }
    std::memcpy(language, up.data(), 3);
}

std::string AudioStreamInfo::getLanguage() const
{
    std::string code(language, 3);
    if (!audioDescription)
        return code;
    return code == "UND" ? std::string("QAD") : code + " AD";
}

bool AudioStreamInfo::languageMatches(const std::string& wanted) const
{
    // The static overload measures its code with strlen, so it needs a terminated copy.
    const char code[4] = {language[0], language[1], language[2], '\0'};
    return languageMatches(code, audioDescription, wanted);
}

bool AudioStreamInfo::languageMatches(const char* code3, bool ad, const std::string& wanted)
{
    if (wanted.size() != 3 || !code3)
        return false;
    const std::string up = toupper(wanted, std::locale::classic());
    if (up == "QAD")
        return ad;
    // ENG matches an ordinary and an audio-description ENG stream alike; the mark counts for QAD
    // alone.
    return std::strncmp(code3, up.c_str(), 3) == 0 && std::strlen(code3) == 3;
}

} // namespace svg
