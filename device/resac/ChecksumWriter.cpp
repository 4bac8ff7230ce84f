/*
 * Gives the base writer two empty strings and calls reset at each start.
 */
#include "device/resac/ChecksumWriter.h"

ChecksumWriter::ChecksumWriter(ResourceManager* manager, const URI::Path& path)
    : Writer(manager, path, std::string(), std::string())
{
}

void ChecksumWriter::start(int64_t)
{
    isStarted = true;
    reset();
}
