#include "utils/internal/CryptoModule.h"

#include "utils/QOVError.h"
#include "utils/QOVModule.h"

namespace qov {

const CryptoModule* cryptoModule()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const CryptoModule* const s_module = QOVModule::get<CryptoModule>(kCryptoModuleName);
    return s_module;
}

const CryptoModule& crypto()
{
    const CryptoModule* m = cryptoModule();
    if (!m)
        throw QOVError(QOVError::SYS_ERROR, "the crypto module is not available");
    return *m;
}

} // namespace qov
