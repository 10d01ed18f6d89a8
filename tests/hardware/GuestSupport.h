// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the guest's test driver and its benchmark share: the guest's layout, its users, the
// kernel modules, running a check in a child process under another identity, and the
// port's registers.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// Where the host's initramfs puts things.
inline constexpr char GuestProgramDir[] = "/vantrel";  // the real DLPortIO.so and the programs
inline constexpr char GuestModuleDir[] = "/modules";   // the kernel's parport modules, uncompressed

inline constexpr uid_t GuestUser = 1000;  // an ordinary user, in no group
inline constexpr gid_t LpGroup = 7;       // Debian's lp group, which udev gives /dev/parportN

inline constexpr std::uint32_t DataRegister = 0x378;
inline constexpr std::uint32_t StatusRegister = 0x379;
inline constexpr char ParportDevice[] = "/dev/parport0";

// Who a child runs as: root, or GuestUser with the given groups, keeping CAP_SYS_RAWIO
// alone when `keepRawio`.
struct TIdentity {
    bool Root = false;
    std::vector<gid_t> Groups;
    bool KeepRawio = false;
};

inline const TIdentity AsRoot{true, {}, false};
inline const TIdentity AsUser{false, {}, false};
inline const TIdentity AsLpMember{false, {LpGroup}, false};
inline const TIdentity AsRawioHolder{false, {}, true};

// Starts `run` in a child with `identity`; the child ends with the exit code it returns (2
// when the identity cannot be taken). Its standard error goes to `errorFd` when that is not -1.
pid_t StartChild(const TIdentity& identity, const std::function<int()>& run, int errorFd = -1);
// The child's exit code; -1 when it did not end by itself within `timeOutMs` (it is then killed).
int WaitForChild(pid_t child, int timeOutMs);

// Runs `check` in a child with `identity`; true when it returns true. The child's standard
// error goes to `errors` when that is not null.
bool InChild(const TIdentity& identity, const std::function<bool()>& check, std::string* errors = nullptr);

// Everything a file descriptor gives until its end.
std::string ReadAll(int fd);

// Loads a module from GuestModuleDir ("parport_pc", say) with its parameters; false, said on
// standard output, when the kernel refuses.
bool LoadModule(const char* name, const char* parameters = "");

// Waits until `path` exists (a device node that devtmpfs makes when a driver binds).
bool WaitForFile(const char* path);

// The process's effective capability mask, from /proc/self/status.
std::uint64_t EffectiveCapabilities();

long long NowNs();
