// SPDX-License-Identifier: GPL-3.0-or-later
#include "BufferDump.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "runtime/Exceptions.h"
#include "runtime/Restarting.h"
#include "sampling/SampleBuffer.h"

namespace {

[[noreturn]] void RaiseIoError(int code, int systemError = 0)
{
    throw EInOutError(code, IoErrorText(code), systemError);
}

[[noreturn]] void RaiseErrno()
{
    const int error = errno;
    RaiseIoError(IoErrorCode(error), error);
}

// The dump file from its creation to its close. Output collects in a 128-byte buffer that
// goes to the system whenever it fills and once more at the close; every write's result
// is tested before the next. A failure raises at once, and the destructor then closes the
// descriptor, which also drops the lock.
class TDumpFile {
public:
    TDumpFile() = default;
    ~TDumpFile();
    TDumpFile(const TDumpFile&) = delete;
    TDumpFile& operator=(const TDumpFile&) = delete;

    // Opens the file `name`, locks it and empties it.
    void Create(const char* name);
    void Write(std::string_view text);
    // Writes out what is buffered and closes the file.
    void Close();

private:
    // A write into a FIFO or pipe whose reader has gone raises SIGPIPE, which would end
    // the program. While the file is open the signal is held on this thread, so that the
    // write fails with EPIPE like any other failure; the signal such a write leaves
    // pending is taken before the hold ends.
    class TPipeSignalHold {
    public:
        TPipeSignalHold()
        {
            ::sigemptyset(&pipe_);
            ::sigaddset(&pipe_, SIGPIPE);
            sigset_t pending;
            pendingBefore_ = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
            ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        }
        ~TPipeSignalHold()
        {
            const timespec now{};
            if (!pendingBefore_)
                while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
                }
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
        TPipeSignalHold(const TPipeSignalHold&) = delete;
        TPipeSignalHold& operator=(const TPipeSignalHold&) = delete;

    private:
        sigset_t pipe_;
        sigset_t previous_;
        bool pendingBefore_ = false;
    };

    void Flush();

    TPipeSignalHold pipeSignal_;  // first, so that it ends after the descriptor is closed
    int fd_ = -1;
    std::size_t used_ = 0;
    char buffer_[128];
};

TDumpFile::~TDumpFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TDumpFile::Create(const char* name)
{
    // Not truncated on opening: a file another process has locked must stay as it was.
    // Opened without blocking, so that a FIFO of that name with no reader fails at once
    // instead of holding the window; the writes that follow block as usual.
    fd_ = Restarting([name] { return ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666); });
    if (fd_ < 0)
        RaiseErrno();
    if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0)
        RaiseErrno();
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            RaiseIoError(IoSharingViolation);
        RaiseErrno();
    }
    // Only a regular file has old contents to drop. A device (the name may lead to one)
    // takes the writes as they come, and its own error, if any, ends the dump there.
    struct stat status {};
    if (::fstat(fd_, &status) != 0)
        RaiseErrno();
    if (S_ISREG(status.st_mode) && Restarting([this] { return ::ftruncate(fd_, 0); }) != 0)
        RaiseErrno();
}

void TDumpFile::Write(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t part = std::min(text.size(), sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, text.data(), part);
        used_ += part;
        text.remove_prefix(part);
        if (used_ == sizeof buffer_)
            Flush();
    }
}

void TDumpFile::Flush()
{
    const ssize_t written = Restarting([this] { return ::write(fd_, buffer_, used_); });
    if (written < 0)
        RaiseErrno();
    if (static_cast<std::size_t>(written) < used_)
        RaiseIoError(IoDiskFull);
    used_ = 0;
}

void TDumpFile::Close()
{
    if (used_ > 0)
        Flush();
    // The descriptor is gone whatever close reports, so it is not closed again.
    if (::close(std::exchange(fd_, -1)) != 0)
        RaiseErrno();
}

// Collects a dump's bytes in memory.
struct TDumpText {
    void Write(std::string_view text) { Text.append(text); }
    std::string Text;
};

// The header, `samples` and zero lines up to DumpSampleLines data lines, into `out`.
template <class Out>
void WriteDumpLines(Out& out, std::span<const std::uint8_t> samples)
{
    if (samples.size() > DumpSampleLines)
        throw std::length_error("a dump holds at most 65535 samples");
    out.Write(DumpFileHeader);
    char line[MaxDumpLineLength];
    for (std::size_t i = 0; i < DumpSampleLines; ++i)
        out.Write({line, FormatDumpLine(i < samples.size() ? samples[i] : std::uint8_t{0}, line)});
}

}  // namespace

std::size_t FormatDumpLine(std::uint8_t sample, char* out)
{
    char* p = out;
    if (sample >= 100)
        *p++ = static_cast<char>('0' + sample / 100);
    if (sample >= 10)
        *p++ = static_cast<char>('0' + sample / 10 % 10);
    *p++ = static_cast<char>('0' + sample % 10);
    for (int bit = LastStatusBit; bit >= FirstStatusBit; --bit) {
        *p++ = ' ';
        *p++ = static_cast<char>('0' + ((sample >> bit) & 1));
    }
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

void DumpSamples(const char* fileName, std::span<const std::uint8_t> samples)
{
    TDumpFile file;
    file.Create(fileName);
    WriteDumpLines(file, samples);
    file.Close();
}

void DumpBuffer()
{
    DumpSamples(DumpFileName, std::span(SampleBuffer, MaxSampleCount));
}

std::string DumpText(std::span<const std::uint8_t> samples)
{
    TDumpText text;
    text.Text.reserve(DumpFileHeader.size() + DumpSampleLines * MaxDumpLineLength);
    WriteDumpLines(text, samples);
    return std::move(text.Text);
}

int IoErrorCode(int errnoValue)
{
    switch (errnoValue) {
        case ENOENT:
            return IoFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return IoInvalidFilename;
        case EMFILE:
        case ENFILE:
            return IoTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return IoAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return IoNoSpace;
        default:
            return IoOtherErrnoBase + errnoValue;
    }
}

std::string IoErrorText(int code)
{
    switch (code) {
        case IoFileNotFound:
            return "File not found";
        case IoInvalidFilename:
            return "Invalid filename";
        case IoTooManyOpenFiles:
            return "Too many open files";
        case IoAccessDenied:
            return "File access denied";
        case IoReadBeyondEnd:
            return "Read beyond end of file";
        case IoDiskFull:
            return "Disk full";
        case IoInvalidNumericInput:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}
