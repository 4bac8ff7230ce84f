/*
 * Checks what the credentials reader does when its input fails midway: a fake accessor hands out
 * an unfinished document and then throws. The exception's text must come back as the reader's
 * error, the accessor must be closed exactly once, and the entry parsed before the failure must
 * stay in the store.
 */
#include "device/resac/XMLInputResource.h"

#include "device/resac/credentials/CredentialsStore.h"
#include "device/resac/ResAc.h"
#include "device/resac/credentials/internal/XMLReaderCredentials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

// Serves its text, then throws once it is used up (a file that went away while being read).
class BrokenResAc : public ResAc {
public:
    explicit BrokenResAc(std::string text)
        : ResAc(nullptr, TYPE_FILE, URI::fromString("file:///c.xml"), URI(), -1), m_strText(std::move(text))
    {
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        // Throwing instead of returning 0 keeps the end of the text from passing for a normal end
        // of file. With 10 characters and a count of 8, the calls give 8, then 2, then the
        // exception.
        if (m_nPos == m_strText.size())
            throw std::runtime_error("the disk went away");
        size_t n = std::min(count, m_strText.size() - m_nPos);
        memcpy(buffer, m_strText.data() + m_nPos, n);
        m_nPos += n;
        return n;
    }
    void close() override
    {
        ++closed;
        ResAc::close();
    }
    int64_t seek(int64_t, Seek) override { return 0; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return false; }

    int closed = 0;

private:
    std::string m_strText;
    size_t m_nPos = 0;
};

TEST(XMLInputResourceTest, whatTheAccessorThrewBecomesTheReadersErrorAndTheAccessorIsClosed)
{
    auto file = std::make_shared<BrokenResAc>("<credits xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                                              "<creditentials xlink:href=\"http://h/\" username=\"early\"/>");
    CredentialsStore store;
    std::string error;
    {
        // The reader's scope ends before the checks, so the count includes a close made by its
        // destructor.
        XMLReaderCredentials reader(store);
        EXPECT_FALSE(reader.read(file, error));
    }
    EXPECT_EQ(error, "the disk went away");
    EXPECT_EQ(file->closed, 1);
    Credentials::Ptr c = store.getCredentialsLocked(Credentials::HTTP, URI::fromString("http://h/"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->userName(), "early");
}

} // namespace
