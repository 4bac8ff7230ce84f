#include "utils/FieldStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using std::chrono::microseconds;

namespace {

class FieldStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fd), 0); }
    void TearDown() override
    {
        for (int& fd : m_fd)
            if (fd >= 0)
                close(fd);
    }
    void closeEnd(int i)
    {
        close(m_fd[i]);
        m_fd[i] = -1;
    }
    // Everything the peer can read right now, without waiting.
    std::string drain()
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = recv(m_fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(m_fd[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    int m_fd[2] = {-1, -1};
};

}  // namespace

TEST_F(FieldStreamTest, writesFieldsAndNumbersAsTerminatedText)
{
    QOVWriteBuffer w(m_fd[0]);
    EXPECT_TRUE(w.write("GET", 4));
    EXPECT_EQ(drain(), "");  // buffered until flushed
    EXPECT_TRUE(w.flush());
    EXPECT_EQ(drain(), std::string("GET\0", 4));

    EXPECT_TRUE(w.writeOffset(microseconds(0)));
    EXPECT_TRUE(w.writeOffset(microseconds(-1500)));
    EXPECT_TRUE(w.writeOffset(microseconds(250)));
    EXPECT_TRUE(w.write(microseconds(-1500)));
    EXPECT_TRUE(w.write(1500L));
    EXPECT_TRUE(w.write("", 1));
    EXPECT_TRUE(w.flush());
    EXPECT_EQ(drain(), std::string("+0\0-1500\0+250\0-1500\0" "1500\0\0", 26));
    EXPECT_TRUE(w.flush());  // nothing buffered is a success
}

TEST_F(FieldStreamTest, writesOutEveryFullBlockAtOnce)
{
    std::string field(3000, 'f');
    {
        QOVWriteBuffer w(m_fd[0]);
        EXPECT_TRUE(w.write(field.c_str(), field.size() + 1));
        EXPECT_EQ(drain().size(), 2048u);
        // A field that ends exactly at the end of the buffer goes out immediately.
        std::string rest(1024 - 953 - 1, 'r');
        EXPECT_TRUE(w.write(rest.c_str(), rest.size() + 1));
        EXPECT_EQ(drain().size(), 1024u);
        EXPECT_TRUE(w.write("tail", 5));
    }  // the destructor flushes
    EXPECT_EQ(drain(), std::string("tail\0", 5));
}

TEST_F(FieldStreamTest, failedWriteOutReportsFalseAndDropsTheBuffer)
{
    int ro = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    {
        QOVWriteBuffer w(ro);
        EXPECT_TRUE(w.write("x", 2));
        EXPECT_FALSE(w.flush());
        EXPECT_TRUE(w.flush());  // the failed bytes are gone
        std::string big(2000, 'b');
        EXPECT_FALSE(w.write(big.c_str(), big.size() + 1));
    }
    close(ro);
}

TEST_F(FieldStreamTest, readsFieldsAcrossBlocks)
{
    // 1022 + NUL fills the first 1023-byte block exactly; 1023 leaves its NUL to the next block;
    // 3000 spans several blocks.
    const std::string a(1022, 'a'), b(1023, 'b'), c(3000, 'c');
    std::string stream = a + '\0' + b + '\0' + c + '\0' + std::string("\0x", 2);
    std::thread writer([&] {
        ::write(m_fd[1], stream.data(), stream.size());
        shutdown(m_fd[1], SHUT_WR);
    });
    QOVReadBuffer r(m_fd[0]);
    std::string f;
    EXPECT_TRUE(r.read(f));
    EXPECT_EQ(f, a);
    EXPECT_TRUE(r.read(f));
    EXPECT_EQ(f, b);
    EXPECT_TRUE(r.read(f));
    EXPECT_EQ(f, c);
    EXPECT_TRUE(r.read(f));
    EXPECT_EQ(f, "");
    EXPECT_TRUE(r.read(f));  // the unterminated last field at end of file
    EXPECT_EQ(f, "x");
    EXPECT_TRUE(r.read(f));
    EXPECT_EQ(f, "");
    writer.join();
}

TEST_F(FieldStreamTest, readsNumbersAndTimes)
{
    send(std::string("42\0-7\0x\0-5\0" "12\0+250\0-250\0" "42\0\0+x\0", 31));
    closeEnd(1);
    QOVReadBuffer r(m_fd[0]);
    long v = 99;
    EXPECT_TRUE(r.read(v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(r.read(v));
    EXPECT_EQ(v, -7);
    EXPECT_FALSE(r.read(v));  // "x"
    EXPECT_EQ(v, -7);
    microseconds d(5);
    EXPECT_FALSE(r.read(d));  // "-5" is refused
    EXPECT_EQ(d, microseconds(5));
    EXPECT_TRUE(r.read(d));
    EXPECT_EQ(d, microseconds(12));

    const microseconds ref(1000);
    microseconds t;
    const long expected[] = {1250, 750, 42, 1000, 1000};
    for (long e : expected) {
        EXPECT_TRUE(r.readTS(t, ref));
        EXPECT_EQ(t.count(), e);
    }
    EXPECT_TRUE(r.readTS(t, ref));  // end of file: an empty field
    EXPECT_EQ(t, ref);
    EXPECT_FALSE(r.read(v));
}

TEST_F(FieldStreamTest, roundTripsThroughASocket)
{
    std::thread writer([&] {
        QOVWriteBuffer w(m_fd[1]);
        for (int i = 0; i < 500; ++i) {
            std::string key = "key" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.');
            w.write(key.c_str(), key.size() + 1);
            w.write(static_cast<long>(i) * -1000003L);
            w.writeOffset(microseconds(i - 250));
        }
        w.flush();
        shutdown(m_fd[1], SHUT_WR);
    });
    QOVReadBuffer r(m_fd[0]);
    for (int i = 0; i < 500; ++i) {
        std::string key;
        long n = 0;
        microseconds t;
        ASSERT_TRUE(r.read(key));
        ASSERT_EQ(key, "key" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.'));
        ASSERT_TRUE(r.read(n));
        ASSERT_EQ(n, static_cast<long>(i) * -1000003L);
        ASSERT_TRUE(r.readTS(t, microseconds(1000000)));
        ASSERT_EQ(t.count(), 1000000 + i - 250);
    }
    std::string end = "x";
    EXPECT_TRUE(r.read(end));
    EXPECT_EQ(end, "");
    writer.join();
}

TEST_F(FieldStreamTest, readErrorGivesFalse)
{
    int wo = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(wo, 0);
    QOVReadBuffer r(wo);
    std::string f = "old";
    EXPECT_FALSE(r.read(f));
    EXPECT_EQ(f, "");
    EXPECT_LT(r.fill(), 0);
    close(wo);
}
