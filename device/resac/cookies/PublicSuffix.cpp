#include "device/resac/cookies/PublicSuffix.h"

#include "device/resac/Resource.h"
#include "utils/AppPaths.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

static const qovlog::LoggerPtr s_pLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_NET));

// A line longer than this is read in pieces, each taken as a line of its own.
static const size_t LINE_PIECE = 255;
static const size_t EXPECTED_RULES = 20000;
std::string PublicSuffix::ms_strSystemFile = "/usr/share/publicsuffix/public_suffix_list.dat";

std::string PublicSuffix::defaultFile()
{
    std::string own = qovShareDir() + "public_suffix_list.txt";
    if (!qovShareDir().empty() && access(own.c_str(), R_OK) == 0)
        return own;
    return ms_strSystemFile;
}

bool PublicSuffix::read(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bLoaded = true;
    return readLocked(path);
}

bool PublicSuffix::readLocked(const std::string& path)
{
    m_mRules.clear();
    m_mRules.reserve(EXPECTED_RULES);
    m_bHaveRules = false;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[LINE_PIECE + 1];
    while (fgets(buf, sizeof buf, f)) {
        size_t n = strlen(buf);
        if (n > 0 && buf[n - 1] == '\n')
            buf[--n] = '\0';
        if (n == 0 || (n >= 2 && buf[0] == '/' && buf[1] == '/'))
            continue;
        size_t w = 0;
        while (w<n&& static_cast<unsigned char>(buf[w])> 0x20)
            ++w;
        std::string word(buf, w);
        bool exception = false;
        if (!word.empty() && word[0] == '!') {
            exception = true;
            word.erase(0, 1);
        }
        if (!word.empty() && word.front() == '.')
            word.erase(0, 1);
        if (!word.empty() && word.back() == '.')
            word.pop_back();
        if (word.empty())
            continue;
        std::string key;
        if (word.compare(0, 2, "*.") == 0) {
            std::string rest = word.substr(2);
            if (!URI::canonicalizeHostName(rest, false))
                continue;
            key = "*." + rest;
        } else {
            if (!URI::canonicalizeHostName(word, false))
                continue;
            key = std::move(word);
        }
        m_mRules.emplace(std::move(key), exception); // the first rule for a key wins
    }
    fclose(f);
    m_bHaveRules = true;
    return true;
}

bool PublicSuffix::isRegistrable(std::string domain)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bLoaded) {
            m_bLoaded = true;
            std::string path = defaultFile();
            if (!readLocked(path))
                QOVLOG_WARN(s_pLogger, "Cannot read public suffix list '%s': domain cookies refused", path.c_str());
        }
        if (!m_bHaveRules)
            return false; // without the list any suffix may be public: no domain cookies
    }
    size_t dot = domain.find('.');
    if (dot == std::string::npos)
        return false;
    auto it = m_mRules.find(domain);
    if (it != m_mRules.end())
        return it->second;
    it = m_mRules.find("*" + domain.substr(dot));
    if (it != m_mRules.end())
        return it->second;
    return true;
}
