// ContentProbe: a document fetched beside the one that shows, without ever waiting, and the digest
// of its bytes. One thread uses a probe at a time (the player thread); it holds its own accessor.
#pragma once

#include "device/resac/BackgroundFetch.h"
#include "device/resac/ResAc.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"

#include <memory>
#include <optional>
#include <string>

class ResourceFactory;

class ContentProbe {
public:
    enum State { Fetching, Whole, Failed };

    // The options a document to play is opened with (its cache age by its host).
    static ResourceOptions documentOptions(const URI& uri);
    // The digest of everything `res` holds from its start, read with waiting (the caller has
    // made sure it is whole). Throws what the accessor throws.
    static std::string digestOf(ResAc& res);
    // The digest of the body `res` serves once its get of `type` answered, read off `res` itself
    // and `res` put back at its start by that get again, which asks nothing: where it holds the
    // body whole (ResAc::wholeHere), or, on a plain network accessor, once its body was read
    // into memory and held there (ResAc::holdBody; at most CacheReader::kMaxDocumentBytes: past
    // it, fetched again and empty). Nothing read, and no value, for other accessors. Throws
    // what the accessor throws.
    static std::optional<std::string> heldDigest(ResAc& res, ResAc::GetType type);
    // The digest of `uri` as it is stored now; empty when it is not whole or cannot be read. A
    // network accessor's fetch is waited for here (the document's open waits for it as well).
    static std::string storedDigest(ResourceFactory* factory, const URI& uri, const ResourceOptions& options,
                                    svg::UTCClockValue resourceTime);

    // Asks for `uri` at once; a failure to even make the accessor leaves the probe Failed.
    ContentProbe(ResourceFactory* factory, const URI& uri, const ResourceOptions& options,
                 svg::UTCClockValue resourceTime);

    // Never blocks: Fetching while the download runs (a plain network accessor's on a
    // background thread: resac::BackgroundFetch), Whole once every byte is stored or read (the
    // digest is then known), Failed when the fetch failed.
    State poll();
    const std::string& digest() const { return m_strDigest; }
    const URI& uri() const { return m_oURI; }
    // The accessor, closed, having seen the version it read; null unless Whole.
    ResAcPtr accessor() const { return m_eState == Whole ? m_pRes : ResAcPtr(); }

private:
    URI m_oURI;
    ResAcPtr m_pRes;
    State m_eState = Fetching;
    std::string m_strDigest;
    bool m_bWaits = false;                            // storedDigest: the fetch on the asking thread
    std::unique_ptr<resac::BackgroundFetch> m_pFetch; // the network fetch under way, or none
    std::shared_ptr<std::string> m_pFetchedDigest;    // what m_pFetch's read found
};
