// A document fetched beside the one that shows: what is on screen stays there until its
// replacement is whole, and is replaced only when the replacement's bytes differ.
#include "device/svgrender/internal/ContentProbe.h"

#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/CacheReader.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svgrender/SVGRender.h"

#include <exception>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {
// The whole resource wanted, without waiting for a download in progress.
constexpr ResAc::GetType kWhole = static_cast<ResAc::GetType>(2);
} // namespace

ResourceOptions ContentProbe::documentOptions(const URI& uri)
{
    ResourceOptions options;
    options.freshness = ResourceOptions::FRESHNESS_FIXED;
    options.freshnessTime = SVGRender::cacheMaxAgeNs(uri);
    options.usage = ResourceOptions::USAGE_DOCUMENT;
    return options;
}

std::string ContentProbe::digestOf(ResAc& res)
{
    return svg::MediaPlayer::contentDigest(res);
}

std::optional<std::string> ContentProbe::heldDigest(ResAc& res, ResAc::GetType type)
{
    if (!res.wholeHere()) {
        // A body on its way over a plain network accessor (the cache keeps nothing): read once,
        // here, where the parser would read it, and held for the parser.
        if (!dynamic_cast<ResAcNet*>(&res))
            return std::nullopt;
        auto body = std::make_shared<std::vector<uint8_t>>();
        uint8_t block[65536];
        for (size_t n; (n = res.read(block, sizeof block, true)) > 0;) {
            if (static_cast<int64_t>(body->size() + n) > CacheReader::kMaxDocumentBytes) {
                res.get(type); // past what a document may be: the parser meets it as it comes
                return std::string();
            }
            body->insert(body->end(), block, block + n);
        }
        if (!res.holdBody(std::move(body))) {
            res.get(type);
            return std::string();
        }
    }
    std::string digest = digestOf(res);
    res.get(type);
    return digest;
}

std::string ContentProbe::storedDigest(ResourceFactory* factory, const URI& uri, const ResourceOptions& options,
                                       svg::UTCClockValue resourceTime)
{
    ContentProbe probe(factory, uri, options, resourceTime);
    probe.m_bWaits = true;
    return probe.poll() == Whole ? probe.digest() : std::string();
}

ContentProbe::ContentProbe(ResourceFactory* factory, const URI& uri, const ResourceOptions& options,
                           svg::UTCClockValue resourceTime)
    : m_oURI(uri)
{
    try {
        if (!factory)
            throw std::runtime_error("no resource factory");
        m_pRes = factory->newResAc(uri, URI(), -1, options);
        m_pRes->setLogErrors(false);
        m_pRes->setResourceTime(resourceTime);
    } catch (const std::exception&) {
        m_pRes.reset();
        m_eState = Failed;
    }
}

ContentProbe::State ContentProbe::poll()
{
    if (m_eState != Fetching)
        return m_eState;
    try {
        if (m_pFetch) {
            if (!m_pFetch->done())
                return m_eState;
            const std::exception_ptr failure = m_pFetch->adopt();
            const bool got = m_pFetch->got();
            m_pFetch.reset();
            if (failure)
                std::rethrow_exception(failure);
            if (!got)
                return m_eState;
            m_strDigest = *m_pFetchedDigest;
        } else {
            const bool left = !m_bWaits && m_pRes->leaveFetchToCopy();
            if (!m_pRes->get(kWhole))
                return m_eState;
            if (left) {
                auto digest = std::make_shared<std::string>();
                m_pFetch =
                    resac::BackgroundFetch::of(m_pRes, kWhole, [digest](ResAc& copy) { *digest = digestOf(copy); });
                if (m_pFetch) {
                    m_pFetchedDigest = std::move(digest);
                    return m_eState;
                }
            }
            m_strDigest = digestOf(*m_pRes);
        }
        // Closed, as a document's accessor is once parsed: an open one reports no change.
        m_pRes->close();
        m_eState = Whole;
    } catch (const std::exception&) {
        m_eState = Failed;
        m_pFetch.reset();
        m_pRes.reset();
    }
    return m_eState;
}
