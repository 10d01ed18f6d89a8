// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionFile.h"

#include <libsigrok/libsigrok.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/CaptureOutput.h"
#include "output/FileReplacement.h"

namespace {

// Deflate's best level, as sigrok-cli's own session files have it: the samples of a few
// lines, long runs of one byte, come out many times smaller than at the fastest level, and the
// write still takes no longer than sigrok-cli's of the same samples.
constexpr zip_uint32_t CompressionLevel = 9;

// The metadata as libsigrok's srzip output writes it for `lines`.
std::string Metadata(std::uint64_t rateHz, const TSampleLines& lines)
{
    const std::unique_ptr<char, void (*)(void*)> rate(sr_samplerate_string(rateHz), g_free);
    std::string text = std::string("[global]\nsigrok version=") + sr_package_version_string_get() +
                       "\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" + std::to_string(lines.Count()) +
                       "\nsamplerate=" + rate.get() + "\ntotal analog=0\n";
    for (std::size_t line = 0; line < lines.Count(); ++line)
        text += "probe" + std::to_string(line + 1) + "=" + std::string(lines.Name(line)) + "\n";
    return text + "unitsize=" + std::to_string(lines.UnitSize()) + "\n";
}

// The capture's samples as libzip reads an entry's data: each sample's lines packed into its
// unit (line k at bit k, the low byte first), piece by piece into libzip's own buffer, from
// the samples whole or as their reader makes them.
class TLogicSource {
public:
    explicit TLogicSource(const TCaptureView& capture) : capture_(capture), unit_(capture.Lines.UnitSize())
    {
        zip_error_init(&error_);
    }
    ~TLogicSource() { zip_error_fini(&error_); }
    TLogicSource(const TLogicSource&) = delete;
    TLogicSource& operator=(const TLogicSource&) = delete;

    static zip_int64_t Serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<TLogicSource*>(state)->Answer(data, length, command);
    }

private:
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
                carryAt_ = carryEnd_ = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return static_cast<zip_int64_t>(Read(static_cast<std::uint8_t*>(data), length));
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                zip_stat_t* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = capture_.Count * unit_;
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

    // Up to `length` bytes of the packed units. libzip asks for any number of bytes and takes a
    // read of none for the end, so a unit that does not fit whole is packed aside and the rest
    // of it given first at the next read.
    std::size_t Read(std::uint8_t* into, std::size_t length)
    {
        std::size_t given = 0;
        while (given < length) {
            if (carryAt_ < carryEnd_) {
                const std::size_t part = std::min(length - given, carryEnd_ - carryAt_);
                std::memcpy(into + given, carry_.data() + carryAt_, part);
                carryAt_ += part;
                given += part;
                continue;
            }
            const std::size_t whole = (length - given) / unit_;
            if (whole == 0) {
                if (Pack(carry_.data(), 1) == 0)
                    break;
                carryAt_ = 0;
                carryEnd_ = unit_;
                continue;
            }
            const std::size_t packed = Pack(into + given, whole);
            given += packed * unit_;
            if (packed < whole)
                break;  // the samples have all been given
        }
        return given;
    }

    // Packs the next samples, at most `count`, into `units`; returns how many there were.
    std::size_t Pack(std::uint8_t* units, std::size_t count)
    {
        count = std::min(count, capture_.Count - at_);
        if (!capture_.Reader) {
            capture_.Lines.PackInto(capture_.Samples + at_, count, units);
            at_ += count;
            return count;
        }
        // The reader's samples pass through a piece of our own on their way to units.
        if (piece_.empty())
            piece_.resize(PieceSamples);
        std::size_t packed = 0;
        while (packed < count) {
            const std::size_t read = capture_.Reader(piece_.data(), std::min(count - packed, piece_.size()));
            if (read == 0)
                break;
            capture_.Lines.PackInto(piece_.data(), read, units + packed * unit_);
            packed += read;
        }
        at_ += packed;
        return packed;
    }

    static constexpr std::size_t PieceSamples = 1 << 16;
    const TCaptureView& capture_;
    const std::size_t unit_;
    std::vector<TSample> piece_;
    std::size_t at_ = 0;
    std::array<std::uint8_t, sizeof(TSample)> carry_{};  // a unit packed aside, given from carryAt_
    std::size_t carryAt_ = 0;
    std::size_t carryEnd_ = 0;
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
    const std::string metadata = Metadata(capture.SampleRateHz, capture.Lines);
    TLogicSource logic(capture);
    TArchive archive(file);
    archive.AddBytes("version", version);
    archive.AddBytes("metadata", metadata);
    archive.AddFunction("logic-1-1", TLogicSource::Serve, &logic);
    archive.Close();
}
