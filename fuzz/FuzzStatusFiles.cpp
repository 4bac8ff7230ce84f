// The status and update-state readers from arbitrary bytes.
#include "updater/Logger.h"
#include "updater/install/Status.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    if (size == 0)
        return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!in)
        return 0;
    updater::UpdaterStatus status;
    // A status that the reader accepts must have a word to print, so a null word traps here.
    if (updater::readStatusFrom(in, status) && updater::statusWord(status) == nullptr)
        __builtin_trap();
    // Back to the first byte, since the status reader has moved the stream; the second reader then
    // parses the same input from its start.
    rewind(in);
    updater::UpdateState state = updater::readUpdateStateFrom(in);
    if (state != updater::STATE_NONE && updater::updateStateWord(state) == nullptr)
        __builtin_trap();
    fclose(in);
    return 0;
}
