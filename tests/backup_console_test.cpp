/*
 * Checks that text on its way to the console has every control character replaced by U+FFFD, while
 * keeping the line breaks the tool means to show. Printable is tested in two modes: kKeep lets CR
 * LF and LF through but not a lone CR, and kShow replaces them too. RecordingConsole collects
 * every write in `text`. TerminalConsole reports that it shows progress, so the overwritten
 * progress lines can be checked. FailureText and ShownMessage keep the message's own CR LF
 * separators, while each field that comes from a server or an exception is made one line.
 */
#include <QuorvellTS3A.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "backup_fixture.h"
#include "console.h"
#include "failure_text.h"

// What the tool puts on the terminal: no control character from a server gets there.
namespace hulmaris {
namespace {

using testing::RecordingConsole;

// U+FFFD, the replacement character, as UTF-8.
#define QV_SHOWN "\xEF\xBF\xBD"

// One input with its expected output in each line-break mode.
struct PrintableCase {
    std::string name, text, keptBreaks, shownBreaks;
};

// Each control character becomes exactly one U+FFFD. A C1 control encoded as the two bytes C2 80
// to C2 9F counts as one character, and C2 A0 is kept. A raw 9B byte is invalid UTF-8 and is
// replaced too. In "LF CR" the LF is kept under kKeep, but the CR that follows it has no LF after
// it, so it is replaced.
TEST(Printable, ShowsEveryControlCharacterAsTheReplacementCharacter) {
    const PrintableCase cases[] = {
        {"plain", "Erstelle Backup... OK", "Erstelle Backup... OK", "Erstelle Backup... OK"},
        {"umlauts, quotes and emoji", "Grüße „München“ 🎧", "Grüße „München“ 🎧",
         "Grüße „München“ 🎧"},
        {"escape sequence", "\x1b[2J\x1b]0;owned\x07x",
         QV_SHOWN "[2J" QV_SHOWN "]0;owned" QV_SHOWN "x",
         QV_SHOWN "[2J" QV_SHOWN "]0;owned" QV_SHOWN "x"},
        {"DEL and NUL",
         std::string("a\x7f"
                     "b\0c",
                     5),
         "a" QV_SHOWN "b" QV_SHOWN "c", "a" QV_SHOWN "b" QV_SHOWN "c"},
        {"C1 controls as UTF-8",
         "a\xC2\x9B"
         "31mb\xC2\x80\xC2\x9F",
         "a" QV_SHOWN "31mb" QV_SHOWN QV_SHOWN, "a" QV_SHOWN "31mb" QV_SHOWN QV_SHOWN},
        {"the first letters past C1", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
        {"a raw C1 byte is no UTF-8",
         "a\x9b"
         "b",
         "a" QV_SHOWN "b", "a" QV_SHOWN "b"},
        {"tab", "a\tb", "a" QV_SHOWN "b", "a" QV_SHOWN "b"},
        {"line breaks", "a\r\nb\nc", "a\r\nb\nc", "a" QV_SHOWN QV_SHOWN "b" QV_SHOWN "c"},
        {"a lone CR would overwrite the line", "Fertig\rFEHLER", "Fertig" QV_SHOWN "FEHLER",
         "Fertig" QV_SHOWN "FEHLER"},
        {"LF CR: the CR stands alone", "a\n\rb", "a\n" QV_SHOWN "b", "a" QV_SHOWN QV_SHOWN "b"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output, since every case runs in one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printable(c.text, LineBreaks::kKeep), c.keptBreaks);
        EXPECT_EQ(Printable(c.text, LineBreaks::kShow), c.shownBreaks);
    }
}

// Both Write and WriteLine clean their text. The line end the console adds itself is left as it
// is.
TEST(ConsoleEdge, EveryWriteIsCleanedAndTheLineEndIsTheConsolesOwn) {
    RecordingConsole console;
    console.Write("Ziel: \x1b[8mversteckt");
    console.WriteLine(
        "\xC2\x9B"
        "2K");
    EXPECT_EQ(console.text, "Ziel: " QV_SHOWN "[8mversteckt" QV_SHOWN "2K" QV_LINE_END);
}

class TerminalConsole : public RecordingConsole {
public:
    bool ShowsProgress() const override { return true; }
};

// On a terminal a progress line is written over, shorter texts blanked to their end, and the
// step's own text is back before its result; elsewhere progress writes nothing at all.
TEST(ConsoleProgress, OverwritesTheLineOnATerminalOnly) {
    TerminalConsole terminal;
    terminal.Write("Sichere Dateien...");
    terminal.Progress("Sichere Dateien... 10/20 Dateien, ä");
    terminal.Progress("Sichere Dateien... 20/20 \x1b[2J");
    terminal.EndProgress("Sichere Dateien...");
    terminal.WriteLine(" OK");
    // The blanking width counts characters, not bytes. The first progress text is 35 characters,
    // with ä as one. The second is 29, so six spaces pad it to 35. EndProgress then writes CR, 35
    // spaces and CR before the step's text.
    EXPECT_EQ(terminal.text, "Sichere Dateien..."
                             "\rSichere Dateien... 10/20 Dateien, ä"
                             "\rSichere Dateien... 20/20 " QV_SHOWN "[2J      "
                             "\r" + std::string(35, ' ') + "\rSichere Dateien... OK" QV_LINE_END);

    // A plain RecordingConsole does not show progress, so Progress and EndProgress leave only the
    // step text and its result.
    RecordingConsole file;
    file.Write("Sichere Dateien...");
    file.Progress("Sichere Dateien... 10/20 Dateien");
    file.EndProgress("Sichere Dateien...");
    file.WriteLine(" OK");
    EXPECT_EQ(file.text, "Sichere Dateien... OK" QV_LINE_END);
}

TEST(FailureShown, AServersLineBreaksAndEscapesNeverReachTheConsoleButTheTextsOwnLinesDo) {
    const quorvell::TError error{1024, "invalid\x1b[2J\r\nFertig", "use", -1, ""};
    RecordingConsole console;
    console.WriteLine(FailureText(quorvell::TTS3Error(error)));
    // The server's escape becomes one U+FFFD and its CR LF becomes two, while the message's own CR
    // LF field separators stay.
    EXPECT_EQ(console.text,
              "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\n"
              "Befehlsname: use\r\nFehlertext: invalid" QV_SHOWN "[2J" QV_SHOWN QV_SHOWN
              "Fertig\r\nFehlercode: 1024" QV_LINE_END);

    // The missing-permission field is cleaned as well: its BEL is shown as U+FFFD.
    const quorvell::TError permission{2568, "no\nway", "use", 4, "#4 (b_\x07x)"};
    EXPECT_EQ(ShownMessage(quorvell::TTS3Error(permission)),
              "Die Abfrage konnte nicht ausgeführt werden, da du nicht die nötigen Rechte "
              "besitzt.\r\nBefehlsname: use\r\nFehlertext: no" QV_SHOWN
              "way\r\nFehlercode: 2568\r\nFehlendes Recht: #4 (b_" QV_SHOWN "x)");
    EXPECT_EQ(ShownMessage(quorvell::TTS3FtInitError({2, "a\r\nb", 7})),
              "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: 2\r\n"
              "Fehlertext: a" QV_SHOWN QV_SHOWN "b\r\nDateigröße: 7 Bytes");
    // The library's own multi-line texts keep their lines; anything else is one line.
    EXPECT_EQ(ShownMessage(quorvell::TTimeoutError()), quorvell::TTimeoutError().what());
    // Messages that do not come from the library are flattened, so their CR LF turns into two
    // replacement characters.
    EXPECT_EQ(ShownMessage(std::runtime_error("kein Server\r\nFertig")),
              "kein Server" QV_SHOWN QV_SHOWN "Fertig");
    EXPECT_EQ(ShownMessage(quorvell::TConversionError("\"1\n2\" is not a valid decimal number")),
              "\"1" QV_SHOWN "2\" is not a valid decimal number");
}

}  // namespace
}  // namespace hulmaris
