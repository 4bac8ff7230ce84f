// Fuzzes the storage socket's request reader: any byte stream, cut into reads of any sizes,
// yields whole requests with the command's number of fields, each within the bound, and ends
// with one of the closing states; every field read as a timestamp gives a time.
#include "device/svglib/webstorage/internal/StorageRequest.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t chunk = 1 + data[0] % 64;  // bytes per read
    const size_t bound = 1 + data[1] * 4;   // a small field bound reaches the refusal quickly
    data += 2;
    size -= 2;
    size_t pos = 0;
    svg::StorageRequestReader reader(
        [&](char* buffer, size_t room) -> long {
            const size_t n = std::min({chunk, room, size - pos});
            std::memcpy(buffer, data + pos, n);
            pos += n;
            return static_cast<long>(n);
        },
        bound);
    svg::StorageRequest req;
    for (int i = 0; i < 100000; ++i) {
        const svg::StorageRequestReader::Status st = reader.next(req);
        if (st != svg::StorageRequestReader::Ok)
            return 0;
        static const char* const kNames[] = {"GET", "SET", "CREATE", "CMPXCHG", "REMOVE", "LIST"};
        if (static_cast<int>(req.fields.size()) != svg::StorageRequestReader::fieldCount(kNames[req.command]))
            abort();
        for (const std::string& f : req.fields) {
            if (f.size() > bound || f.find('\0') != std::string::npos)
                abort();
            (void)svg::StorageRequestReader::timestamp(f, std::chrono::microseconds(1766000000000000));
        }
    }
    abort(); // a finite stream ends
}
