// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionFile.h"

#include <libsigrok/libsigrok.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>

#include "sampling/SampleBuffer.h"
#include "output/CaptureOutput.h"
#include "output/FileReplacement.h"

namespace {

// Deflate's best level, as sigrok-cli's own session files have it: the samples of a few
// lines, long runs of one byte, come out many times smaller than at the fastest level, and the
// write still takes no longer than sigrok-cli's of the same samples.
constexpr zip_uint32_t CompressionLevel = 9;

// The metadata as libsigrok's srzip output writes it for the port's five lines.
std::string Metadata(std::uint64_t rateHz)
{
    const std::unique_ptr<char, void (*)(void*)> rate(sr_samplerate_string(rateHz), g_free);
    std::string text = std::string("[global]\nsigrok version=") + sr_package_version_string_get() +
                       "\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" + std::to_string(StatusLineCount) +
                       "\nsamplerate=" + rate.get() + "\ntotal analog=0\n";
    for (int line = 0; line < StatusLineCount; ++line)
        text += "probe" + std::to_string(line + 1) + "=" + std::string(StatusLineNames[line]) + "\n";
    return text + "unitsize=1\n";
}

// The capture's samples as libzip reads an entry's data: the status lines shifted down to
// bits 0 to 4, piece by piece into libzip's own buffer, from the samples whole or as their
// reader makes them.
class TLogicSource {
public:
    explicit TLogicSource(const TCaptureView& capture) : capture_(capture) { zip_error_init(&error_); }
    ~TLogicSource() { zip_error_fini(&error_); }
    TLogicSource(const TLogicSource&) = delete;
    TLogicSource& operator=(const TLogicSource&) = delete;

    static zip_int64_t Serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<TLogicSource*>(state)->Answer(data, length, command);
    }

private:
    static std::uint8_t Lines(std::uint8_t sample) { return static_cast<std::uint8_t>(sample >> FirstStatusBit); }

    zip_int64_t Answer(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // Samples that a reader makes come once.
            if (at_ > 0 && capture_.Reader) {
                zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            at_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* into = static_cast<std::uint8_t*>(data);
            std::size_t count = std::min<std::size_t>(length, capture_.Count - at_);
            if (capture_.Reader) {
                count = capture_.Reader(into, count);
                std::transform(into, into + count, into, Lines);
            } else {
                std::transform(capture_.Samples + at_, capture_.Samples + at_ + count, into, Lines);
            }
            at_ += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = capture_.Count;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const TCaptureView& capture_;
    std::size_t at_ = 0;
    zip_error_t error_;
};

// An archive being made; discarded unless closed.
class TArchive {
public:
    explicit TArchive(TFileReplacement& file) : file_(file)
    {
        int error = 0;
        archive_ = zip_open(file.TemporaryPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive_ == nullptr) {
            zip_error_t reason;
            zip_error_init_with_code(&reason, error);
            const std::string text = zip_error_strerror(&reason);
            zip_error_fini(&reason);
            file.Fail(text);
        }
    }
    ~TArchive()
    {
        if (archive_ != nullptr)
            zip_discard(archive_);
    }
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    // Adds an entry of `name` whose data stays where `source` reads it until Close.
    void Add(const char* name, zip_source_t* source)
    {
        const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive_, name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail();
        }
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, CompressionLevel) < 0)
            Fail();
    }
    void AddBytes(const char* name, const std::string& bytes)
    {
        Add(name, zip_source_buffer(archive_, bytes.data(), bytes.size(), 0));
    }
    void AddFunction(const char* name, zip_source_callback serve, void* state)
    {
        Add(name, zip_source_function(archive_, serve, state));
    }

    // Writes the archive.
    void Close()
    {
        if (zip_close(archive_) < 0)
            Fail();
        archive_ = nullptr;
    }

private:
    [[noreturn]] void Fail() const { file_.Fail(std::string("libzip: ") + zip_strerror(archive_)); }

    TFileReplacement& file_;
    zip_t* archive_ = nullptr;
};

}  // namespace

void WriteSessionFile(TFileReplacement& file, const TCaptureView& capture)
{
    const std::string version = "2";
    const std::string metadata = Metadata(capture.SampleRateHz);
    TLogicSource logic(capture);
    TArchive archive(file);
    archive.AddBytes("version", version);
    archive.AddBytes("metadata", metadata);
    archive.AddFunction("logic-1-1", TLogicSource::Serve, &logic);
    archive.Close();
}
