#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "platform.h"

namespace quorvell::platform {
namespace {

struct Utf16Case {
    std::string_view name;
    std::u16string_view utf16;
    std::optional<std::string_view> strict;  // nothing: broken UTF-16
    std::string_view replacing;
};
const Utf16Case kUtf16Cases[] = {
    {"ASCII", u"Host=127.0.0.1", "Host=127.0.0.1", "Host=127.0.0.1"},
    {"two and three bytes", u"Grüße – €", "Grüße – €", "Grüße – €"},
    {"a pair makes four bytes", u"🎧x", "🎧x", "🎧x"},
    {"the last of each length", u"\u007F\u07FF\uFFFF\U0010FFFF", "\u007F\u07FF\uFFFF\U0010FFFF",
     "\u007F\u07FF\uFFFF\U0010FFFF"},
    {"empty", u"", "", ""},
    {"a high surrogate at the end", u"a\xD83C", std::nullopt, "a\uFFFD"},
    {"a high surrogate before no low one", u"\xD83Cx", std::nullopt, "\uFFFDx"},
    {"two high surrogates, then a low one", u"\xD83C\xD83C\xDFA7", std::nullopt, "\uFFFD🎧"},
    {"a low surrogate first", u"\xDC00\xD800", std::nullopt, "\uFFFD\uFFFD"},
};

TEST(Utf16, BecomesUtf8AndBrokenUtf16IsRefusedOrReplaced) {
    for (const auto& c : kUtf16Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.strict);
        EXPECT_EQ(Utf8FromUtf16Replacing(c.utf16), c.replacing);
        if (c.strict) {
            EXPECT_EQ(Utf16FromUtf8(*c.strict), c.utf16);
        }
    }
}

// Ill-formed UTF-8 reaches a Windows console as the replacement characters the client shows
// for it elsewhere: the way there and back gives what DecodeUtf8 gives, on a table and on
// random bytes. Each input ends in a letter: DecodeUtf8 drops a lead byte that ends its text.
TEST(Utf16, IllFormedUtf8BecomesWhatTheDecoderMakesOfIt) {
    std::vector<std::string> inputs = {
        "a=\xC3\x28 b=\xC0\xAF c=\xED\xA0\x80 d=\xF0\x9F\x8E!",  // cut, overlong, surrogate
        "\xE2\x82",                                              // cut at the end
        "\xF4\x90\x80\x80 \xF5\xBF \xFF\xFE",                    // past U+10FFFF, never a lead
        "\xE0\x80\xAF \xF0\x80\x80\xAF",                         // overlong three and four
        "\x80\xBF\xC2",                                          // continuation bytes alone
    };
    std::mt19937 random(20261215);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 8, '\0');
        // Mostly bytes of multi-byte sequences, where the faults are.
        for (char& b : bytes) {
            const bool ascii = random() % 4 == 0;
            b = static_cast<char>(ascii ? random() % 0x80 : 0x80 + random() % 0x80);
        }
        inputs.push_back(bytes);
    }
    for (std::string& bytes : inputs) {
        bytes += 'x';
        const std::u16string utf16 = Utf16FromUtf8(bytes);
        const std::optional<std::string> back = Utf8FromUtf16(utf16);
        ASSERT_TRUE(back) << testing::PrintToString(bytes);
        ASSERT_EQ(*back, DecodeUtf8(bytes)) << testing::PrintToString(bytes);
    }
}

// The system's text for an error is one line of UTF-8: Windows ends its own with CR LF.
TEST(ErrorText, IsOneLineOfUtf8) {
    for (const std::error_code error :
         {std::make_error_code(std::errc::no_such_file_or_directory),
          std::make_error_code(std::errc::permission_denied),
          std::error_code(2, std::system_category()), std::error_code(5, std::system_category())}) {
        SCOPED_TRACE(error.message());
        const std::string text = ErrorText(error);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), ' ');
        EXPECT_EQ(DecodeUtf8(text), text);
    }
}

// The calls the backup's files go through take paths past Windows' 260 characters in their plain
// form, and tell a file, a folder and nothing there apart.
TEST(Entries, AreMadeFoundListedAndRemovedPastTwoHundredSixtyCharacters) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / ("quorvell-entries-" + std::to_string(std::random_device{}()));
    std::error_code ec;
    std::vector<fs::path> folders{root};
    for (char c : {'a', 'b', 'c', 'd'}) folders.push_back(folders.back() / std::string(100, c));
    for (const fs::path& folder : folders) ASSERT_TRUE(MakeFolder(folder, ec)) << ec.message();
    const fs::path& deep = folders.back();
    ASSERT_GT(deep.native().size(), 400u);
    EXPECT_FALSE(MakeFolder(deep, ec)) << "made twice";
    EXPECT_FALSE(ec) << "a folder that is there already: " << ec.message();

    const fs::path file = deep / fs::path(u8"Grüße 🎧.txt");
    {
        NativeFile out(ExtendedLengthPath(file), NativeFile::Mode::kCreateNew, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_FALSE(out.Write("12345"));
    }
    const EntryStatus status = StatusOf(file, true, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(status.kind, EntryKind::kFile);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(StatusOf(deep, false, ec).kind, EntryKind::kFolder);
    for (const fs::path& missing : {deep / "missing", deep / "missing" / "below"}) {
        EXPECT_EQ(StatusOf(missing, true, ec).kind, EntryKind::kNone);
        EXPECT_FALSE(ec) << "nothing there is no failure: " << ec.message();
    }
    EXPECT_FALSE(MakeFolder(file, ec));
    EXPECT_TRUE(ec) << "a file has the folder's name";

    const std::vector<FolderEntry> entries = ListFolder(deep, ec);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, fs::path(u8"Grüße 🎧.txt"));
    EXPECT_EQ(entries[0].kind, EntryKind::kFile);
    EXPECT_EQ(ListFolder(folders[3], ec).at(0).kind, EntryKind::kFolder);
    EXPECT_TRUE(ListFolder(deep / "missing", ec).empty());
    EXPECT_TRUE(ec) << "a folder that is not there cannot be listed";

    EXPECT_FALSE(RemoveEntry(deep, ec));
    EXPECT_TRUE(ec) << "a folder that is not empty stays";
    EXPECT_TRUE(RemoveEntry(file, ec)) << ec.message();
    EXPECT_FALSE(RemoveEntry(file, ec));
    EXPECT_FALSE(ec) << "nothing there to remove is no failure: " << ec.message();
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        EXPECT_TRUE(RemoveEntry(*folder, ec)) << ec.message();
    EXPECT_EQ(StatusOf(root, false, ec).kind, EntryKind::kNone);
}

}  // namespace
}  // namespace quorvell::platform
