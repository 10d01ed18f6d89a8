// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "runtime/Restarting.h"
#include "tools/output/CaptureOutput.h"

namespace {

// ".NAME.XXXXXX" beside NAME, hidden from a plain listing while it is written; of a long
// NAME only the start, so that the temporary name is no longer than a name may be.
std::string TemporaryName(const std::string& target, std::minstd_rand& random)
{
    constexpr std::size_t LongestStart = 200;
    const std::filesystem::path path(target);
    std::string suffix(6, '0');
    constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (char& c : suffix)
        c = Letters[random() % Letters.size()];
    return (path.parent_path() / ("." + path.filename().string().substr(0, LongestStart) + "." + suffix)).string();
}

}  // namespace

TFileReplacement::TFileReplacement(std::string target) : target_(std::move(target))
{
    if (target_.empty() || target_.back() == '/')
        Fail("not a file name");
    std::minstd_rand random(std::random_device{}());
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts && fd_ < 0; ++attempt) {
        temporary_ = TemporaryName(target_, random);
        fd_ = Restarting([this] { return ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        if (fd_ < 0 && errno != EEXIST)
            Fail(errno);
    }
    if (fd_ < 0)
        Fail(EEXIST);
}

TFileReplacement::~TFileReplacement()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(temporary_.c_str());
}

void TFileReplacement::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = Restarting([&] { return ::write(fd_, bytes.data(), bytes.size()); });
        if (written < 0)
            Fail(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TFileReplacement::Commit()
{
    // The descriptor is gone whatever close reports; a late write error shows here.
    if (::close(std::exchange(fd_, -1)) != 0)
        Fail(errno);
    // Opened by name: a writer may have put a file of its own in the temporary's place.
    const int contents = Restarting([this] { return ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC); });
    if (contents < 0)
        Fail(errno);
    const int synced = ::fsync(contents);
    const int syncError = errno;
    ::close(contents);
    if (synced != 0)
        Fail(syncError);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        Fail(errno);
    committed_ = true;
}

void TFileReplacement::Fail(int error) const
{
    Fail(std::strerror(error));
}

void TFileReplacement::Fail(const std::string& why) const
{
    throw TOutputError("cannot write " + target_ + ": " + why);
}
