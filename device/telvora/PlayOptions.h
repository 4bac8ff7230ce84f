// PlayOptions: the play-mode command line of the player (one pass, first matching option word
// wins) and the usage text. Pure functions of the arguments; main thread.
#pragma once

#include "utils/URI.h"

#include <cstdio>
#include <string>
#include <vector>

struct PlayOptions {
    bool daemon = false;
    bool noSwitch = false;
    bool memoryTrace = false;
    bool safeMode = false;
    std::string durationText;
    int minStepFactor = -1; // -1: keep the configuration's value
    int frameBuffers = 5;
    int width = -1, height = -1; // -1: keep the configuration's values
    int displayType = 0;         // 0 from the display configuration, 1 fb, 2 file, 3 headless, 8 EGL
    bool noUpdate = false;
    bool hotPlug = true; // -no-hotplug clears it
    bool fast = false;
    bool raiseSignals = false;
    std::string contentSource;
    bool versionWanted = false;
    bool usageWanted = false;
    // An option whose value is malformed: the usage text is printed and the player ends with
    // status 1, naming each of these on standard error.
    struct Malformed {
        std::string option;
        std::string value; // the value words as given, separated by one blank
        std::string why;   // the bound the value is beyond, or empty
    };
    // The longest frame side the outputs can draw (the renderer's frame buffers, Cairo's bound).
    static constexpr int kMaxSizeSide = 32767;
    std::vector<Malformed> malformed;
    // Arguments beginning with '-' that were ignored, in order: no such option, or an option
    // whose values are missing at the end of the command line.
    struct Ignored {
        std::string word;
        bool valueMissing = false;
    };
    std::vector<Ignored> ignored;
    std::string initialDir = "/srv/telvora";
    std::string netIface;
    std::string streamingFile;
    std::string livePreviewFile;
    std::string stage;
    bool stageGiven = false;
    std::string configFile;
};

// argv[0] is the program name and is not looked at. Unknown options, and options whose values
// are missing, are ignored (listed in `ignored`); malformed values set usageWanted and are listed
// in `malformed`.
PlayOptions parsePlayOptions(int argc, const char* const* argv);

// The usage text, byte for byte as printed.
std::string usageText();
void printUsage(FILE* out);

// For standard error: one line per malformed option, naming it and its value, each ending with
// a new-line.
std::string malformedText(const PlayOptions& options);
// For standard error when the usage text ends the start: one line per ignored argument (the
// warning below, after "telvora: "), each ending with a new-line.
std::string ignoredLinesText(const PlayOptions& options);
// The warning that names an ignored argument (no new-line).
std::string ignoredText(const PlayOptions::Ignored& ignored);

// A name given on the command line as its user means it: a relative local name (no scheme, or
// "file" without host) counts from the working directory, so "../x.smil" names the file above
// it and its ".." steps resolve as the shell's would; the result keeps the name's form. Absolute
// names, other URIs, and any name when the directory cannot be read, stay as they are.
// References inside documents keep their own rules.
URI fromWorkingDirectory(const URI& given);
