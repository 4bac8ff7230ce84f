// EVR parsing, comparison, text forms and the dependency rules from arbitrary bytes (two texts
// split at the first NUL).
#include "updater/Dependency.h"
#include "updater/EVR.h"
#include "updater/Logger.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t nul = all.find('\0');
    std::string a = all.substr(0, nul);
    std::string b = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    updater::Dependency da, db;
    da.name = db.name = "pkg";
    da.evr.parse(a);
    db.evr.parse(b);
    da.flags = size ? data[0] & 14 : 0;
    db.flags = size > 1 ? data[1] & 14 : 0;
    int c = updater::EVR::compare(da.evr, db.evr);
    int r = updater::EVR::compare(db.evr, da.evr);
    if ((c > 0) != (r < 0) || (c == 0) != (r == 0))
        __builtin_trap(); // comparison must be antisymmetric
    (void)updater::Dependency::overlaps(da, db);
    (void)(da < db);
    (void)da.toString();
    updater::EVR again;
    again.parse(da.evr.toString());
    (void)updater::packageText("pkg", again);
    return 0;
}
