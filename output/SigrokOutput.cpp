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

const char* ModuleId(TSigrokModule module)
{
    switch (module) {
    case TSigrokModule::Vcd:
        return "vcd";
    case TSigrokModule::Csv:
        return "csv";
    }
    return "";
}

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

// The module's options: a CSV's columns are titled with the channel names.
std::unique_ptr<GHashTable, TOptionsDeleter> ModuleOptions(TSigrokModule module)
{
    std::unique_ptr<GHashTable, TOptionsDeleter> options(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    if (module == TSigrokModule::Csv)
        g_hash_table_insert(options.get(), const_cast<char*>("label"), g_variant_ref_sink(g_variant_new_string("channel")));
    return options;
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
    TSigrokFeed(TFileReplacement& file, TSigrokModule module)
        : file_(file), options_(ModuleOptions(module))
    {
        const sr_output_module* found = sr_output_find(const_cast<char*>(ModuleId(module)));
        if (found == nullptr)
            file_.Fail(std::string("libsigrok has no output module ") + ModuleId(module));
        output_.reset(sr_output_new(found, options_.get(), PortDevice(), nullptr));
        if (!output_)
            file_.Fail(std::string("libsigrok's output module ") + ModuleId(module) + " refused to start");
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

// The CSV module asks only a device's driver for the rate, and a device made by its user
// has none: the header line it would write is added here, after the header it wrote.
void AddCsvSampleRate(TSigrokFeed& feed, std::uint64_t rate)
{
    const std::unique_ptr<char, void (*)(void*)> text(sr_samplerate_string(rate), g_free);
    feed.Add(std::string("; Samplerate: ") + text.get() + "\n");
}

// libsigrok's modules keep no trigger position: a comment of the format's own carries it,
// in VCD before the module's header (the declarations may come in any order), in CSV among
// the module's comment lines. A session file has no place for it.
void AddTriggerComment(TSigrokFeed& feed, TSigrokModule module, const TTriggerMark& mark)
{
    if (module == TSigrokModule::Vcd)
        feed.Add("$comment\n  " + TriggerMarkText(mark) + "\n$end\n");
    else if (module == TSigrokModule::Csv)
        feed.Add("; " + TriggerMarkText(mark) + "\n");
}

}  // namespace

void WriteThroughSigrok(TFileReplacement& file, TSigrokModule module, const TCaptureView& capture)
{
    if (module == TSigrokModule::Vcd && capture.SampleRateHz == 0)
        file.Fail("the vcd format needs a sample rate");  // its timescale comes from it
    TSigrokFeed feed(file, module);
    sr_datafeed_header header{1, {}};
    ::gettimeofday(&header.starttime, nullptr);
    feed.Send(SR_DF_HEADER, &header);
    if (capture.SampleRateHz > 0) {  // none: sigrok's "unknown"
        SendSampleRate(feed, capture.SampleRateHz);
        if (module == TSigrokModule::Csv)
            AddCsvSampleRate(feed, capture.SampleRateHz);
    }
    if (capture.Trigger)
        AddTriggerComment(feed, module, *capture.Trigger);

    // The status lines come down to bits 0 to 4, one byte a sample.
    const auto piece = std::make_unique<std::uint8_t[]>(PieceSamples);
    for (std::size_t at = 0; at < capture.Count; at += PieceSamples) {
        const std::size_t count = std::min(PieceSamples, capture.Count - at);
        std::transform(capture.Samples + at, capture.Samples + at + count, piece.get(),
                       [](std::uint8_t sample) { return static_cast<std::uint8_t>(sample >> FirstStatusBit); });
        sr_datafeed_logic logic{count, 1, piece.get()};
        feed.Send(SR_DF_LOGIC, &logic);
    }
    feed.Send(SR_DF_END, nullptr);
}
