#include "updater/install/Gpgv.h"

#include "updater/ChildProcess.h"
#include "updater/Logger.h"
#include "updater/SystemPaths.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace updater {

bool loadTrustedKeys(KeyList& keys)
{
    RpmDB db;
    if (!db.open(false)) {
        logMessage(ERROR, "failed opening rpm DB");
        return false;
    }
    const auto& trusted = db.trustedKeys();
    keys.insert(keys.end(), trusted.keys.begin(), trusted.keys.end());
    return true;
}

bool writeKeyringFile(const KeyList& keys, std::string& path)
{
    std::vector<char> name(SystemPaths::ms_strKeyringTemplate.begin(), SystemPaths::ms_strKeyringTemplate.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    for (const auto& key : keys) {
        size_t done = 0;
        while (done < key.size()) {
            ssize_t n = write(fd, key.data() + done, key.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int err = errno;
                unlink(name.data());
                close(fd);
                errno = err;
                return false;
            }
            done += static_cast<size_t>(n);
        }
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(name.data());
        errno = err;
        return false;
    }
    path = name.data();
    return true;
}

bool verifyWithGpgv(const KeyList& keys, const std::string& file, const std::string& signature)
{
    logMessage(DEBUG, "verifying %s against signature %s", file.c_str(), signature.c_str());
    if (keys.empty()) {
        logMessage(WARNING, "no trusted keys to verify file");
        return false;
    }
    std::string keyring;
    if (!writeKeyringFile(keys, keyring)) {
        std::string err = errnoText();
        logMessage(ERROR, "failed creating temporary keyring file: %s", err.c_str());
        return false;
    }
    ChildProcess gpgv("gpgv");
    gpgv.addArg("--quiet");
    gpgv.addArg("--keyring");
    gpgv.addArg(keyring);
    gpgv.addArg("--ignore-time-conflict");
    gpgv.addArg(signature);
    gpgv.addArg(file);
    bool result = false;
    if (gpgv.startBackground() && gpgv.wait()) {
        if (gpgv.exited()) {
            logMessage(DEBUG, "gpgv exited with code %i", gpgv.exitCode());
            result = gpgv.exitCode() == 0;
        } else if (gpgv.signalled()) {
            logMessage(ERROR, "signature verifier was killed by signal %i", gpgv.exitCode());
        } else {
            logMessage(ERROR, "signature verifier failed for unknown reason");
        }
    }
    unlink(keyring.c_str());
    return result;
}

} // namespace updater
