// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt wants XDG_RUNTIME_DIR and, where it is unset, makes /tmp/runtime-USER, which outlives the
// test. A test program that starts Qt holds one of these first: where the variable is unset,
// it points it at a private folder of its own and removes the folder at the end.

#include <cstdlib>
#include <filesystem>
#include <string>

class TPrivateRuntimeDir {
public:
    TPrivateRuntimeDir()
    {
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        if (given != nullptr && *given != '\0')
            return;
        std::string folder = (std::filesystem::temp_directory_path() / "vantrel-runtime-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)  // mode 0700, as the variable requires
            return;
        folder_ = folder;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    ~TPrivateRuntimeDir()
    {
        if (folder_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TPrivateRuntimeDir(const TPrivateRuntimeDir&) = delete;
    TPrivateRuntimeDir& operator=(const TPrivateRuntimeDir&) = delete;

private:
    std::string folder_;
};
