// The media attributes, traits and format test of media elements from arbitrary bytes: the first
// byte chooses the attribute (or trait, or the format test), the rest is its value; odd choices
// go to an `audio` element, even ones to an `image`, and an audio element also makes the audio
// request of its settings. No crash, no
// undefined behaviour; every media attribute is consumed, refused values fall back to their
// defaults (a PID or program is never below -1, a frame rate is N/D with both or neither 0), and
// a trait the setter accepted reads back without failing.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MultiMedia.h"
#include "utils/XMLNamespaces.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const Quark* const kAttributes[] = {
    &svg::QOV::CACHEMAXAGE, &svg::QOV::BUFFERING,     &svg::QOV::AUDIODELAY,  &svg::QOV::ACCOUNTING,
    &svg::QOV::ACCOUNTING_TAG, &svg::QOV::TRANSPORT,  &svg::QOV::MAXDEMUXINGBUFFERSIZE,
    &svg::QOV::SILENT,      &svg::QOV::OVERRIDEFPS,   &svg::QOV::PROGRAM,     &svg::QOV::AUDIOPID,
    &svg::QOV::VIDEOPID,    &svg::QOV::SUBTITLESPID,  &svg::QOV::AUDIO,       &svg::QOV::SYNCVAR,
    &svg::QOV::MASK_HREF,   &svg::QOV::PACKETIZATION, &svg::QOV::STREAMING,   &svg::QOV::SUBTITLES,
    &svg::QOV::SUBTITLESFORMAT, &svg::QOV::CUSTOMHEADERS, &svg::QOV::RANGEREQUESTS,
};
constexpr size_t kAttributeCount = sizeof kAttributes / sizeof kAttributes[0];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    svg::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned choice = data[0];
    if (choice >= 250) {
        (void)svg::MediaPlayer::checkFormat(text);
        (void)svg::MediaPlayer::accountingText(URI::fromString(text));
        return 0;
    }
    svg::XMLDocument doc;
    svg::Image picture(nullptr, XMLAttributeMap(), &doc);
    svg::Audio sound(nullptr, XMLAttributeMap(), &doc);
    svg::MultiMedia& image = (choice & 1) ? static_cast<svg::MultiMedia&>(sound) : picture;
    if (choice < 200) {
        const Quark& name = *kAttributes[choice % kAttributeCount];
        if (!image.parseAttribute(XMLName(name, XMLNamespaces::MORVANEL), text.c_str()))
            std::abort(); // every media attribute is consumed
        for (int32_t v : {image.program, image.videoPID, image.audioPID, image.subtitlesPID})
            if (v < -1)
                std::abort();
        if ((image.overrideFPS[0] == 0) != (image.overrideFPS[1] == 0))
            std::abort();
        if (&image == &sound) {
            const svg::AudioMediaRequest r = sound.mediaSettings().audioRequest(nullptr, nullptr, ContentType(), false);
            if (r.intSettings[0] != sound.program || r.intSettings[1] != sound.audioPID ||
                r.stringSettings[1] != sound.syncVariable)
                std::abort();
        }
        return 0;
    }
    const int32_t trait = static_cast<int32_t>(choice % 11);
    if (image.setStringTrait(trait, text.c_str(), &doc) == 0) {
        std::string back;
        if (image.getStringTrait(trait, false, svg::ClockValue(), back) != 0)
            std::abort();
    }
    return 0;
}
