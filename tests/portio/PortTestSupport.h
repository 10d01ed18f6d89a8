// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the port tests share: scratch directories, the paths of the built libraries, putting
// a library in place as DLPortIO.so, and reading the files the libraries write.

#include <string>
#include <vector>

// A fresh directory, removed with all it holds when the object goes.
class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + '/' + name; }

private:
    std::string path_;
};

// The built fake port library `name` (see FakePortLibrary.cpp), e.g. "fake_port_full".
std::string FakeLibrary(const std::string& name);
// Copies `library` to `directory`/DLPortIO.so and returns the copy's path.
std::string PlaceAsPortLibrary(const std::string& library, const std::string& directory);

void WriteFile(const std::string& file, const std::string& text);
// The file's lines; none when it does not exist.
std::vector<std::string> ReadLines(const std::string& file);

// Splits a simulated port's log line "<event> <t>" into the event and the time; false when
// the line does not end in a time after one space.
bool SplitLogLine(const std::string& line, std::string& event, long long& t);

// True when the shared object at `path` is loaded in this process.
bool IsLoaded(const std::string& path);
