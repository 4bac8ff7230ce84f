// A document fetched beside the one that shows: whole or failed without waiting, and the digest
// that tells the same bytes from other bytes.
#include "ConfigTestSupport.h"

#include "device/resac/ResourceFactory.h"
#include "device/svgrender/internal/ContentProbe.h"

#include <gtest/gtest.h>

using namespace svgrendertest;

namespace {

// Polls without sleeping until the probe leaves Fetching, at most 1000 times. A probe that never
// settles comes back as Fetching, so the caller's comparison fails instead of the test hanging.
ContentProbe::State settle(ContentProbe& probe)
{
    ContentProbe::State s = ContentProbe::Fetching;
    for (int i = 0; i < 1000 && s == ContentProbe::Fetching; ++i)
        s = probe.poll();
    return s;
}

} // namespace

TEST(ContentProbeTest, theSameBytesGiveTheSameDigestAndOtherBytesAnother)
{
    Scratch scratch;
    ResourceFactory factory(nullptr, "");
    const URI uri = URI::fromFileName(scratch.write("doc.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"));
    // The options are derived from the same URI that is fetched, and storedDigest below gets the
    // same kind of arguments, so only the file's bytes differ between the calls.
    ContentProbe first(&factory, uri, ContentProbe::documentOptions(uri), svg::UTCClockValue::now());
    ASSERT_EQ(settle(first), ContentProbe::Whole);
    // The SHA-256 of the bytes, as hex.
    EXPECT_EQ(first.digest().size(), 64u);
    ASSERT_TRUE(first.accessor());

    // Writing the file again with equal content shows that the digest depends on the bytes and not
    // on the file having been rewritten.
    scratch.write("doc.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    EXPECT_EQ(ContentProbe::storedDigest(&factory, uri, ContentProbe::documentOptions(uri), svg::UTCClockValue::now()),
              first.digest());
    scratch.write("doc.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='1'/>");
    const std::string other =
        ContentProbe::storedDigest(&factory, uri, ContentProbe::documentOptions(uri), svg::UTCClockValue::now());
    // An empty digest means failure and would also differ from the first one, so it has to be
    // ruled out before the comparison means anything.
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, first.digest());
}

TEST(ContentProbeTest, contentThatCannotBeFetchedFailsAndHasNoDigest)
{
    Scratch scratch;
    ResourceFactory factory(nullptr, "");
    const URI missing = URI::fromFileName(scratch.file("missing.svg"));
    ContentProbe probe(&factory, missing, ContentProbe::documentOptions(missing), svg::UTCClockValue::now());
    EXPECT_EQ(settle(probe), ContentProbe::Failed);
    EXPECT_FALSE(probe.accessor());
    EXPECT_EQ(ContentProbe::storedDigest(&factory, missing, ContentProbe::documentOptions(missing),
                                         svg::UTCClockValue::now()),
              "");
    // Without a factory nothing is asked for.
    ContentProbe orphan(nullptr, missing, ContentProbe::documentOptions(missing), svg::UTCClockValue::now());
    // One poll is enough here: the probe has failed already and never reports Fetching.
    EXPECT_EQ(orphan.poll(), ContentProbe::Failed);
}
