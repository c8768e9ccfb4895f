#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "fields.h"

namespace quorvell {

// Builds one command line. This is the only code that formats parameters: every key is checked
// (see CheckKey) and every value escaped.
class CommandText {
public:
    explicit CommandText(std::string_view word) : FText(word) {}

    CommandText& Param(std::string_view key, std::string_view value) {
        FText += FormatParam(key, value);
        return *this;
    }
    CommandText& Param(std::string_view key, const std::string& value) {
        return Param(key, std::string_view(value));
    }
    CommandText& Param(std::string_view key, const char* value) {
        return Param(key, std::string_view(value));
    }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    CommandText& Param(std::string_view key, T value) {
        return Param(key, std::string_view(std::to_string(value)));
    }
    // One parameter per key; values shorter than keys are refused (std::invalid_argument),
    // surplus values are ignored.
    CommandText& Params(const std::vector<std::string>& keys,
                        const std::vector<std::string>& values) {
        if (values.size() < keys.size())
            throw std::invalid_argument(FText + ": fewer values than keys");
        for (std::size_t i = 0; i < keys.size(); ++i) Param(keys[i], values[i]);
        return *this;
    }
    CommandText& Flag(std::string_view flag, bool present) {
        if (present) (FText += ' ') += flag;
        return *this;
    }
    CommandText& Options(const ListOptions& options) {
        options.ForEachFlag([this](std::string_view flag) { Flag(flag, true); });
        return *this;
    }
    CommandText& Raw(std::string_view text) {
        FText += text;
        return *this;
    }

    // One entry of a batch: its pairs are joined by blanks.
    class Entry {
    public:
        explicit Entry(std::string& text) : FText(text) {}
        Entry& Param(std::string_view key, std::string_view value) {
            const std::string pair = FormatParam(key, value);
            FText.append(FFirst ? pair.substr(1) : std::string_view(pair));
            FFirst = false;
            return *this;
        }
        Entry& Param(std::string_view key, const std::string& value) {
            return Param(key, std::string_view(value));
        }
        Entry& Param(std::string_view key, const char* value) {
            return Param(key, std::string_view(value));
        }
        template <std::integral T>
            requires(!std::same_as<T, bool> && !std::same_as<T, char>)
        Entry& Param(std::string_view key, T value) {
            return Param(key, std::string_view(std::to_string(value)));
        }

    private:
        std::string& FText;
        bool FFirst = true;
    };

    // Appends one blank, then `count` entries separated by "|", each filled by
    // fill(entry, index). No entries leave the command ending in that blank.
    template <class Fill>
    CommandText& Batch(std::size_t count, Fill&& fill) {
        FText += ' ';
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) FText += '|';
            Entry entry(FText);
            fill(entry, i);
        }
        return *this;
    }

    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

}  // namespace quorvell
