// ChecksumWriter: a writer that keeps nothing but the digest and the byte count of what it is
// given; with a store, completing it records the content's ETags there. One thread at a time.
#pragma once

#include "device/resac/ResourceManagerWriter.h"

class ChecksumWriter : public ResourceManager::Writer {
public:
    // `manager` may be null.
    ChecksumWriter(ResourceManager* manager, const URI::Path& path);

    void start(int64_t size) override;
};
