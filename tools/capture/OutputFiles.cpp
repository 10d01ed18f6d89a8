#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "sampling/SampleTimes.h"
#include "tools/output/CaptureOutput.h"

namespace {

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw TOutputError(path + ": " + std::strerror(error));
}

// A file that becomes `path` only when Commit is called; until then it is a hidden
// temporary file beside it, removed when the object goes.
class TReplacingFile {
public:
    explicit TReplacingFile(std::string path) : path_(std::move(path))
    {
        const auto slash = path_.rfind('/');
        const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        temporary_ = DirectoryOf(path_) + "/." + name + ".XXXXXX";
        file_ = mkstemp(temporary_.data());
        if (file_ < 0)
            Fail(path_, errno);
        // mkstemp makes the file private; the finished file gets what a new file would.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(file_, 0666 & ~mask) != 0)
            Fail(path_, errno);
    }
    ~TReplacingFile()
    {
        if (file_ >= 0)
            close(file_);
        if (!committed_)
            unlink(temporary_.c_str());
    }
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    void Write(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = write(file_, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                Fail(path_, written < 0 ? errno : ENOSPC);
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void Commit()
    {
        if (fsync(file_) != 0)
            Fail(path_, errno);
        const int file = file_;
        file_ = -1;
        if (close(file) != 0)
            Fail(path_, errno);
        if (rename(temporary_.c_str(), path_.c_str()) != 0)
            Fail(path_, errno);
        committed_ = true;
    }

private:
    std::string path_;
    std::string temporary_;
    int file_ = -1;
    bool committed_ = false;
};

}  // namespace

void CheckCanWriteInto(const std::string& path)
{
    if (access(DirectoryOf(path).c_str(), W_OK | X_OK) != 0)
        Fail(path, errno);
}

void WriteSampleTimes(const std::string& path, const TSampleTimes& times, std::size_t taken)
{
    TReplacingFile file(path);
    constexpr std::size_t Chunk = 1 << 20;
    constexpr std::size_t LongestLine = 21;  // 20 digits and the newline
    std::vector<char> buffer(Chunk + LongestLine);
    std::size_t used = 0;
    times.ForEachNanoseconds(taken, [&](std::size_t, std::uint64_t ns) {
        char* end = std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), ns).ptr;
        *end++ = '\n';
        used = static_cast<std::size_t>(end - buffer.data());
        if (used >= Chunk) {
            file.Write(buffer.data(), used);
            used = 0;
        }
    });
    file.Write(buffer.data(), used);
    file.Commit();
}
