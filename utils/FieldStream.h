// QOVWriteBuffer and QOVReadBuffer: a stream of NUL-terminated text fields over a file descriptor
// (usually a connected stream socket). One buffer pair per connection, used by one thread; no lock.
// Integers and durations travel as "%ld" text; the descriptor is never closed here.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class QOVWriteBuffer {
public:
    static constexpr std::size_t SIZE = 1024;

    explicit QOVWriteBuffer(int fd) : m_fd(fd) {}
    ~QOVWriteBuffer() { flush(); }  // the result is lost; flush first to know it
    QOVWriteBuffer(const QOVWriteBuffer&) = delete;
    QOVWriteBuffer& operator=(const QOVWriteBuffer&) = delete;

    // Appends bytes; a field is a text and its terminator (length + 1). A full buffer is written
    // out at once. False when such a write-out failed: the rest of the bytes is then not buffered.
    bool write(const void* data, std::size_t length);
    // The "%ld" text and its terminator.
    bool write(long value);
    bool write(std::chrono::microseconds duration);
    // A signed offset: "+" and the digits for zero and up, the "%ld" text below zero.
    bool writeOffset(std::chrono::microseconds offset);

    // Writes everything buffered, continuing after partial writes and EINTR. The buffer is empty
    // afterwards in every case; true only when all of it went out.
    bool flush();

private:
    int m_fd;
    std::size_t m_nFill = 0;
    char m_aBuffer[SIZE];
};

class QOVReadBuffer {
public:
    static constexpr std::size_t SIZE = 1024;

    explicit QOVReadBuffer(int fd) : m_fd(fd) { m_aBuffer[0] = 0; }
    QOVReadBuffer(const QOVReadBuffer&) = delete;
    QOVReadBuffer& operator=(const QOVReadBuffer&) = delete;

    // Reads the next block (at most SIZE - 1 bytes), retrying after EINTR. Returns the byte count,
    // 0 at end of file, negative on an error (the buffer is then empty).
    long fill();

    // The next field, which may span any number of blocks. At end of file true with what was
    // collected (possibly empty); false on a read error.
    bool read(std::string& field);
    // The next field parsed as "%ld"; the output is set only when it parses.
    bool read(long& value);
    // As above; negative values are refused (false, output unchanged).
    bool read(std::chrono::microseconds& duration);
    // A time: a field starting with "+" or "-" is an offset added to reference, any other an
    // absolute value. The output is the reference when the field is empty or does not parse. The
    // result is that of reading the field.
    bool readTS(std::chrono::microseconds& out, std::chrono::microseconds reference);

private:
    int m_fd;
    std::size_t m_nPos = 0;
    std::size_t m_nLength = 0;
    char m_aBuffer[SIZE];  // the last block, followed by a NUL sentinel
};
