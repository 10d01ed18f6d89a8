// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file that replaces its target only once it is complete. It is written under a
// temporary name in the target's directory and renamed into place by Commit; until then an
// existing target stays as it was, and a temporary file never committed is removed.

#include <string>
#include <string_view>

class TFileReplacement {
public:
    // Creates the temporary file (permissions as the umask gives a new file). Raises
    // TOutputError.
    explicit TFileReplacement(std::string target);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    const std::string& Target() const { return target_; }
    // Where the contents go: through Write, or by a writer that opens or even replaces the
    // file of this name itself.
    const std::string& TemporaryPath() const { return temporary_; }

    // Appends to the temporary file. Raises TOutputError.
    void Write(std::string_view bytes);

    // Puts the temporary file's contents on disk and renames it to the target. Raises
    // TOutputError, and the target is then as it was.
    void Commit();

    // The error for a failed system call on the target, with errno's text.
    [[noreturn]] void Fail(int error) const;
    // The error for a failure of the target that `why` describes.
    [[noreturn]] void Fail(const std::string& why) const;

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};
