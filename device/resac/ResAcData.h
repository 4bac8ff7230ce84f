// ResAcData: the accessor of "data" URIs, serving the payload the URI carries from memory with
// the URI's media type. One thread at a time, like every accessor; the payload is immutable and
// shared with the URI.
#pragma once

#include "device/resac/ResAc.h"

class ResAcData : public ResAc {
public:
    // Throws QOVError 49 "Not a data uri" when `uri` carries no data payload.
    ResAcData(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line);

    // At the end: rewinds to 0 and returns 0. A short read stores a NUL after the bytes.
    size_t read(void* buffer, size_t count, bool flag) override;
    void close() override;
    // Clamped to 0..size; an unknown origin seeks to 0.
    int64_t seek(int64_t offset, Seek origin) override;
    size_t skip(size_t count) override;
    bool hasChanged(GetType type, size_t size) override; // never: the payload cannot change
    bool get(GetType type) override;                     // rewinds; always true
    bool eof() const override;

private:
    // Hands the factory's network log the entry of a get; nothing without a factory or while
    // the log is off.
    void logNetworkEntry() const;

    const URI::Data& m_rData; // owned by m_oURI's shared payload
};
