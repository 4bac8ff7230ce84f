#include "device/resac/logs/internal/JSONLogFile.h"

#include "device/resac/ResourceFactory.h"
#include "utils/JSON.h"
#include "utils/StringUtils.h"

#include <cerrno>

namespace resac {

void JSONLogFile::enable(bool on, const char* path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bEnabled = on;
    if (m_pFile) {
        fputs("\n\t]\n}", m_pFile);
        fclose(m_pFile);
        m_pFile = nullptr;
        m_bFirst = false;
    }
    if (!on || !path)
        return;
    m_pFile = fopen(path, "w");
    if (!m_pFile) {
        int err = errno;
        QOVLOG_ERROR(ResourceFactory::ms_pNetLogger, "Could not open %s log file '%s': %s", m_pKind, path,
                     stringerror(err).c_str());
        return;
    }
    fprintf(m_pFile, "{\n\t\"%s\": [\n", m_pKey);
    m_bFirst = true;
}

bool JSONLogFile::isEnabled() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bEnabled;
}

void JSONLogFile::append(const JSON& entry)
{
    std::lock_guard<std::mutex> lock(m_lock);
    appendLocked(entry);
}

void JSONLogFile::appendLocked(const JSON& entry)
{
    if (!m_pFile)
        return;
    std::string text = m_bFirst ? "\t\t" : ",\n\t\t";
    entry.stringify(text, 2);
    fwrite(text.data(), 1, text.size(), m_pFile);
    m_bFirst = false;
}

} // namespace resac
