#include "updater/downloader/Downloader.h"

#include "updater/Limits.h"
#include "updater/Logger.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ne_request.h>
#include <unistd.h>

namespace updater {

Downloader::Downloader() = default;
Downloader::~Downloader()
{
    close();
}

void Downloader::close()
{
    m_vFetchers.clear();
    m_uri = FetchURI();
    m_strBasePath.clear();
}

bool Downloader::open(const std::string& uri)
{
    if (!m_vFetchers.empty())
        return false;
    FetchURI parsed;
    if (!FetchURI::parse(uri, parsed)) {
        logMessage(ERROR, "failed parsing repository URI '%s'", uri.c_str());
        return false;
    }
    bool isFile = parsed.scheme == "file";
    if ((parsed.host.empty() && !isFile) || parsed.path.empty() || parsed.scheme.empty()) {
        logMessage(ERROR, "repository URI '%s' missing host, path or scheme", uri.c_str());
        return false;
    }
    logMessage(DEBUG, "opening repo downloader with URI scheme, host, port, path = '%s' '%s' %u '%s'",
               parsed.scheme.c_str(), parsed.host.c_str(), parsed.port, parsed.path.c_str());
    auto first = std::make_unique<URLFetcher>(parsed, true);
    if (!first->valid()) {
        logMessage(ERROR, "cannot create fetcher for '%s'", uri.c_str());
        return false;
    }
    if (m_pNotifier)
        first->setNotifier(m_pNotifier);
    m_vFetchers.push_back(std::move(first));
    m_uri = parsed;
    m_strBasePath = parsed.path;
    if (m_strBasePath.back() != '/')
        m_strBasePath += '/';
    logMessage(DEBUG, "opened repo downloader with base URI '%s'", uri.c_str());
    return true;
}

void Downloader::setNotifier(URLFetcher::Notifier* notifier)
{
    m_pNotifier = notifier;
    for (auto& f : m_vFetchers)
        f->setNotifier(notifier);
}

std::string Downloader::resolvePath(const std::string& path) const
{
    std::string r = m_strBasePath + path;
    logMessage(DEBUG, "resolved URI path '%s' on '%s' to '%s'", path.c_str(), m_strBasePath.c_str(), r.c_str());
    return r;
}

bool Downloader::download(const std::string& path, const std::string& destination, bool noCache)
{
    if (m_vFetchers.empty())
        return false;
    std::string tmp = destination + ".tmp";
    logMessage(DEBUG, "downloading path '%s' to '%s'", path.c_str(), tmp.c_str());
    std::string requestPath = resolvePath(path);
    // Private to root and never through a planted link: the file is verified and then handed to rpm.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed creating file '%s' (%s)", tmp.c_str(), err.c_str());
        return false;
    }
    URLFetcher* current = m_vFetchers.front().get();
    int redirects = 0;
    for (;;) {
        if (current->get(requestPath, fd, noCache, path)) {
            if (current != m_vFetchers.front().get())
                current->closeConnection();
            if (::close(fd) != 0) {
                std::string err = errnoText();
                logMessage(ERROR, "failed closing file '%s' (%s)", tmp.c_str(), err.c_str());
                unlink(tmp.c_str());
                return false;
            }
            if (rename(tmp.c_str(), destination.c_str()) != 0) {
                std::string err = errnoText();
                logMessage(ERROR, "failed renaming '%s' to '%s' (%s)", tmp.c_str(), destination.c_str(), err.c_str());
                unlink(tmp.c_str());
                return false;
            }
            logMessage(DEBUG, "successfully downloaded path '%s' to '%s'", path.c_str(), destination.c_str());
            return true;
        }
        int result = current->lastResult();
        if (result == NE_REDIRECT) {
            if (++redirects > kMaxRedirects) {
                logMessage(ERROR, "maximum number of redirects (%i) exceeded", kMaxRedirects);
                break;
            }
            FetchURI target;
            if (!current->redirectLocation(target)) {
                logMessage(ERROR, "got redirect with unparseable location");
                break;
            }
            logMessage(DEBUG, "'%s' redirected to '%s://%s:%u%s", path.c_str(), target.scheme.c_str(),
                       target.host.c_str(), target.effectivePort(), target.path.c_str());
            // A downgrade would expose the request, and whatever answers it, to the network.
            if (current->scheme() == "https" && target.scheme != "https") {
                logMessage(ERROR, "refusing redirect of '%s' from https to %s", path.c_str(), target.scheme.c_str());
                break;
            }
            URLFetcher* next = nullptr;
            for (auto& f : m_vFetchers) {
                if (f->matches(target)) {
                    next = f.get();
                    break;
                }
            }
            if (!next) {
                auto made = std::make_unique<URLFetcher>(target, false);
                if (!made->valid() || target.scheme == "file") {
                    logMessage(ERROR, "cannot create fetcher for redirection to '%s'", target.toString().c_str());
                    break;
                }
                if (m_pNotifier)
                    made->setNotifier(m_pNotifier);
                next = made.get();
                m_vFetchers.push_back(std::move(made));
            }
            if (next != current)
                current->closeConnection();
            current = next;
            requestPath = target.path.empty() ? "/" : target.path;
            if (!target.query.empty())
                requestPath += "?" + target.query;
            continue;
        }
        bool network = result == NE_ERROR || result == NE_CONNECT || result == NE_TIMEOUT;
        if (network && current == m_vFetchers.front().get() && current->scheme() == "https" &&
            current->lastStatus() == 0) {
            logMessage(WARNING, "HTTPS download failed, attempting HTTP fallback");
            FetchURI plain = m_uri;
            plain.scheme = "http";
            // The plain fetcher is never the repository origin: no device credentials go to it.
            auto made = std::make_unique<URLFetcher>(plain, false);
            if (!made->valid()) {
                logMessage(ERROR, "failed creating HTTP fallback fetcher");
                break;
            }
            if (m_pNotifier)
                made->setNotifier(m_pNotifier);
            current = made.get();
            m_vFetchers.front() = std::move(made);
            m_uri = plain;
            logMessage(INFO, "switched to HTTP fallback for %s", m_uri.host.c_str());
            requestPath = resolvePath(path);
            continue;
        }
        break;
    }
    ::close(fd);
    unlink(tmp.c_str());
    return false;
}

} // namespace updater
