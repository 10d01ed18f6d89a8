// SPDX-License-Identifier: GPL-3.0-or-later
// The real port library on a machine that gives no port access (no CAP_SYS_RAWIO and no
// /dev/parport*): the open fails cleanly, says why, and no read faults. Its working path is
// tested in a QEMU guest with an emulated parallel port.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <sys/io.h>

#include "portio/DLPortIO.h"
#include "portio/TDLPortIO.h"

namespace {

const std::string RealLibrary = std::string(VANTREL_BIN_DIR) + "/DLPortIO.so";

bool AnyParallelPort()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/sys/dev/parport", ignored))
        if (entry.path().filename().string().rfind("parport", 0) == 0)
            return true;
    return false;
}

bool MachineGivesPortAccess()
{
    if (ioperm(0x378, 8, 1) == 0) {
        ioperm(0x378, 8, 0);
        return true;
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored))
        if (entry.path().filename().string().rfind("parport", 0) == 0)
            return true;
    return false;
}

class RealPortWithoutAccess : public testing::Test {
protected:
    void SetUp() override
    {
        if (MachineGivesPortAccess())
            GTEST_SKIP() << "this machine gives port access; the QEMU test covers it";
    }
};

TEST_F(RealPortWithoutAccess, TheComponentStaysInactiveAndLeavesTheLibraryUnloaded)
{
    TDLPortIO port;
    port.DriverPath = VANTREL_BIN_DIR;
    port.OpenDriver();
    EXPECT_FALSE(port.ActiveHW());
    EXPECT_EQ(port.ReadPortUchar(), nullptr);
    EXPECT_EQ(dlopen(RealLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(RealPortWithoutAccess, TheRefusedOpenSaysWhyForEachWayItTried)
{
    void* library = dlopen(RealLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto open = reinterpret_cast<decltype(&VantrelPortOpen)>(dlsym(library, "VantrelPortOpen"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    dlclose(library);
    // The kernel's errno: EPERM without the capability, ENOSYS where it has no ioperm at all;
    // every block asked for is named.
    const std::string ioperm = "DLPortIO.so: direct I/O (ioperm) 0x378-0x37F, 0x278-0x27F and 0x3BC-0x3BF: ";
    const std::string firstLine = said.substr(0, said.find('\n') + 1);
    EXPECT_TRUE(firstLine == ioperm + std::strerror(EPERM) + '\n' || firstLine == ioperm + std::strerror(ENOSYS) + '\n')
        << said;
    if (!AnyParallelPort()) {
        EXPECT_EQ(said.substr(firstLine.size()), "DLPortIO.so: no parallel port found\n");
    }
}

TEST_F(RealPortWithoutAccess, EveryReadGivesFFAndEveryWriteAndTestOfTheLinesIsDroppedWithoutAFault)
{
    void* library = dlopen(RealLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto open = reinterpret_cast<decltype(&VantrelPortOpen)>(dlsym(library, "VantrelPortOpen"));
    const auto close = reinterpret_cast<decltype(&VantrelPortClose)>(dlsym(library, "VantrelPortClose"));
    const auto read = reinterpret_cast<decltype(&DlPortReadPortUchar)>(dlsym(library, "DlPortReadPortUchar"));
    const auto readLong = reinterpret_cast<decltype(&DlPortReadPortUlong)>(dlsym(library, "DlPortReadPortUlong"));
    const auto write = reinterpret_cast<decltype(&DlPortWritePortUchar)>(dlsym(library, "DlPortWritePortUchar"));
    const auto writeBuffer =
        reinterpret_cast<decltype(&DlPortWritePortBufferUchar)>(dlsym(library, "DlPortWritePortBufferUchar"));
    const auto inputs = reinterpret_cast<decltype(&VantrelPortInputs)>(dlsym(library, "VantrelPortInputs"));

    testing::internal::CaptureStderr();  // the refusal's reasons
    const auto expectNothingReached = [&] {
        for (const std::uint32_t port : {0x378u, 0x379u, 0x37Au, 0x279u, 0x3BDu, 0x80u})
            EXPECT_EQ(read(port), 0xFF) << port;
        EXPECT_EQ(readLong(0x378), 0xFFFFFFFFu);
        write(0x378, 0x55);
        const std::uint8_t bytes[2] = {1, 2};
        writeBuffer(0x37A, bytes, 2);
        for (const std::uint32_t base : {0x378u, 0x278u, 0x3BCu})  // a test of the lines would fault
            EXPECT_EQ(inputs(base, VantrelInputsData | VantrelInputsControl), 0u) << base;
    };
    expectNothingReached();
    EXPECT_EQ(open(), 0);
    expectNothingReached();
    close();
    expectNothingReached();
    testing::internal::GetCapturedStderr();
    dlclose(library);
}

}  // namespace
