// svg::SQLite3WebStore: the local web-storage area of one origin in its own SQLite file under the
// initial directory's "webstorage" folder (WAL, synchronous NORMAL, capped at the quota's pages).
// A store whose file did not open stays usable and refuses every change. Any thread; every
// operation takes the store's lock. Keys and values only ever reach SQLite as bound parameters.
#pragma once

#include "device/svglib/dom/WebStore.h"
#include "utils/SQLite3DB.h"

namespace svg {

class SQLite3WebStore : public WebStore, public SQLite3DB {
public:
    // The schema revision the file is migrated to.
    static constexpr int kUserVersion = 310;

    // quota: bytes the file may grow to (0: no cap).
    SQLite3WebStore(const URI::Origin& origin, WebStorageArea area, uint32_t quota);
    ~SQLite3WebStore() override;

    int length() override;
    bool key(int index, std::string& key) override;
    bool get(const std::string& key, std::string& value, std::chrono::microseconds& timestamp) override;
    bool set(const std::string& key, const std::string& value, std::chrono::microseconds timestamp) override;
    bool remove(const std::string& key) override;
    bool clear() override;
    void enumerate(EnumerateCallback& cb) override;
    bool list(std::vector<std::string>& keys) override;

    // The file name of an origin's database: "local.db" for the player's own scheme, else the
    // scheme, "_", the host (with "/", "%", NUL and bytes outside printable ASCII written as %XX,
    // so that no host leaves the folder) and, for http and https, "_" and the port; then ".db".
    static std::string fileName(const URI::Origin& origin);
    // The folder: the initial directory followed by "webstorage".
    static std::string directory();
    const std::string& path() const { return m_strPath; }

private:
    std::string m_strPath;
    sqlite3_stmt* m_pLength = nullptr;
    sqlite3_stmt* m_pKey = nullptr;
    sqlite3_stmt* m_pGet = nullptr;
    sqlite3_stmt* m_pSet = nullptr;
    sqlite3_stmt* m_pRemove = nullptr;
    sqlite3_stmt* m_pClear = nullptr;
    sqlite3_stmt* m_pEnumerate = nullptr;
    sqlite3_stmt* m_pList = nullptr;
};

} // namespace svg
