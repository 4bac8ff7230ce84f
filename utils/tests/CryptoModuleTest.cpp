// libcrypto is the module "crypto-openssl": nothing maps it until something is hashed, signed or
// protected; the first protection maps it once from the module folder; without it protecting and
// unprotecting give false (nothing partial) and the table's callers get a QOVError. Each case
// runs in a fresh copy of this program, where nothing has opened the module yet.
#include "utils/CryptProtect.h"
#include "utils/QOVError.h"
#include "utils/QOVModule.h"
#include "utils/internal/CryptoModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using qovtest::mapped;
using qovtest::inFreshProcess;

std::string scratch()
{
    char tmpl[] = "/tmp/crypto-module-XXXXXX";
    return mkdtemp(tmpl) ? std::string(tmpl) + "/" : std::string();
}

TEST(CryptoModuleTest, theFirstProtectionMapsTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string dir = scratch();
        if (dir.empty())
            return std::string("no scratch folder");
        setCryptKeyFile(dir + "crypt.key"); // setting the key file needs no crypto
        const std::string file = QOVModule::fileName(qov::kCryptoModuleName);
        if (mapped(file) || QOVModule::isLoaded(qov::kCryptoModuleName))
            failures += "module mapped before any protection; ";
        for (int i = 0; i < 2; ++i) {
            std::string stored, back;
            if (!cryptProtect("secret", stored) || !cryptUnprotect(stored, back) || back != "secret")
                failures += "no round trip; ";
        }
        if (!mapped(QOVModule::directory() + file))
            failures += "module not mapped from the module folder; ";
        std::filesystem::remove_all(dir);
        return failures;
    });
}

TEST(CryptoModuleTest, withoutTheModuleProtectionFailsAndCallersGetAnError)
{
    inFreshProcess([] {
        std::string failures;
        const std::string dir = scratch();
        if (dir.empty())
            return std::string("no scratch folder");
        QOVModule::setDirectory(dir); // holds no module
        setCryptKeyFile(dir + "crypt.key");
        for (int i = 0; i < 2; ++i) { // refused once, never retried, never a crash
            std::string stored = "x", back = "x";
            if (cryptProtect("secret", stored) || !stored.empty())
                failures += "protected without the module; ";
            if (cryptUnprotect("anything", back) || !back.empty())
                failures += "unprotected without the module; ";
        }
        try {
            qov::crypto();
            failures += "no error from the table; ";
        } catch (const QOVError& e) {
            if (e.code() != QOVError::SYS_ERROR)
                failures += "another error code; ";
        }
        if (std::filesystem::exists(dir + "crypt.key"))
            failures += "a key was made; ";
        std::filesystem::remove_all(dir);
        return failures;
    });
}

} // namespace
