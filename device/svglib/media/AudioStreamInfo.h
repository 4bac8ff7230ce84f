// svg::AudioStreamInfo: the description of one audio stream (svg::StreamInfo with rate,
// channels, bit rate, profile, language and the audio-description mark). Shared and changed as
// svg::StreamInfo says.
#pragma once

#include "device/svglib/media/StreamInfo.h"

#include <cstdint>
#include <string>

namespace svg {

// Codec profile; for AAC the audio object type's profile. 0: unknown.
using AudioProfile = int32_t;

class AudioStreamInfo : public StreamInfo {
public:
    explicit AudioStreamInfo(QOVCodecType codec = QOV_CODEC_UNKNOWN);
    AudioStreamInfo(const AudioStreamInfo&) = default;
    AudioStreamInfo& operator=(const AudioStreamInfo&) = default;
    ~AudioStreamInfo() override;

    // The base text, then ", <rate>Hz <layout> (<language>)".
    std::string getDescription() const override;
    // The base merge; then rate, channels with their mask, bit rate, profile and (while this
    // one is "UND") language with the audio-description mark.
    void merge(const StreamInfo& other) override;
    // Same codec, the base rate rule, no unknown rate or channel count where the other knows
    // it; PCM needs equal format headers, AAC a known profile where the other has one.
    bool isCompatible(const StreamInfo& other) const override;

    // A 3-letter code, upper-cased ("UND" for any other length); "QAD" marks an audio-description
    // stream of undetermined language.
    void setLanguage(const std::string& code, bool audioDescription);
    // The stored code; "QAD" for an undetermined audio-description stream, "ENG AD" for one of
    // a language.
    std::string getLanguage() const;
    // Whether the stream is the one `wanted` asks for: a 3-letter code (any case) equal to the
    // stream's, or "QAD" for any audio-description stream.
    bool languageMatches(const std::string& wanted) const;
    static bool languageMatches(const char* code3, bool audioDescription, const std::string& wanted);

    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint64_t channelMask = 0; // see svg::AudioFormat
    uint32_t bitRate = 0;     // bits per second; 0: unknown
    AudioProfile profile = 0;
    char language[3] = {'U', 'N', 'D'}; // ISO 639-2 in upper case, not terminated
    bool audioDescription = false;
};

} // namespace svg
