// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The buffer dump: SampleBuffer written out as the text file "buf_data.txt", one sample
// per line with its five status lines spelled out, for the operator to take elsewhere.
// The command-line programs write the same file from samples of their own.
//
//   DumpBuffer      writes the file, or raises EInOutError with the first failure
//   DumpSamples     the same file from any samples, under any name
//   DumpText        the same bytes in memory
//   FormatDumpLine  one data line, as every one of the above writes it
//   IoErrorCode     the I/O error code for a failed system call's errno
//   IoErrorText     the operator's text for an I/O error code

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A relative name: the file lands in the process's current directory.
inline constexpr char DumpFileName[] = "buf_data.txt";

// Writes the header and indices 0 to 65534 of SampleBuffer to DumpFileName, replacing
// any earlier file. Output goes to the system in 128-byte pieces. The file is locked
// against other writers while it changes: when another process holds a lock on it, the
// dump fails with IoSharingViolation and leaves it as it was.
// The first failure ends the dump: the file is closed, the lines already handed to the
// system stay in it, and EInOutError(code, IoErrorText(code)) is raised.
void DumpBuffer();

// A dump file always holds this many data lines after its header.
inline constexpr std::size_t DumpSampleLines = 65535;

// Writes a dump file named `fileName` as DumpBuffer does, with `samples` on the first data
// lines (at most DumpSampleLines of them) and zero lines after them.
void DumpSamples(const char* fileName, std::span<const std::uint8_t> samples);

// The bytes DumpSamples writes for `samples`.
std::string DumpText(std::span<const std::uint8_t> samples);

// The first line, with its line end.
inline constexpr std::string_view DumpFileHeader = "bajt bit7_BUSY bit6_ACK bit5_PAPEROUT bit4_ONLINE bit3_/ERROR\r\n";

// "255 1 1 1 1 1" and the line end.
inline constexpr std::size_t MaxDumpLineLength = 15;

// Writes the data line of `sample` with its line end at `out`; returns its length. The
// value in decimal without padding, then bits 7 down to 3, each after a space.
std::size_t FormatDumpLine(std::uint8_t sample, char* out);

// The I/O error codes with a text of their own, and the two the dump adds.
inline constexpr int IoFileNotFound = 2;
inline constexpr int IoInvalidFilename = 3;
inline constexpr int IoTooManyOpenFiles = 4;
inline constexpr int IoAccessDenied = 5;
inline constexpr int IoReadBeyondEnd = 100;        // kept with its text, though no dump raises it
inline constexpr int IoDiskFull = 101;             // a write the system took only in part
inline constexpr int IoInvalidNumericInput = 106;  // kept with its text, though no dump raises it
inline constexpr int IoSharingViolation = 32;      // another process holds a lock on the file
inline constexpr int IoNoSpace = 112;              // the file system or the quota is full

// Any other errno e is reported as IoOtherErrnoBase + e ("I/O error 1005" for EIO), which
// keeps it clear of every code above and lets the errno be read back from the text.
inline constexpr int IoOtherErrnoBase = 1000;

int IoErrorCode(int errnoValue);

// The text without a full stop; the error box adds one.
std::string IoErrorText(int code);
