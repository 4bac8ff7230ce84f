// MediaProbeModule: the table of the media check's container probe, a module of its own
// ("mediacheck-ffmpeg", modules/FFmpegProbe.cpp) so that FFmpeg's libraries join only a
// media-check run. Folder-private; plain data and callbacks, no FFmpeg type.
#pragma once

#include <cstdint>
#include <string>

// How the probe reads the resource; every callback gets `opaque`.
struct MediaProbeInput {
    void* opaque = nullptr;
    // Up to size bytes into buffer: the count, 0 at the end, -1 on a read error.
    int (*read)(void* opaque, uint8_t* buffer, int size) = nullptr;
    // Moves to offset from whence (SEEK_SET, SEEK_CUR, SEEK_END): the new position, or -1.
    int64_t (*seek)(void* opaque, int64_t offset, int whence) = nullptr;
    // The length in bytes, or -1 when not known.
    int64_t (*size)(void* opaque) = nullptr;
};

// The first video and first audio stream the library chose, as it names them.
struct MediaProbeStream {
    bool present = false;
    bool attachedPicture = false; // a cover picture, not video
    std::string codec;            // the library's codec name ("h264", "aac")
    int width = 0, height = 0;
    double frameRate = 0; // average, 0 when unknown
    int sampleRate = 0, channels = 0;
};

struct MediaProbeResult {
    std::string container;   // the format's short name ("mov,mp4,m4a,3gp,3g2,mj2")
    int64_t durationNs = -1; // -1 when the container gives none
    unsigned streams = 0;
    MediaProbeStream video, audio;
};

struct MediaProbeModule {
    static constexpr uint32_t kVersion = 1;

    // False when the bytes hold no container the library knows or its streams cannot be read.
    // May throw std::bad_alloc.
    bool (*probe)(const MediaProbeInput& input, MediaProbeResult& result);
};
