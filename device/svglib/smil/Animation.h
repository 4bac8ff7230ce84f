// svg::Animation: the `animation` element of SVG documents, a media element (svg::MultiMedia)
// that plays another document in its viewport on its own timeline: the choice of what a resource
// plays (a nested SVG document or SMIL player sharing the runtime root, the media of the audio,
// video or image elements, or nothing for HTML), and the conditions under which its begin and
// removal make an SVG document drop its frozen frames. Player thread.
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/media/MultiMedia.h"

#include <memory>

class ResAc;

namespace svg {

class Container;
class Element;

class Animation : public MultiMedia {
public:
    Animation(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Animation(const Animation& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    MediaPlayer::Media* mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool flag) override;
    // Sets the thaw mark (unless the begin came late and the fill does not freeze).
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;
    // Sets the thaw mark, then the media element's removal.
    void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;

    // The media for the resource (owned by the caller) or null. `freezeFill` becomes true when
    // the resource is a still picture and the element's simple duration is unresolved or
    // "media" (`durationOpen`): the picture then stays after the active interval.
    static MediaPlayer::Media* mediaFactory(Element* owner, Container* document,
                                            const MultiMedia::MediaSettings& settings, bool durationOpen,
                                            const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                            bool flag, bool& freezeFill);

    // Whether a begin or removal sets the document's thaw mark: in an SVG document only, for a
    // local file or data URI resource, with media that is not a video and, when it is a nested
    // document, one that is not dynamic.
    static bool setsThawMark(const Container* container, const std::shared_ptr<ResAc>& resource,
                             const MediaPlayer::Media* media);

protected:
    // Tells a generated document (a calendar) the element's size before it is read.
    void prepareResource(const std::shared_ptr<ResAc>& resource) override;

private:
    void setThawMark(Container* container);
};

} // namespace svg
