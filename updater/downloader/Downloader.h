// Downloader: fetches paths below one repository URI into local files, following redirects
// (bounded, never from https to http), falling back from HTTPS to HTTP without credentials, and
// replacing the destination only when the whole body arrived. Main thread only.
#pragma once

#include "updater/downloader/URLFetcher.h"

#include <memory>
#include <string>
#include <vector>

namespace updater {

class Downloader {
public:
    Downloader();
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // False on a second open, an unusable URI or an invalid first fetcher.
    bool open(const std::string& uri);
    void setNotifier(URLFetcher::Notifier* notifier);
    bool download(const std::string& path, const std::string& destination, bool noCache);
    void close();

    size_t fetcherCount() const { return m_vFetchers.size(); }
    const URLFetcher* fetcher(size_t i) const { return m_vFetchers.at(i).get(); }

private:
    std::string resolvePath(const std::string& path) const;

    FetchURI m_uri;
    std::string m_strBasePath;
    std::vector<std::unique_ptr<URLFetcher>> m_vFetchers;
    URLFetcher::Notifier* m_pNotifier = nullptr;
};

} // namespace updater
