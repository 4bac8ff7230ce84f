#include "utils/FullIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> g_signals{0};
void onSignal(int)
{
    ++g_signals;
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        fd[0] = -1;
    }
    void closeWrite()
    {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
};

}  // namespace

TEST(FullIOTest, readStopsAtEndOfFileWithTheCount)
{
    Pipe p;
    char data[40];
    memset(data, 'x', sizeof data);
    ASSERT_EQ(write_full(p.fd[1], data, sizeof data), 0);
    p.closeWrite();
    char buf[100];
    uint64_t got = 999;
    EXPECT_EQ(read_full(p.fd[0], buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 40u);
}

TEST(FullIOTest, failuresReturnMinusOneWithErrnoAndPartialCount)
{
    uint64_t n = 999;
    char buf[4] = {};
    errno = 0;
    EXPECT_EQ(read_full(-1, buf, sizeof buf, &n), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(n, 0u);
    n = 999;
    EXPECT_EQ(write_full(-1, buf, 0, &n), -1) << "a zero-length write is still issued";
    EXPECT_EQ(n, 0u);

    Pipe p;
    p.closeRead();
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_full(p.fd[1], buf, sizeof buf, &n), -1);
    EXPECT_EQ(errno, EPIPE);
    signal(SIGPIPE, SIG_DFL);
}

TEST(FullIOTest, writeCompletesDespiteSignals)
{
    struct sigaction sa = {};
    sa.sa_handler = onSignal;  // no SA_RESTART: blocked writes come back early
    sigemptyset(&sa.sa_mask);
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);

    Pipe p;
    std::vector<char> data(4 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    std::atomic<bool> done{false};
    int rc = -2;
    uint64_t written = 0;
    std::thread writer([&] {
        rc = write_full(p.fd[1], data.data(), data.size(), &written);
        done = true;
        p.closeWrite();  // the reader sees end of file whatever happened
    });
    pthread_t wt = writer.native_handle();
    std::vector<char> got(data.size());
    size_t have = 0;
    while (have < got.size()) {
        if (!done)
            pthread_kill(wt, SIGUSR2);
        ssize_t n = read(p.fd[0], got.data() + have, std::min<size_t>(4096, got.size() - have));
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            have += static_cast<size_t>(n);
    }
    writer.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(have, data.size());
    EXPECT_TRUE(got == data);
    EXPECT_GT(g_signals.load(), 0);
}
