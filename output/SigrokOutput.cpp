// SPDX-License-Identifier: GPL-3.0-or-later
#include "SigrokOutput.h"

#include <libsigrok/libsigrok.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "sampling/SampleBuffer.h"
#include "output/CaptureView.h"
#include "output/FileReplacement.h"

namespace {

// Samples handed to the module at a time: the shifted copy of one piece is all the memory
// the feed adds.
constexpr std::size_t PieceSamples = 1 << 16;

constexpr const char* ModuleId = "vcd";

struct TOutputDeleter {
    void operator()(const sr_output* output) const { sr_output_free(output); }
};
struct TOptionsDeleter {
    void operator()(GHashTable* options) const { g_hash_table_destroy(options); }
};
struct TVariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

// The port as libsigrok sees it: five logic channels, channel k being status bit 3 + k.
// One for the process, made on first use: libsigrok has no call that frees a device its
// user made.
const sr_dev_inst* PortDevice()
{
    static sr_dev_inst* const device = [] {
        sr_dev_inst* made = sr_dev_inst_user_new("Vantrel", "LPT status", nullptr);
        for (int line = 0; line < StatusLineCount; ++line)
            sr_dev_inst_channel_add(made, line, SR_CHANNEL_LOGIC, std::string(StatusLineNames[line]).c_str());
        return made;
    }();
    return device;
}

// libsigrok's last error message while it is held, in place of its printing to standard
// error: the error the write raises tells it.
class TSigrokErrors {
public:
    TSigrokErrors() { sr_log_callback_set(Keep, this); }
    ~TSigrokErrors() { sr_log_callback_set_default(); }
    TSigrokErrors(const TSigrokErrors&) = delete;
    TSigrokErrors& operator=(const TSigrokErrors&) = delete;

    const std::string& Last() const { return last_; }

private:
    static int Keep(void* errors, int level, const char* format, va_list arguments)
    {
        if (level <= SR_LOG_ERR) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, arguments);
            static_cast<TSigrokErrors*>(errors)->last_ = text;
        }
        return SR_OK;
    }

    std::string last_;
};

// One output instance from the header packet to the end packet.
class TSigrokFeed {
public:
    explicit TSigrokFeed(TFileReplacement& file)
        : file_(file),
          options_(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                         reinterpret_cast<GDestroyNotify>(g_variant_unref)))
    {
        const sr_output_module* found = sr_output_find(const_cast<char*>(ModuleId));
        if (found == nullptr)
            file_.Fail(std::string("libsigrok has no output module ") + ModuleId);
        output_.reset(sr_output_new(found, options_.get(), PortDevice(), nullptr));
        if (!output_)
            file_.Fail(std::string("libsigrok's output module ") + ModuleId + " refused to start");
    }

    // Output of the caller's own for the module's file.
    void Add(std::string_view text) { file_.Write(text); }

    void Send(int type, const void* payload)
    {
        const sr_datafeed_packet packet{static_cast<std::uint16_t>(type), payload};
        GString* out = nullptr;
        const int result = sr_output_send(output_.get(), &packet, &out);
        if (out != nullptr) {
            const std::unique_ptr<GString, void (*)(GString*)> text(out, [](GString* s) { g_string_free(s, TRUE); });
            if (result == SR_OK)
                file_.Write({out->str, out->len});
        }
        if (result != SR_OK)
            file_.Fail(errors_.Last().empty() ? std::string("libsigrok: ") + sr_strerror(result) : errors_.Last());
    }

private:
    TFileReplacement& file_;
    TSigrokErrors errors_;
    std::unique_ptr<GHashTable, TOptionsDeleter> options_;
    std::unique_ptr<const sr_output, TOutputDeleter> output_;
};

void SendSampleRate(TSigrokFeed& feed, std::uint64_t rate)
{
    const std::unique_ptr<GVariant, TVariantDeleter> value(g_variant_ref_sink(g_variant_new_uint64(rate)));
    sr_config rateConfig{SR_CONF_SAMPLERATE, value.get()};
    GSList config{&rateConfig, nullptr};
    const sr_datafeed_meta meta{&config};
    feed.Send(SR_DF_META, &meta);
}

// libsigrok's module keeps no trigger position: a comment of VCD's own carries it, before
// the module's header (the declarations may come in any order).
void AddTriggerComment(TSigrokFeed& feed, const TTriggerMark& mark)
{
    feed.Add("$comment\n  " + TriggerMarkText(mark) + "\n$end\n");
}

}  // namespace

void WriteVcdThroughSigrok(TFileReplacement& file, const TCaptureView& capture)
{
    if (capture.SampleRateHz == 0)
        file.Fail("the vcd format needs a sample rate");  // its timescale comes from it
    TSigrokFeed feed(file);
    sr_datafeed_header header{1, {}};
    ::gettimeofday(&header.starttime, nullptr);
    feed.Send(SR_DF_HEADER, &header);
    SendSampleRate(feed, capture.SampleRateHz);
    if (capture.Trigger)
        AddTriggerComment(feed, *capture.Trigger);

    // The status lines come down to bits 0 to 4, one byte a sample.
    const auto piece = std::make_unique<std::uint8_t[]>(PieceSamples);
    ForEachPiece(capture, PieceSamples, [&](const std::uint8_t* samples, std::size_t count) {
        std::transform(samples, samples + count, piece.get(),
                       [](std::uint8_t sample) { return static_cast<std::uint8_t>(sample >> FirstStatusBit); });
        sr_datafeed_logic logic{count, 1, piece.get()};
        feed.Send(SR_DF_LOGIC, &logic);
    });
    feed.Send(SR_DF_END, nullptr);
}
