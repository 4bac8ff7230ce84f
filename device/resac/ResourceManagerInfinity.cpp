// The depth-infinity listing built from depth-1 listings of the path and of every collection found
// below it. The first listing gets a quarter of the weight and the k-th collection
// ((k+1)/(k+4) - k/(k+3)) of it, so the whole never spends more than the weight it was given.
#include "device/resac/ResourceManager.h"

#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"

#include <memory>
#include <set>

namespace {

double collectionWeight(unsigned k, double weight)
{
    double kd = static_cast<double>(k);
    return ((kd + 1) / (kd + 4) - kd / (kd + 3)) * weight;
}

} // namespace

void ResourceManager::propFindInfinity(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result,
                                       ProgressCallback* progress, double weight)
{
    result.clear();
    if (progress)
        progress->updateURI(URI(path));
    doPropFind(path, names, result, Depth1, progress, weight / 4);
    if (result.empty())
        return;
    unsigned k = 0;
    // Members sort after their collection, so entries added by the walk are visited too.
    for (auto it = std::next(result.begin()); it != result.end(); ++it) {
        if (!it->first.isDirectory())
            continue;
        URI::Path sub = it->first;
        if (progress) {
            progress->updateURI(URI(sub));
            if (!progress->addProgress(0.0))
                throw QOVError(QOVError::CANCELED);
        }
        ++k;
        doPropFind(sub, names, result, Depth1, progress, collectionWeight(k, weight));
    }
}

namespace {

// Shared by every handler of one asynchronous listing; its handlers run one at a time.
struct InfinityState {
    LstXMLName names;
    ResourceManager::MapSrcProperties result;
    ProgressCallback* progress = nullptr;
    ResourceManager::PropFindCallback handler;
    double weight = 0;
    unsigned inFlight = 0;
    unsigned launched = 0;
    bool walkFinished = false;
    bool delivered = false;
    std::exception_ptr error;
    // A sub-listing that completes inside the walk that launched it adds entries that walk
    // still reaches; each collection is listed once all the same.
    std::set<URI::Path> listed;
};

} // namespace

void ResourceManager::propFindInfinityAsync(PropFindCallback handler, const URI::Path& path,
                                            const LstXMLName& names, ProgressCallback* progress, double weight)
{
    if (progress)
        progress->updateURI(URI(path));
    auto state = std::make_shared<InfinityState>();
    state->names = names;
    state->progress = progress;
    state->handler = std::move(handler);
    state->weight = weight;

    auto finishIfDone = [](const std::shared_ptr<InfinityState>& s) {
        if (s->walkFinished && s->inFlight == 0 && !s->delivered) {
            s->delivered = true;
            s->handler(std::move(s->result), s->error);
        }
    };

    // The walk over [from, to] of the accumulated map; `to` is inclusive, end() for all.
    // A std::function so that the sub-listing handler can walk what it merged.
    auto walk = std::make_shared<std::function<void(MapSrcProperties::iterator, MapSrcProperties::iterator)>>();
    std::weak_ptr<std::function<void(MapSrcProperties::iterator, MapSrcProperties::iterator)>> weakWalk = walk;
    *walk = [this, state, weakWalk, finishIfDone](MapSrcProperties::iterator from, MapSrcProperties::iterator last) {
        auto self = weakWalk.lock();
        bool toEnd = last == state->result.end();
        for (auto it = from; it != state->result.end() && !state->error; ++it) {
            bool isLast = !toEnd && it == last;
            if (it->first.isDirectory() && state->listed.insert(it->first).second) {
                ++state->launched;
                double w = collectionWeight(state->launched, state->weight);
                URI::Path sub = it->first;
                if (state->progress) {
                    state->progress->updateURI(URI(sub));
                    if (!state->progress->addProgress(0.0)) {
                        state->error = std::make_exception_ptr(QOVError(QOVError::CANCELED));
                        break;
                    }
                }
                ++state->inFlight;
                doPropFindAsync(
                    [state, self, finishIfDone](MapSrcProperties&& sub, std::exception_ptr error) {
                        --state->inFlight;
                        if (!state->error) {
                            if (error) {
                                state->error = error;
                            } else if (sub.empty()) {
                                state->error = std::make_exception_ptr(
                                    QOVError(QOVError::SYS_NOT_SUPPORTED, "No properties retuned"));
                            } else {
                                auto first = state->result.end();
                                auto lastInserted = state->result.end();
                                for (auto s = std::next(sub.begin()); s != sub.end(); ++s) {
                                    auto [pos, inserted] = state->result.emplace(s->first, std::move(s->second));
                                    if (!inserted)
                                        continue;
                                    if (first == state->result.end() || pos->first < first->first)
                                        first = pos;
                                    if (lastInserted == state->result.end() || lastInserted->first < pos->first)
                                        lastInserted = pos;
                                }
                                if (first != state->result.end() && self)
                                    (*self)(first, lastInserted);
                            }
                        }
                        finishIfDone(state);
                    },
                    sub, state->names, Depth1, state->progress, w);
            }
            if (isLast)
                break;
        }
    };

    doPropFindAsync(
        [state, walk, finishIfDone](MapSrcProperties&& first, std::exception_ptr error) {
            if (error || first.empty()) {
                state->delivered = true;
                state->handler(MapSrcProperties(), error);
                return;
            }
            state->result = std::move(first);
            (*walk)(std::next(state->result.begin()), state->result.end());
            state->walkFinished = true;
            finishIfDone(state);
        },
        path, names, Depth1, progress, weight / 4);
}
