// svg::AsyncAudioPlayer: plays a playlist (an M3U file, a WebDAV collection of audio files or a
// given list) beside the documents, on a thread of its own ("AsyncAudioPlayer"), into the same
// audio context as the documents' media. Entries are scheduled on the wall clock (UTC): each
// starts where the previous one ended, about 2 s of sound is handed over ahead, a cycle runs
// every 250 ms, and a start time in the past starts mid-entry so that players given the same
// time play in step. One lock (the thread object's) guards every field; callers hand requests
// and commands over through fields and a wake-up.
#pragma once

#include "device/svglib/media/M3UPlaylist.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/QOVThread.h"
#include "utils/URI.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ResAc;
class ResourceFactory;

namespace svg {

class AudioContext;

class AsyncAudioPlayer : public QOVThread {
public:
    enum PlayerState : int32_t { INACTIVE = 0, LOADING = 1, PAUSED = 2, PLAYING = 3 };

    // None of the three is owned; `enable` may be null (always audible): while it holds false
    // the entries play silently (on schedule).
    AsyncAudioPlayer(ResourceFactory* factory, AudioContext* audio, const std::atomic<bool>* enable);
    ~AsyncAudioPlayer() override;

    // Playlist requests, taken by the thread on its next pass (relative entries resolve against
    // `base`, the M3U file or the collection).
    void setPlaylist(const URI& base, const std::vector<std::string>& entries, const URI& initiator,
                     int32_t initiatorNo);
    void setPlaylistM3U(const URI& m3u, const URI& initiator, int32_t initiatorNo);
    void setPlaylistCollection(const URI& collection, const URI& initiator, int32_t initiatorNo);
    // A position of the play order: with a pending playlist request it starts there; otherwise
    // the player pauses and moves there.
    void setCurrent(int32_t index);
    // The entries in file order while PAUSED or PLAYING; else empty.
    void getPlaylist(std::vector<std::string>& out);
    // The current position of the play order (-1 unless PAUSED or PLAYING) with the time into
    // the entry and the entry's length (indefinite while unknown).
    int32_t getCurrent(const UTCClockValue& now, ClockValue& position, ClockValue& duration);
    void setRepeat(bool on); // ignored while LOADING
    void setShuffle(bool on);
    bool getRepeat();
    bool getShuffle();

    // Plays from `at` (UTC; 0 or less: now), starting the thread when it does not run.
    void play(const UTCClockValue& at);
    void pause();
    // Asks the thread to end; the state turns INACTIVE once getState finds it ended.
    void stop();
    int32_t getState();
    // Starts the thread (LOADING) unless it runs; a thread that ended is joined first.
    void start();

    // The UTC clock (ns) the schedule reads; tests drive the 2 s and 250 ms rules with their own.
    void setClock(std::function<int64_t()> clock);

protected:
    void run() override;

private:
    enum Request : int32_t { RequestNone = 0, RequestM3U = 1, RequestCollection = 2, RequestList = 3, RequestMove = 4 };
    enum Command : int32_t { CommandNone = 0, CommandPlay = 1, CommandPause = 2 };
    struct Playing; // the thread's entry: accessor and media

    void wake(); // the caller holds m_mutex
    void waitForWake(std::unique_lock<std::mutex>& lock);
    bool running() const { return m_eState == Starting || m_eState == Running; }
    void load(std::unique_lock<std::mutex>& lock, int32_t kind);
    // One cycle's filling of [e, windowEnd); true when the playlist stopped (its end without
    // repeat, every entry failing, a stop request).
    bool fill(int64_t e, int64_t windowEnd, int64_t now);
    bool openEntry(int64_t e, int& failures);
    void makeMedia(int64_t entryStart);
    void dropEntry();
    int64_t clockNow();

    ResourceFactory* const m_pFactory;
    AudioContext* const m_pAudio;
    const std::atomic<bool>* const m_pEnable;

    // Guarded by m_mutex.
    URI m_oBase;
    M3UPlaylist m_oPlaylist;
    int32_t m_iState = INACTIVE;
    int32_t m_iRequest = RequestNone;
    URI m_oRequestedURI;
    std::vector<std::string> m_vExplicit;
    int32_t m_iRequestedIndex = -1;
    int32_t m_iCommand = CommandNone;
    int64_t m_iPlayTime = 0;
    URI m_oInitiator;
    int32_t m_iInitiatorNo = -1;
    int64_t m_iEntryStart = 0;
    ClockValue m_oEntryDuration{ClockValue::Unresolved, ticks(0)};
    int64_t m_iScheduledUntil = 0;
    bool m_bExplicitStart = false;
    bool m_bWake = false;
    // The entry's accessor while the thread gets it and opens its medium: a stop abandons it.
    std::shared_ptr<ResAc> m_pFetching;
    std::function<int64_t()> m_fnClock;

    // The thread's own.
    std::unique_ptr<Playing> m_pPlaying;
    URI m_oLoadInitiator;
    int32_t m_iLoadInitiatorNo = -1;
};

} // namespace svg
