// PlayOptions: the play-mode command line of the player (one pass, first matching option word
// wins) and the usage text. Pure functions of the arguments; main thread.
#pragma once

#include <cstdio>
#include <string>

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
    std::string initialDir = "/srv/telvora";
    std::string netIface;
    std::string streamingFile;
    std::string livePreviewFile;
    std::string stage;
    bool stageGiven = false;
    std::string configFile;
};

// argv[0] is the program name and is not looked at. Unknown options, and options whose values
// are missing, are ignored without a message; malformed values set usageWanted.
PlayOptions parsePlayOptions(int argc, const char* const* argv);

// The usage text, byte for byte as printed.
std::string usageText();
void printUsage(FILE* out);
