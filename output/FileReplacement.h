// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file that reaches its target only once it is complete. It is written in a private
// folder (mode 0700, RehearseOutputWrite's): beside the target for a file to replace, in the
// temporary directory for a target written in place or standard output (OutputTarget.h).
// Commit then renames it over the target, keeping the replaced file's mode and, where the
// process may, its owner and group (a new file gets 0666 less the umask), and puts the
// folder's entry on disk; or it copies the file to the target written in place. Until then
// an existing target stays as it was, and the private folder of a file never committed is
// removed with whatever a writer left in it.
//
// Another thread may end every write in progress with AbandonWrites.

#include <string>
#include <string_view>

#include "output/OutputTarget.h"

class TFileReplacement {
public:
    // Makes the private folder and the temporary file. Raises TOutputError, also for a file
    // to replace that the process may not write (WriteProtection), unless `force`.
    explicit TFileReplacement(std::string target, bool force = false);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Where the contents go: through Write, or by a writer that opens or even replaces the
    // file of this name itself.
    const std::string& TemporaryPath() const { return temporary_; }

    // Appends to the temporary file. Raises TOutputError.
    void Write(std::string_view bytes);

    // Puts the contents in place. Raises TOutputError, and a replaced target is then as it
    // was.
    void Commit();

    // The error for a failed system call on the target, with errno's text.
    [[noreturn]] void Fail(int error) const;
    // The error for a failure of the target that `why` describes.
    [[noreturn]] void Fail(const std::string& why) const;

private:
    void CommitReplacement();
    void CommitInPlace();
    // Closes the temporary file and removes the private folder with what is left in it.
    void Discard();

    std::string name_;  // as the operator gave it, for messages
    TOutputTarget target_;
    std::string folder_;
    std::string temporary_;
    int fd_ = -1;
};

// Ends every write in progress from any thread: removes their private folders and makes
// every later step of theirs fail, so that no replaced target changes from here on. Returns
// whether a write was in progress (a rename already under way is let finish first and then
// counts as done). For a program that ends at once afterwards.
bool AbandonWrites();

// Whether AbandonWrites was called.
bool WritesAbandoned();
