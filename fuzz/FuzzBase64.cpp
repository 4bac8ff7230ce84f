// Fuzzes the Base64 decoders: any input decodes, and what it decodes to encodes and decodes back.
#include "utils/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    std::vector<unsigned char> a = qov::base64Decode(text.data(), text.size());
    std::string e = qov::base64Encode(a.data(), a.size());
    if (qov::base64Decode(e.data(), e.size()) != a)
        abort();
    std::vector<unsigned char> b = qov::base64DecodeURLSafe(text.data(), text.size());
    std::string u = qov::base64EncodeURLSafe(b.data(), b.size());
    if (qov::base64DecodeURLSafe(u.data(), u.size()) != b)
        abort();
    return 0;
}
