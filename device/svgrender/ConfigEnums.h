// Enumerations of the player configuration (codecs, profiles, audio bands, down-mix, RTSP
// authentication, aspect ratio, play mode) and their case-insensitive word parsers. Any thread.
#pragma once

#include <cstdint>
#include <string>

enum AudioCodec : int32_t { AudioCodecNone = 0, AudioCodecOpus = 1, AudioCodecAAC = 2, AudioCodecAC3 = 3, AudioCodecMP2 = 4 };
enum VideoCodec : int32_t { VideoCodecNone = 0, VideoCodecVP8 = 1, VideoCodecVP9 = 2, VideoCodecH264 = 3, VideoCodecHEVC = 4 };
enum VideoProfile : int32_t { VideoProfileUnknown = 0, VideoProfileAuto = 1, VideoProfileBaseline = 2, VideoProfileMain = 3, VideoProfileHigh = 4 };
enum AudioBand : int32_t { AudioBandWide = 0, AudioBandSuperWide = 1, AudioBandFull = 2 };
enum DownMix : int32_t { DownMixMono = 0, DownMixStereo = 1, DownMixSurround = 2 };
enum RTSPAuthMethod : int32_t { RTSPAuthNone = 0, RTSPAuthBasic = 1, RTSPAuthDigest = 2 };
enum AspectRatio : int32_t { Aspect16x9 = 0, Aspect4x3 = 1, Aspect16x10 = 2, AspectOther = 3 };
enum PlayMode : int32_t { PlayPaused = 0, PlayNormal = 1, PlayFast = 2 };

// Each lower-cases the ASCII letters of its argument first; an unknown word gives the value the
// parser documents (never an error).
AudioCodec audioCodecFromString(std::string text);         // unknown: none (0)
VideoCodec videoCodecFromString(std::string text);         // unknown: none (0)
VideoProfile videoProfileFromString(std::string text);     // unknown: 0
AudioBand audioBandFromString(std::string text);           // unknown: full (2)
DownMix downMixFromString(std::string text);               // unknown: surround (2)
RTSPAuthMethod rtspAuthMethodFromString(std::string text); // unknown: none (0)

// The word for a value, for dumps and logs ("none" or "unknown" outside the table).
const char* audioCodecName(AudioCodec codec);
const char* videoCodecName(VideoCodec codec);
