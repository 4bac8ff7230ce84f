// The offline preview mode: renders one frame of each document named on the command line into
// a PNG file, in software and without a display. Main thread; one run at a time per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The preview's initial directory, "/srv/telvora" (the player's); tests point it elsewhere.
extern std::string g_strPreviewInitialDir;

// The status of a run in which some document gave no picture (it could not be opened, parsed or
// written): a thumbnail maker tells it from success without reading the log.
inline constexpr int kPreviewStatusNoPicture = 2;

// The largest width and height the preview draws: the raster surface's bound (Cairo's image
// surfaces stop at 32767 pixels a side). A larger -s is refused as a size of 0 is.
inline constexpr int kPreviewMaxSide = 32767;

// The preview brings a document to its snapshot time in the player's frame steps (20 ms, a frame
// at 50 Hz), so that what a frame-by-frame play raises on the way (repeat events and what they
// begin, script timers) happens too; at most kPreviewMaxSteps of them (a minute of frames),
// longer ones beyond that.
inline constexpr int64_t kPreviewStepNs = 20000000;
inline constexpr int64_t kPreviewMaxSteps = 3000;
// The steps just before the snapshot time that are painted as well (into a picture thrown away):
// what a medium learns by being painted reaches the timing one step later and the medium's time
// the step after (a looping GIF's length, learnt at its end, begins its next pass), so two.
inline constexpr int64_t kPreviewPaintedSteps = 2;

// The arguments after the mode word. 0 when every document gave its picture, 1 when the run could
// not be set up or an option was refused (the documents are still drawn with the settings before
// it), else kPreviewStatusNoPicture when some document gave none; failures of one document are
// logged (errors also on standard error) and the run goes on with the next.
int preview_main(int argc, char** argv);

// Fits a document whose suggested viewport is w × h into width × height (both changed in
// place): the aspect ratio is kept, one side stays, the other is rounded half away from zero
// and never grows. Nothing changes unless w and h are above 0. Single-precision arithmetic.
void fitPreviewSize(int& width, int& height, float w, float h);

// Writes height rows of width pixels (blue, green, red, one ignored byte each; rows stride bytes
// apart) as PNG. An outputHeight above height letterboxes the picture into RGBA with transparent
// rows above and below (the odd row at the bottom); otherwise the PNG is RGB. False on failure,
// with a line appended to error.
bool writePreviewPNG(FILE* file, const uint8_t* pixels, int stride, int width, int height, int outputHeight,
                     std::string& error);
