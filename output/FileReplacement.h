// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file that reaches its target only once it is complete. It is made unnamed (O_TMPFILE)
// in the folder it goes to: beside the target for a file to replace, in the temporary
// directory for a target written in place or standard output (OutputTarget.h); where that
// cannot be, or the writer makes files of its own beside it, in a private folder there
// (WriteEntries.h). Commit gives it the replaced file's mode and, where the process may, its
// owner and group (a new file gets 0666 less the umask), renames it over the target and puts
// the folder's entry on disk; or it copies the file to the target written in place. Until
// then an existing target stays as it was, and a file never committed leaves nothing behind.
//
// Another thread may end every write in progress with AbandonWrites.

#include <string>
#include <string_view>

#include "output/OutputTarget.h"
#include "output/WriteEntries.h"

// Whether the writer of the contents makes files of its own beside TemporaryPath (libzip
// writes its archive to a file next to it and renames it into its place).
enum class TWriterFiles { One, Beside };

class TFileReplacement {
public:
    // Makes the temporary file. Raises TOutputError, also for a file to replace that the
    // process may not write (WriteProtection), unless `force`.
    explicit TFileReplacement(std::string target, TWriterFiles writer = TWriterFiles::One, bool force = false);
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Where the contents go: through Write, or by a writer that opens the file of this name
    // itself (and, for TWriterFiles::Beside, replaces it).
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
    // Names the unnamed file by the target's name, replacing the file there when `replaces`.
    void PutUnnamedInPlace(bool replaces);
    void CommitInPlace();
    // Whether the file is unnamed, not in a private folder.
    bool Unnamed() const;
    // A new descriptor of the complete contents, for reading; -1 and errno.
    int OpenContents() const;
    // Closes the temporary file and removes the private folder with what is left in it.
    void Discard();

    std::string name_;  // as the operator gave it, for messages
    TOutputTarget target_;
    TDescriptor in_;       // O_PATH: the folder the temporary file is made in
    TWriteFolder folder_;  // the private folder, when the file is made in one
    std::string temporary_;
    int fd_ = -1;  // the unnamed file, or the file in the private folder until Commit
};

// Ends every write in progress from any thread: removes their private folders and makes
// every later step of theirs fail, so that no replaced target changes from here on. Returns
// whether a write was in progress (a rename already under way is let finish first and then
// counts as done). For a program that ends at once afterwards.
bool AbandonWrites();

// Whether AbandonWrites was called.
bool WritesAbandoned();
