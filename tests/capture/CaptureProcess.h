// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// vantrel-capture as the tests start it: a real process with its own environment, its
// standard error kept in a file, and real signals sent to it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/portio/PortTestSupport.h"
#include "tests/support/Eventually.h"

// Whether the program runs under a sanitizer, whose shadow memory fits under no address
// space limit.
inline constexpr bool Sanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

inline const std::string DemoCapture = std::string(VANTREL_DEMO_DIR) + "/vantrel-capture";

struct TCaptureResult {
    int ExitCode = -1;   // -1 when it did not end by exit
    std::string Errors;  // what it wrote on standard error
    std::string Output;  // and on standard output
};

class TCaptureProcess {
public:
    // Starts `program` with `arguments` in `directory`, with the simulated port's settings
    // taken from `environment` alone (VANTREL_SIM_* of the test's own environment are dropped).
    // Its standard error goes to `terminal` when one is named, or to the descriptor
    // `standardError` when one is given (then Errors has nothing).
    TCaptureProcess(const std::vector<std::string>& arguments, const std::string& directory,
                    const std::map<std::string, std::string>& environment = {},
                    const std::string& program = DemoCapture, const std::string& terminal = "", int standardError = -1);
    ~TCaptureProcess();
    TCaptureProcess(const TCaptureProcess&) = delete;
    TCaptureProcess& operator=(const TCaptureProcess&) = delete;

    void Interrupt() const;  // a Ctrl-C: SIGINT to the process
    pid_t Pid() const { return pid_; }
    void Send(int signal) const;
    // What it has written on standard error so far.
    std::string Errors() const;
    // Waits for its end; kills it and fails the test after `timeout`, which only catches hangs.
    TCaptureResult Wait(std::chrono::seconds timeout = std::chrono::seconds(120));

private:
    TScratchDir errorsDir_;  // apart from `directory`, which holds only what the capture wrote
    std::string errorsFile_;
    std::string outputFile_;
    pid_t pid_ = -1;
};

// The arguments that run `program` with `arguments` through /bin/sh after `script`
// ("ulimit -v 100000", "umask 027"), for a TCaptureProcess of the program /bin/sh.
std::vector<std::string> AfterShell(const std::string& script, const std::vector<std::string>& arguments,
                                    const std::string& program = DemoCapture);
inline const std::string Shell = "/bin/sh";

// Runs one capture to its end.
TCaptureResult RunCapture(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::map<std::string, std::string>& environment = {},
                          const std::string& program = DemoCapture);

// The simulated port's log, read back: each read's value, the control register's apart,
// and whether any read or other event followed the port's close.
struct TPortLog {
    struct TWrite {
        std::uint32_t Address;
        std::uint8_t Value;
        long long Time;  // CLOCK_MONOTONIC ns
    };
    std::vector<TWrite> Writes;        // of any register, in order
    std::vector<std::uint8_t> Reads;   // in order, of every register but the control register
    std::vector<long long> ReadTimes;  // CLOCK_MONOTONIC ns of each
    std::vector<std::uint32_t> ReadAddresses;
    std::vector<std::uint8_t> ControlReads;  // of the control register at any base
    std::vector<long long> ControlReadTimes;
    bool Opened = false;
    bool Closed = false;
    long long CloseTime = 0;
    bool EventAfterClose = false;
};
TPortLog ReadPortLog(const std::string& file);

// A pseudo-terminal for a program's standard error, read on the test's side.
class TTerminal {
public:
    TTerminal();
    ~TTerminal();
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    const std::string& Path() const { return path_; }  // the program's side
    // What the program has written so far.
    std::string Read();

private:
    int master_ = -1;
    std::string path_;
};

// A status script (VANTREL_SIM_STATUS) whose reads return `samples` in order, runs of one
// value written as V*N.
std::string StatusScript(const std::vector<std::uint8_t>& samples);

// The names of the files in `directory`, sorted.
std::vector<std::string> FilesIn(const std::string& directory);

// The size of `file` in bytes; 0 when it does not exist.
std::uintmax_t SizeOf(const std::string& file);
