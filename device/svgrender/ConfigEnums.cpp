#include "device/svgrender/ConfigEnums.h"

#include <utility>

namespace {

void asciiLower(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

template <class E, size_t N>
E lookup(std::string text, const std::pair<const char*, E> (&table)[N], E other)
{
    asciiLower(text);
    for (const auto& [word, value] : table)
        if (text == word)
            return value;
    return other;
}

const std::pair<const char*, AudioCodec> kAudioCodecs[] = {
    {"opus", AudioCodecOpus}, {"aac", AudioCodecAAC}, {"ac3", AudioCodecAC3}, {"mp2", AudioCodecMP2}};
const std::pair<const char*, VideoCodec> kVideoCodecs[] = {
    {"vp8", VideoCodecVP8}, {"vp9", VideoCodecVP9}, {"h264", VideoCodecH264}, {"hevc", VideoCodecHEVC}};

} // namespace

AudioCodec audioCodecFromString(std::string text) { return lookup(std::move(text), kAudioCodecs, AudioCodecNone); }

VideoCodec videoCodecFromString(std::string text) { return lookup(std::move(text), kVideoCodecs, VideoCodecNone); }

VideoProfile videoProfileFromString(std::string text)
{
    static const std::pair<const char*, VideoProfile> table[] = {{"auto", VideoProfileAuto},
                                                                 {"baseline", VideoProfileBaseline},
                                                                 {"main", VideoProfileMain},
                                                                 {"high", VideoProfileHigh}};
    return lookup(std::move(text), table, VideoProfileUnknown);
}

AudioBand audioBandFromString(std::string text)
{
    static const std::pair<const char*, AudioBand> table[] = {
        {"wide", AudioBandWide}, {"superwide", AudioBandSuperWide}, {"full", AudioBandFull}};
    return lookup(std::move(text), table, AudioBandFull);
}

DownMix downMixFromString(std::string text)
{
    static const std::pair<const char*, DownMix> table[] = {
        {"mono", DownMixMono}, {"stereo", DownMixStereo}, {"surround", DownMixSurround}};
    return lookup(std::move(text), table, DownMixSurround);
}

RTSPAuthMethod rtspAuthMethodFromString(std::string text)
{
    static const std::pair<const char*, RTSPAuthMethod> table[] = {{"basic", RTSPAuthBasic},
                                                                   {"digest", RTSPAuthDigest}};
    return lookup(std::move(text), table, RTSPAuthNone);
}

const char* audioCodecName(AudioCodec codec)
{
    for (const auto& [word, value] : kAudioCodecs)
        if (value == codec)
            return word;
    return "none";
}

const char* videoCodecName(VideoCodec codec)
{
    for (const auto& [word, value] : kVideoCodecs)
        if (value == codec)
            return word;
    return "none";
}
