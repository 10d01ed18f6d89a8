// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <dlfcn.h>

TScratchDir::TScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-portio-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch directory");
    path_ = pattern;
}

TScratchDir::~TScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string FakeLibrary(const std::string& name)
{
    return std::string(FAKE_PORT_DIR) + '/' + name + ".so";
}

std::string PlaceAsPortLibrary(const std::string& library, const std::string& directory)
{
    std::string copy = directory + "/DLPortIO.so";
    std::filesystem::copy_file(library, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

void WriteFile(const std::string& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> ReadLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool SplitLogLine(const std::string& line, std::string& event, long long& t)
{
    const auto space = line.rfind(' ');
    if (space == std::string::npos || space + 1 == line.size() ||
        line.find_first_not_of("0123456789", space + 1) != std::string::npos)
        return false;
    event = line.substr(0, space);
    t = std::stoll(line.substr(space + 1));
    return true;
}

bool IsLoaded(const std::string& path)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return false;
    dlclose(library);
    return true;
}
