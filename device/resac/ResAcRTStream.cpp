/*
 * Satisfies the accessor interface for live streams without moving any data: reading and
 * positioning throw, while the state queries give fixed answers.
 */
#include "device/resac/ResAcRTStream.h"

#include "utils/QOVError.h"

ResAcRTStream::ResAcRTStream(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line)
    : ResAc(factory, TYPE_RTSTREAM, uri, initiatorURI, line)
{
}

size_t ResAcRTStream::read(void*, size_t, bool)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED);
}

void ResAcRTStream::close()
{
    ResAc::close();
}

int64_t ResAcRTStream::seek(int64_t, Seek)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED);
}

size_t ResAcRTStream::skip(size_t)
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED);
}

bool ResAcRTStream::hasChanged(GetType, size_t)
{
    return false;
}

bool ResAcRTStream::get(GetType)
{
    return true;
}

// Constant, so it says nothing about whether the stream has ended or was closed.
bool ResAcRTStream::eof() const
{
    return false;
}
