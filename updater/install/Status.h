// The status file (the phase a run is in) and the update-state file (how far the machine is
// updated): their words, readers, atomic writers, the start-up refusal and the full-update rule.
#pragma once

#include <cstdio>
#include <string>

namespace updater {

enum UpdaterStatus {
    STATUS_READY = 0,
    STATUS_DELAYING = 1,
    STATUS_ANALYZING = 2,
    STATUS_DOWNLOADING = 3,
    STATUS_TESTING = 4,
    STATUS_UPDATING = 5,
    STATUS_PKGSDONE = 6,
    STATUS_CORRUPTED = 7,
    STATUS_REBOOTING = 8,
};

enum UpdateState {
    STATE_NONE = -1,
    STATE_AVAILABLE = 0,
    STATE_PENDING = 1,
    STATE_COMPLETE = 2,
    STATE_CORRUPTED = 3,
};

const char* statusWord(int status);      // nullptr above 8
const char* updateStateWord(int state);  // nullptr for NONE and unknown values

// A missing file is READY.
bool readStatus(UpdaterStatus& status);
// The first word of an open status stream; false (logged) when none or unknown.
bool readStatusFrom(FILE* in, UpdaterStatus& status);
bool saveStatus(int status, bool syncDir);
bool syncStatusDir();
// -1: go on; otherwise the exit status the caller ends with.
int checkStatus(UpdaterStatus status);

UpdateState readUpdateState();
UpdateState readUpdateStateFrom(FILE* in);
void saveUpdateState(UpdateState state);
// The value readUpdateState or saveUpdateState last saw; NONE at start.
UpdateState rememberedUpdateState();
// For tests: forget the remembered value.
void resetUpdateStateMemory();

// The update state a full update leaves, from the state read then (g).
UpdateState fullUpdateState(UpdateState g, size_t found, size_t applied, bool lastPassOk, bool updaterOnly);

} // namespace updater
