// ResAcRTStream: the content-less accessor of live-stream URIs (rtsp, rtp, udp, ... and http(s)
// opened as streams). The media engine recognises it by its type and opens the stream itself.
// One thread at a time, like every accessor.
#pragma once

#include "device/resac/ResAc.h"

class ResAcRTStream : public ResAc {
public:
    ResAcRTStream(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line);

    // read, skip and seek throw QOVError 26 ("Not Supported").
    size_t read(void* buffer, size_t count, bool flag) override;
    void close() override;
    int64_t seek(int64_t offset, Seek origin) override;
    size_t skip(size_t count) override;
    bool hasChanged(GetType type, size_t size) override; // false
    bool get(GetType type) override;                     // true
    bool eof() const override;                           // false
};
