// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entries of a zip archive (a sigrok session file) as libzip reads them.

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>

// Each entry of a zip archive by name, with its contents.
inline std::map<std::string, std::string> Entries(const std::string& file)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << file << ": libzip error " << error;
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string contents(stat.size, '\0');
        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(entry, contents.data(), stat.size), static_cast<zip_int64_t>(stat.size)) << stat.name;
        zip_fclose(entry);
        entries[stat.name] = contents;
    }
    zip_discard(archive);
    return entries;
}
