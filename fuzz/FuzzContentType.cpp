// Content-Type header values, file names and XML declarations from arbitrary bytes: no crash and
// no read outside the buffer (the XML scan gets the exact length, no terminator).
#include "device/resac/ContentType.h"
#include "device/resac/MimeConvert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    ContentType t(text);
    (void)ContentType::isTextual(t);
    (void)MimeConvert::ms_oConverter.getMimeType(text);
    auto exact = std::make_unique<char[]>(size);
    std::memcpy(exact.get(), data, size);
    std::string charset;
    (void)ContentType::getCharsetFromXML(exact.get(), size, charset);
    return 0;
}
