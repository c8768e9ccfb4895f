// Properties of what flood control reads, and of the console's cleaning, on any text:
// - the wait a refusal names is within 0 and kLongestFloodWait, and there is one exactly when
//   the text holds a digit; the two forms servers write read back as the wait they were made
//   from;
// - a FloodControl value reads as auto, off or N/S within its limits, and what it reads as is
//   formatted to a text that reads back the same; every N/S within the limits survives the
//   round trip;
// - IsLoopbackHost takes any text, and brackets around a host change nothing;
// - Printable leaves no control character (line breaks kept only when asked) and no byte that is
//   not UTF-8, changes nothing a second time, and leaves plain text as it was.
#include <console.h>
#include <flood_control.h>
#include <flood_setting.h>

#include <algorithm>
#include <chrono>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;
using std::chrono::milliseconds;

void CheckWait(std::string_view text) {
    const auto wait = quorvell::FloodWaitOf(text);
    const bool digit =
        std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    Require(wait.has_value() == digit, "a wait is read exactly when the text holds a number");
    if (wait)
        Require(*wait >= milliseconds(0) && *wait <= quorvell::kLongestFloodWait,
                "the wait is within its bounds");
}

void CheckWaitForms(std::uint32_t number) {
    const milliseconds longest = quorvell::kLongestFloodWait;
    const auto seconds =
        quorvell::FloodWaitOf("please wait " + std::to_string(number) + " seconds");
    Require(seconds == std::min(milliseconds(std::int64_t{number} * 1000), longest),
            "\"please wait N seconds\" reads as N seconds");
    const auto ms = quorvell::FloodWaitOf("retry in " + std::to_string(number) + "ms");
    Require(ms == std::min(milliseconds(number), longest), "\"retry in Nms\" reads as N ms");
}

void CheckFloodControl(std::string_view text, std::uint32_t commands, std::uint32_t windowMs) {
    using hulmaris::FloodControl;
    const auto read = hulmaris::ParseFloodControl(text);
    if (read) {
        if (read->mode == FloodControl::Mode::kPaced)
            Require(read->commands >= 1 && read->commands <= hulmaris::kMostFloodCommands &&
                        read->windowMs >= 1 && read->windowMs <= hulmaris::kLongestFloodWindowMs,
                    "N/S is within its limits");
        else
            Require(read->commands == 0 && read->windowMs == 0, "auto and off carry no numbers");
        Require(hulmaris::ParseFloodControl(hulmaris::FormatFloodControl(*read)) == read,
                "what a value reads as is formatted to a text that reads back the same");
    }
    const FloodControl paced{
        FloodControl::Mode::kPaced,
        static_cast<std::int32_t>(1 + commands % hulmaris::kMostFloodCommands),
        static_cast<std::int32_t>(1 + windowMs % hulmaris::kLongestFloodWindowMs)};
    Require(hulmaris::ParseFloodControl(hulmaris::FormatFloodControl(paced)) == paced,
            "every N/S within the limits survives the round trip");
}

void CheckHost(std::string_view host) {
    if (host.find_first_of("[]") != std::string_view::npos) return;
    Require(
        hulmaris::IsLoopbackHost(host) == hulmaris::IsLoopbackHost("[" + std::string(host) + "]"),
        "brackets around a host change nothing");
}

bool Clean(std::string_view shown, bool lineBreaksKept) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        const bool lineBreak =
            c == '\n' || (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n');
        if ((c < 0x20 && !(lineBreaksKept && lineBreak)) || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0)
            return false;
    }
    return true;
}

void CheckPrintable(std::string_view text) {
    for (const auto breaks : {hulmaris::LineBreaks::kKeep, hulmaris::LineBreaks::kShow}) {
        const bool kept = breaks == hulmaris::LineBreaks::kKeep;
        const std::string shown = hulmaris::Printable(text, breaks);
        Require(Clean(shown, kept), "no control character is left");
        Require(hulmaris::Printable(shown, breaks) == shown, "cleaning twice changes nothing");
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (plain) Require(shown == text, "plain text stays as it is");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    std::uint32_t numbers[2] = {};
    for (auto& n : numbers)
        for (int i = 0; i < 4; ++i) n = n << 8 | input.Byte();
    const std::string_view text = input.Rest();

    CheckWait(text);
    CheckWaitForms(numbers[0]);
    CheckFloodControl(text, numbers[0], numbers[1]);
    CheckHost(text);
    CheckPrintable(text);
    return 0;
}
