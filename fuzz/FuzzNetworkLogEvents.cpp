// Fuzzes the network log's view of the browser: the bytes are split into DevTools events (one
// a line: a method name, a tab, the parameters' JSON), fed to one recorder, and every request it
// asks a body for is finished with the rest of the line as the body, base64 or not. Every entry
// must serialise, hold at most the bounded body, and the recorder must not grow without bound.
#include "device/svglib/web/chromium/internal/NetworkLog.h"
#include "utils/JSON.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    svg::chromium::NetworkRecorder recorder;
    static const char* const kMethods[] = {"Network.requestWillBeSent", "Network.responseReceived",
                                           "Network.loadingFinished", "Network.loadingFailed"};
    size_t start = 0, line = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string l = text.substr(start, end - start);
        const size_t tab = l.find('\t');
        const std::string method = tab == std::string::npos ? kMethods[line % 4] : l.substr(0, tab);
        JSON::Ptr params = JSON::parse(tab == std::string::npos ? l : l.substr(tab + 1));
        if (params && params->type == JSON::TypeObject) {
            const std::string id = recorder.onEvent(method, params.get());
            if (!id.empty())
                if (auto e = recorder.finish(id, l, line % 2 == 0)) {
                    if (e->responseBody.size() > svg::chromium::NetworkRecorder::kBodyCapture + 1)
                        abort();
                    e->obfuscateCredentials();
                    e->serialize();
                }
        }
        while (auto e = recorder.takeCompleted())
            e->serialize();
        if (recorder.pending() > 4096)
            abort();
        svg::chromium::errorNameOfText(l);
        svg::chromium::certificateErrorText(svg::chromium::errorCodeOfName(l));
        start = end + 1;
        ++line;
    }
    return 0;
}
