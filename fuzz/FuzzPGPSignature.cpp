// OpenPGP packet framing and signature parsing from arbitrary bytes: every length stays inside
// the buffer (ASan sees any read past it).
#include "updater/Logger.h"
#include "updater/pgp/PGPSigData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    std::vector<uint8_t> copy(data, data + size); // exact-size heap buffer
    updater::PGPPacketSeq seq;
    (void)seq.append(copy.data(), copy.size());
    updater::PGPSigData sig{};
    if (sig.parseFirst(seq) && sig.hasKeyID)
        (void)updater::keyIDText(sig.keyID);
    updater::PGPSubPacketSeq subs;
    (void)subs.append(copy.data(), copy.size());
    return 0;
}
