#include "device/svglib/dom/HTMLImageElement.h"

#include "DomTestSupport.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using svg::HTMLImageElement;
using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

const svg::ClockValue kNow{svg::ticks(0)};

// A document in a scratch folder, played by a driver, whose images load next to it.
class HTMLImageElementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_oDir.file("doc.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
        m_oDriver.root().setLogEnabled(true);
        // Images are children of the document's accessor: it needs a resource factory.
        ResourceFactory::ms_strReleaseFile = m_oDir.file("no-release");
        m_oConfig.enable = false;
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, "test");
        ResAcPtr resource = m_pFactory->newResAc(URI::fromFileName(m_oDir.file("doc.svg")), URI(), -1, ResourceOptions());
        ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT));
        ASSERT_TRUE(m_oDriver.open(resource));
        m_oDriver.frame(0);
    }
    void TearDown() override
    {
        m_oDriver.root().close();
        m_pFactory.reset();
    }
    svg::Document* doc() { return m_oDriver.document(); }
    // Assigns the source and runs timeline passes until the load ends (at most a few).
    HTMLImageElement::State load(HTMLImageElement& image, const std::string& src)
    {
        image.setSrc(doc(), src, URI(), -1);
        EXPECT_EQ(image.state(), HTMLImageElement::SOURCE_ASSIGNED);
        EXPECT_TRUE(doc()->hasPendingImage(&image));
        for (int i = 0; i < 5 && image.state() < HTMLImageElement::COMPLETE; ++i)
            doc()->dispatchImageJobs(kNow);
        return image.state();
    }
    std::vector<std::string> alerts()
    {
        std::vector<std::string> out;
        for (const svg::RenderLogEntry& e : m_oDriver.root().takeRenderLog())
            if (e.type == 8)
                out.push_back(e.text);
        return out;
    }

    ScratchDir m_oDir{"image-object"};
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    DocumentFrameDriver m_oDriver{10, 10};
};

TEST_F(HTMLImageElementTest, aPngReachesCompleteWithItsHeaderSize)
{
    ASSERT_TRUE(svg::testing::run("convert -size 300x200 xc:'#336699' '" + m_oDir.file("pic.png") + "'"));
    HTMLImageElement image(nullptr, 0, 0);
    EXPECT_TRUE(image.complete()) << "a new image is complete";
    EXPECT_EQ(load(image, "pic.png"), HTMLImageElement::COMPLETE);
    EXPECT_FLOAT_EQ(image.naturalWidth(), 300);
    EXPECT_FLOAT_EQ(image.naturalHeight(), 200);
    EXPECT_FLOAT_EQ(image.width(), 300);
    EXPECT_EQ(image.elementKind(), svg::SVG_IMAGE);
    EXPECT_GT(image.pixelDataLength(), 0u);
    EXPECT_FALSE(doc()->hasPendingImage(&image));
    // A size given by the script wins over the natural one; a negative one stores 0.
    image.setWidth(50);
    image.setHeight(-3);
    EXPECT_FLOAT_EQ(image.width(), 50);
    EXPECT_FLOAT_EQ(image.height(), 200);
}

struct DocumentSizeCase {
    const char* name;
    const char* text;
    bool complete;
    float width, height;
};

class HTMLImageDocumentTest : public HTMLImageElementTest, public ::testing::WithParamInterface<DocumentSizeCase> {};

TEST_P(HTMLImageDocumentTest, sizesADocumentByItsRoot)
{
    const DocumentSizeCase& c = GetParam();
    std::ofstream(m_oDir.file(c.name)) << c.text;
    HTMLImageElement image(nullptr, 0, 0);
    EXPECT_EQ(load(image, c.name), c.complete ? HTMLImageElement::COMPLETE : HTMLImageElement::BROKEN) << c.text;
    if (c.complete) {
        EXPECT_FLOAT_EQ(image.naturalWidth(), c.width);
        EXPECT_FLOAT_EQ(image.naturalHeight(), c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roots, HTMLImageDocumentTest,
    ::testing::Values(
        DocumentSizeCase{"sized.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\"/>", true,
                         120, 80},
        DocumentSizeCase{"boxed.svg",
                         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"0 0 64 48\"/>", true, 64,
                         48},
        DocumentSizeCase{"unsized.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50%\"/>", false, 0, 0},
        DocumentSizeCase{"layout.smil",
                         "<smil><head><layout><root-layout width=\"640\" height=\"360\"/></layout></head>"
                         "<body/></smil>",
                         true, 640, 360},
        DocumentSizeCase{"auto.smil",
                         "<smil><head><layout><root-layout width=\"auto\" height=\"360\"/></layout></head></smil>",
                         false, 0, 0},
        DocumentSizeCase{"bodyfirst.smil", "<smil><body><root-layout width=\"1\" height=\"1\"/></body></smil>", false,
                         0, 0},
        DocumentSizeCase{"page.xml", "<html><body/></html>", false, 0, 0},
        DocumentSizeCase{"notes.txt", "plain words", false, 0, 0}));

TEST_F(HTMLImageElementTest, anEmptyOrMissingSourceEndsBroken)
{
    for (const char* src : {"", "missing.png"}) {
        HTMLImageElement image(nullptr, 0, 0);
        EXPECT_EQ(load(image, src), HTMLImageElement::BROKEN) << src;
        EXPECT_FALSE(doc()->hasPendingImage(&image));
    }
}

TEST_F(HTMLImageElementTest, drawingAPictureAboveThePixelLimitAlertsOnceAndDropsItsBytes)
{
    ASSERT_TRUE(svg::testing::run("convert -size 5000x4000 xc:white '" + m_oDir.file("huge.png") + "'"));
    HTMLImageElement image(nullptr, 0, 0);
    ASSERT_EQ(load(image, "huge.png"), HTMLImageElement::COMPLETE);
    EXPECT_FLOAT_EQ(image.naturalWidth(), 5000);
    alerts();
    EXPECT_EQ(image.getVideoSurface(doc(), m_oDriver.context()), nullptr);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Image too large (5000x4000)"}));
    EXPECT_EQ(image.pixelDataLength(), 0u);
    EXPECT_EQ(image.getVideoSurface(doc(), m_oDriver.context()), nullptr);
    EXPECT_TRUE(alerts().empty()) << "later draws draw nothing, silently";
}

TEST_F(HTMLImageElementTest, aPictureOfFourMebibytesIsSizedButNeverDrawn)
{
    // Noise does not compress: the file is well above 4 MiB.
    ASSERT_TRUE(svg::testing::run("convert -size 1400x1400 xc: +noise Random -depth 8 '" + m_oDir.file("noise.png") +
                                  "'"));
    HTMLImageElement image(nullptr, 0, 0);
    ASSERT_EQ(load(image, "noise.png"), HTMLImageElement::COMPLETE);
    EXPECT_FLOAT_EQ(image.naturalWidth(), 1400);
    EXPECT_EQ(image.pixelDataLength(), 0u);
    alerts();
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(image.getVideoSurface(doc(), m_oDriver.context()), nullptr);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Image bitsteam too large (>4MB)", "Image bitsteam too large (>4MB)"}));
}

TEST_F(HTMLImageElementTest, aSmallPictureBecomesASurfaceOnTheFirstDraw)
{
    ASSERT_TRUE(svg::testing::run("convert -size 30x20 xc:'#ff0000' '" + m_oDir.file("small.png") + "'"));
    HTMLImageElement image(nullptr, 0, 0);
    ASSERT_EQ(load(image, "small.png"), HTMLImageElement::COMPLETE);
    svg::VideoSurface* surface = image.getVideoSurface(doc(), m_oDriver.context());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(image.pixelDataLength(), 0u) << "the bytes go once the surface has them";
    EXPECT_EQ(image.getVideoSurface(doc(), m_oDriver.context()), surface);
}

// A document accessor whose child accessors fail the way a test asks.
class FailingChildren : public domtest::StringResAc {
public:
    explicit FailingChildren(std::string mode) : StringResAc("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), m_mode(mode)
    {
    }
    ResAcPtr newChildNonRel(const URI& uri, const URI&, int32_t, const ResourceOptions&) override
    {
        if (m_mode == "create")
            throw std::runtime_error("no accessor");
        auto child = std::make_shared<domtest::StringResAc>(std::string(2048, 'x'), TYPE_FILE,
                                                            uri.toString().c_str());
        child->getContentType().updateFromContentType("image/png");
        child->failReads = m_mode == "read";
        return child;
    }

private:
    std::string m_mode;
};

TEST(HTMLImageElementFailureTest, aResourceThatThrowsEndsBrokenWithoutLeavingTheTimelinePass)
{
    for (const char* mode : {"create", "read"}) {
        svg::RenderLock lock;
        svg::TopLevel root(&lock);
        svg::Document doc(&root, nullptr, nullptr);
        ASSERT_TRUE(doc.open(std::make_shared<FailingChildren>(mode), ContentType("image/svg+xml")));
        HTMLImageElement image(nullptr, 0, 0);
        image.setSrc(&doc, "pic.png", URI(), -1);
        EXPECT_NO_THROW(doc.dispatchImageJobs(kNow)) << mode;
        EXPECT_EQ(image.state(), HTMLImageElement::BROKEN) << mode;
        EXPECT_FALSE(doc.hasPendingImage(&image)) << mode;
        doc.close();
    }
}

TEST(HTMLImageElementFailureTest, aClosedDocumentForgetsItsPendingImages)
{
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    auto doc = std::make_unique<svg::Document>(&root, nullptr, nullptr);
    ASSERT_TRUE(doc->open(std::make_shared<FailingChildren>("none"), ContentType("image/svg+xml")));
    {
        HTMLImageElement image(nullptr, 0, 0);
        image.setSrc(doc.get(), "pic.png", URI(), -1);
        EXPECT_TRUE(doc->hasPendingImage(&image));
    }
    // The image went first: the document holds no pointer to it any more.
    EXPECT_NO_THROW(doc->dispatchImageJobs(kNow));
    HTMLImageElement later(nullptr, 0, 0);
    later.setSrc(doc.get(), "pic.png", URI(), -1);
    doc.reset();
}

// The picture server of the network tests: `server.py PORT_FILE PICTURE GATE MODE` announces the
// whole picture and sends a third of it at once; then MODE "cut" closes the connection, "held"
// sends the rest once the file GATE exists (30 s at most): a link that stalls in a body.
const char* const kPictureServer = R"(
import http.server, os, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        data = open(sys.argv[2], 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'image/png')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 3])
        self.wfile.flush()
        if sys.argv[4] == 'cut':
            self.close_connection = True
            return
        for _ in range(3000):
            if os.path.exists(sys.argv[3]):
                break
            time.sleep(0.01)
        self.wfile.write(data[len(data) // 3:])
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(sys.argv[1] + '.tmp', 'w').write(str(s.server_address[1]))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
s.serve_forever()
)";

// A picture (300×200 of noise) served by the picture server in `mode`, beside a document whose
// images load from it. Declared before the image: the document outlives it.
class ServedPicture {
public:
    ServedPicture(const std::string& name, const std::string& mode) : dir(name)
    {
        if (!svg::testing::run("convert -size 300x200 xc: +noise Random '" + dir.file("pic.png") + "'"))
            return;
        std::ofstream(dir.file("server.py")) << kPictureServer;
        server.start({qovtest::kPython3, dir.file("server.py"), dir.file("port"), dir.file("pic.png"),
                      dir.file("gate"), mode},
                     dir.file("server.log"));
        port = server.waitForPortFile(dir.file("port"));
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        cfg.enable = false;
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
        std::ofstream(dir.file("doc.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
        resource = factory->newResAc(URI::fromFileName(dir.file("doc.svg")), URI(), -1, ResourceOptions());
    }
    ~ServedPicture()
    {
        if (doc)
            doc->close();
        doc.reset();
        root.reset();
        resource.reset();
        factory.reset();
    }
    // Opens the document and gives `image` the picture as its source; false when that failed.
    bool start(HTMLImageElement& image)
    {
        if (port == 0 || !resource->get(ResAc::GET_DEFAULT))
            return false;
        root = std::make_unique<svg::TopLevel>(&lock);
        doc = std::make_unique<svg::Document>(root.get(), nullptr, nullptr);
        if (!doc->open(resource, ContentType("image/svg+xml")))
            return false;
        image.setSrc(doc.get(), "http://127.0.0.1:" + std::to_string(port) + "/pic.png", URI(), -1);
        return true;
    }
    // Steps of the load 10 ms apart: `count`, or fewer once the image ended (`untilEnded`).
    void step(HTMLImageElement& image, int count, bool untilEnded)
    {
        for (int i = 0; i < count && !(untilEnded && image.state() >= HTMLImageElement::COMPLETE); ++i) {
            doc->dispatchImageJobs(kNow);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void release() const { std::ofstream(dir.file("gate")) << "open\n"; }

private:
    ScratchDir dir;
    qovtest::ChildProcess server;
    int port = 0;
    ResourceFactoryConfig cfg;
    std::unique_ptr<ResourceFactory> factory;
    ResAcPtr resource;
    svg::RenderLock lock;
    std::unique_ptr<svg::TopLevel> root;
    std::unique_ptr<svg::Document> doc;
};

TEST(HTMLImageElementNetworkTest, aCutDownloadEndsBroken)
{
    ServedPicture served("image-cut", "cut");
    HTMLImageElement image(nullptr, 0, 0);
    ASSERT_TRUE(served.start(image));
    served.step(image, 400, true);
    EXPECT_EQ(image.state(), HTMLImageElement::BROKEN);
}

// A picture over the network reads through an accessor of the image's own, whose reads wait on
// the link: while the server holds the rest of its body, each step of the load answers at once
// and the image waits; once the rest comes, it is complete with its size. Before, the step read
// the whole picture at once and held the frame loop for as long as the server held the bytes.
TEST(HTMLImageElementNetworkTest, aPictureWhoseServerHoldsItsBodyWaitsWithoutHoldingTheStep)
{
    ServedPicture served("image-held", "held");
    HTMLImageElement image(nullptr, 0, 0);
    ASSERT_TRUE(served.start(image));
    served.step(image, 50, false);
    EXPECT_LT(image.state(), HTMLImageElement::COMPLETE) << "read past the bytes that came";
    served.release();
    served.step(image, 1000, true);
    EXPECT_EQ(image.state(), HTMLImageElement::COMPLETE);
    EXPECT_EQ(image.naturalWidth(), 300);
    EXPECT_EQ(image.naturalHeight(), 200);
}

} // namespace
