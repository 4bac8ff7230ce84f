/*
 * Keeps two one-word files, one for the phase of a run and one for how far the machine is updated,
 * and maps words to enum values through tables indexed by the value. Readers look up the first
 * word of a file, while both savers go through one helper that renames a finished temporary file
 * over the target. Saving a corrupted status also saves a corrupted update state. The last update
 * state read or saved stays in a process-wide variable, so a save can skip an unchanged value only
 * after readUpdateState or an earlier save has filled it.
 */
#include "updater/install/Status.h"

#include "updater/Logger.h"
#include "updater/SystemPaths.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// Indexed by UpdaterStatus, so the order must follow the enum: entry 5 is UPDATING because
// STATUS_UPDATING is 5. A new status also needs the bound 8 raised in statusWord and
// readStatusFrom.
const char* const kStatusWords[] = {"READY",    "DELAYING",  "ANALYZING", "DOWNLOADING", "TESTING",
                                    "UPDATING", "PKGSDONE", "CORRUPTED", "REBOOTING"};
const char* const kStateWords[] = {"AVAILABLE", "PENDING", "COMPLETE", "CORRUPTED"};

// Changes only after a successful write or a read, so a failed save is tried again on the next
// call with the same state.
UpdateState g_remembered = STATE_NONE;

// Writes word and a newline to path through a synced temporary file renamed over it, so that a
// reader or a power loss sees the old word or the new one, never an empty file.
bool replaceFileAtomically(const std::string& path, const char* word, const char* what)
{
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string tmpl = path + ".XXXXXX";
    // The suffix adds 7 characters, so a path of 4088 still passes (4095) and one of 4089 is
    // refused.
    if (tmpl.size() > 4095) {
        logMessage(DEBUG, "failed creating %s temporary file: %s", what, strerror(ENAMETOOLONG));
        return false;
    }
    // mkstemp overwrites the X characters in place and needs a writable, terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        std::string err = errnoText();
        logMessage(DEBUG, "failed creating %s temporary file: %s", what, err.c_str());
        return false;
    }
    std::string line = std::string(word) + "\n";
    bool ok = true;
    ssize_t n = write(fd, line.data(), line.size());
    if (n < 0) {
        std::string err = errnoText();
        logMessage(DEBUG, "failed writing %s to temp file: %s", what, err.c_str());
        ok = false;
    } else if (static_cast<size_t>(n) != line.size()) {
        logMessage(DEBUG, "incomplete write to %s temp file", what);
        ok = false;
    }
    // mkstemp creates the file readable by its owner only; 0644 lets other users read the word.
    if (ok && fchmod(fd, 0644) != 0) {
        std::string err = errnoText();
        logMessage(DEBUG, "failed setting perms on %s temporary file: %s", what, err.c_str());
        ok = false;
    }
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // an empty file.
    if (ok && fsync(fd) != 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed to sync %s file: %s", what, err.c_str());
        ok = false;
    }
    // The descriptor is closed on every path, but a close error is reported only if no earlier
    // step failed.
    if (close(fd) != 0 && ok) {
        std::string err = errnoText();
        logMessage(DEBUG, "failed on closing %s temporary file: %s", what, err.c_str());
        ok = false;
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        std::string err = errnoText();
        logMessage(DEBUG, "failed saving %s: %s", what, err.c_str());
        ok = false;
    }
    if (!ok)
        unlink(name.data());
    return ok;
}

} // namespace

const char* statusWord(int status)
{
    return status >= 0 && status <= 8 ? kStatusWords[status] : nullptr;
}

const char* updateStateWord(int state)
{
    return state >= 0 && state <= 3 ? kStateWords[state] : nullptr;
}

bool readStatusFrom(FILE* in, UpdaterStatus& status)
{
    // Room for the 31 characters fscanf may store plus the terminator; a longer word is cut and
    // then matches no entry.
    char word[32];
    if (fscanf(in, "%31s", word) != 1) {
        logMessage(DEBUG, "failed reading from status file");
        return false;
    }
    for (int i = 0; i <= 8; ++i) {
        if (strcmp(word, kStatusWords[i]) == 0) {
            status = static_cast<UpdaterStatus>(i);
            return true;
        }
    }
    logMessage(ERROR, "unknown status '%s'", word);
    return false;
}

bool readStatus(UpdaterStatus& status)
{
    FILE* in = fopen(SystemPaths::ms_strStatusFile.c_str(), "re");
    if (!in) {
        if (errno == ENOENT) {
            status = STATUS_READY;
            return true;
        }
        std::string err = errnoText();
        logMessage(DEBUG, "cannot read from status file: %s", err.c_str());
        return false;
    }
    bool ok = readStatusFrom(in, status);
    fclose(in);
    return ok;
}

bool syncStatusDir()
{
    const std::string& path = SystemPaths::ms_strStatusFile;
    if (path.size() >= 4096)
        return false;
    size_t slash = path.rfind('/');
    // "/a/b/status" gives "/a/b", "/status" gives "/", and a bare "status" gives the current
    // directory.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fdatasync(fd) == 0;
    close(fd);
    if (ok)
        logMessage(TRACE, "synced status dir");
    return ok;
}

bool saveStatus(int status, bool syncDir)
{
    const char* word = statusWord(status);
    if (!word) {
        logMessage(ERROR, "invalid status value %i", status);
        return false;
    }
    bool ok = replaceFileAtomically(SystemPaths::ms_strStatusFile, word, "status");
    // The rename itself is durable only once the directory is synced. If that fails the new word
    // is already in place, yet the result is false.
    if (ok && syncDir && !syncStatusDir()) {
        std::string err = errnoText();
        logMessage(ERROR, "failed to sync status dir: %s", err.c_str());
        ok = false;
    }
    // Runs even when the status write failed, so the corruption is still recorded in the second
    // file if that one can be written.
    if (status == STATUS_CORRUPTED)
        saveUpdateState(STATE_CORRUPTED);
    return ok;
}

int checkStatus(UpdaterStatus status)
{
    switch (status) {
    case STATUS_CORRUPTED:
        logMessage(FATAL, "system is corrupted cannot update");
        return 2;
    case STATUS_UPDATING:
        logMessage(FATAL, "a previous update was interrupted; SYSTEM MAY BE CORRUPTED! Aborting");
        // Turns the interrupted run into a lasting refusal: the next start reads CORRUPTED and
        // ends in the case above.
        if (!saveStatus(STATUS_CORRUPTED, false))
            logMessage(WARNING, "failed updating status file");
        return 2;
    case STATUS_REBOOTING:
        logMessage(INFO, "machine is rebooting after update, cannot start");
        return 1;
    default:
        return -1;
    }
}

UpdateState readUpdateStateFrom(FILE* in)
{
    char word[32];
    if (fscanf(in, "%31s", word) != 1) {
        logMessage(DEBUG, "failed reading from update state file");
        return STATE_NONE;
    }
    for (int i = 0; i <= 3; ++i)
        if (strcmp(word, kStateWords[i]) == 0)
            return static_cast<UpdateState>(i);
    logMessage(WARNING, "unknown update state '%s'", word);
    return STATE_NONE;
}

UpdateState readUpdateState()
{
    g_remembered = STATE_NONE;
    FILE* in = fopen(SystemPaths::ms_strUpdateStateFile.c_str(), "re");
    if (!in) {
        if (errno != ENOENT) {
            std::string err = errnoText();
            logMessage(DEBUG, "cannot read from update state file: %s", err.c_str());
        }
        return g_remembered;
    }
    g_remembered = readUpdateStateFrom(in);
    fclose(in);
    return g_remembered;
}

void saveUpdateState(UpdateState state)
{
    const char* word = updateStateWord(state);
    if (!word) {
        logMessage(WARNING, "ignoring request to save NONE as update state");
        return;
    }
    if (state == g_remembered)
        return;
    // Written like the status file: written in place, a power loss could leave it empty.
    if (!replaceFileAtomically(SystemPaths::ms_strUpdateStateFile, word, "update state")) {
        std::string err = errnoText();
        logMessage(WARNING, "failed writing to update state file: %s", err.c_str());
        return;
    }
    g_remembered = state;
}

UpdateState rememberedUpdateState()
{
    return g_remembered;
}

void resetUpdateStateMemory()
{
    g_remembered = STATE_NONE;
}

// With found 5 and applied 3 the result is PENDING; with 5 and 5 and a good last pass it is
// COMPLETE. CORRUPTED is never left through this function.
UpdateState fullUpdateState(UpdateState g, size_t found, size_t applied, bool lastPassOk, bool updaterOnly)
{
    if (g == STATE_CORRUPTED)
        return g;
    if (applied == 0) {
        if (found == 0 && lastPassOk)
            return STATE_COMPLETE;
    } else {
        if (updaterOnly || applied < found)
            return STATE_PENDING;
        if (lastPassOk)
            return STATE_COMPLETE;
    }
    // Reached when nothing was applied or the last pass failed. With found 4 and applied 0,
    // COMPLETE becomes AVAILABLE, but PENDING stays, since an earlier partial update still counts.
    if (g != STATE_PENDING && found > 0)
        return STATE_AVAILABLE;
    return g;
}

} // namespace updater
