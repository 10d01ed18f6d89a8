// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh directory of its own as the current directory for as long as the object lives;
// it is removed, with what the dump wrote there, at the end.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

class TempCurrentDirectory {
public:
    explicit TempCurrentDirectory(const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : previous_(std::filesystem::current_path())
    {
        std::string pattern = (base / "vantrel-dump-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                                    std::error_code(errno, std::generic_category()));
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~TempCurrentDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempCurrentDirectory(const TempCurrentDirectory&) = delete;
    TempCurrentDirectory& operator=(const TempCurrentDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
