/*
 * Builds the German message text of each exception type from fixed patterns whose %s and %d
 * placeholders a small Formatter fills in turn. Query errors pick a plain or a missing-permission
 * pattern by failed_permid and get a hint appended for the two flood-ban ids. The other
 * constructors and the factory functions each fill their own pattern; the factories return the
 * error for the caller to throw.
 */
#include "errors.h"

namespace quorvell {
namespace {

constexpr const char* kErrorText =
    "Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: %s\r\nFehlertext: %s\r\n"
    "Fehlercode: %d";
constexpr const char* kPermissionErrorText =
    "Die Abfrage konnte nicht ausgeführt werden, da du nicht die nötigen Rechte besitzt.\r\n"
    "Befehlsname: %s\r\nFehlertext: %s\r\nFehlercode: %d\r\nFehlendes Recht: %s";
constexpr const char* kSshAuthText =
    "Die SSH-Anmeldung wurde abgelehnt.\r\nBenutzer: %s\r\nServer: %s\r\nFehlertext: %s\r\n"
    "Fehlercode: %d";
// Used as the id of a refused SSH login; kLoginRefusedText stands in when the refusal reason is
// empty.
constexpr std::int64_t kLoginRefused = 520;
constexpr const char* kLoginRefusedText = "invalid loginname or password";
// Added as a last line to the texts of 3329 and 3331, the bans a server hands out for flooding.
constexpr const char* kFloodBanHint =
    "\r\nDer Server hat diesen Rechner wegen zu vieler Befehle (Flooding) gesperrt; steht seine "
    "Adresse in der Query-Allowlist des Servers (query_ip_allowlist.txt, bei älteren Servern "
    "query_ip_whitelist.txt), geschieht das nicht.";
// Has no placeholders, so TTimeoutError's default constructor passes it on unchanged.
constexpr const char* kTimeoutText =
    "Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\nEntweder hast du die "
    "Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\nTritt "
    "der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die „Befehle bis Flood“.";
constexpr const char* kReconnectedText =
    "Die Verbindung war verloren und wurde wiederhergestellt (Anmeldung, virtueller Server und "
    "Benachrichtigungen wie zuvor).\r\nOb der Server den Befehl ausgeführt hat, ist unbekannt; "
    "er wurde nicht noch einmal gesendet.\r\nBefehlsname: %s";
constexpr const char* kReconnectFailedText =
    "Die Verbindung ist verloren und konnte nicht wiederhergestellt werden (Versuche: %d).\r\n"
    "Letzter Fehler: %s";
constexpr const char* kFtInitErrorText =
    "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: %d\r\n"
    "Fehlertext: %s\r\nDateigröße: %d Bytes";
constexpr const char* kReplyTooLargeText =
    "Die Antwort des Servers ist größer als erlaubt, die Verbindung wurde getrennt.\r\n"
    "Server: %s\r\nBefehlsname: %s\r\nHöchstgröße: %s Bytes";
constexpr const char* kStreamedLineText =
    "Die Antwort des Servers hat nicht die erwartete Form: die weitergereichte lange Zeile war "
    "nicht die Datenzeile.\r\nBefehlsname: %s";
constexpr const char* kBrokenErrorLineText =
    "Die Antwort des Servers hat nicht die erwartete Form: ihre Fehlerzeile ist von einem "
    "Zeilenumbruch unterbrochen.\r\nBefehlsname: %s";
constexpr const char* kUnreadableErrorIdText =
    "Die Antwort des Servers hat nicht die erwartete Form: ihre Fehlerzeile nennt keine lesbare "
    "Fehlernummer (%s).\r\nBefehlsname: %s";
constexpr const char* kDownloadFailedText =
    "Die Datei konnte nicht heruntergeladen werden.\r\nKanal: %d\r\nDatei: %s\r\nGrund: %s";
constexpr const char* kUploadFailedText =
    "Die Datei konnte nicht hochgeladen werden.\r\nKanal: %d\r\nDatei: %s\r\nGrund: %s";
// How much of an unreadable id the message shows.
constexpr std::size_t kShownIdBytes = 32;

// Fills "%s" and "%d" in order. Arguments are inserted as given, so a "%" inside an argument
// never counts as a placeholder.
class Formatter {
public:
    // For example, "a %s b %d" << "x" << 5 gives "a x b 5": the first call emits "a x" and keeps "
    // b %d", and the second emits " b 5" and leaves nothing.
    explicit Formatter(const char* pattern) : FRest(pattern) {}
    Formatter& operator<<(const std::string& value) { return Next('s', value); }
    Formatter& operator<<(std::int64_t value) { return Next('d', std::to_string(value)); }
    // Appends whatever follows the last filled placeholder, such as a pattern's trailing lines.
    std::string Text() {
        FOut += FRest;
        return FOut;
    }

private:
    // Takes the first remaining placeholder of its own kind and moves all text before it into the
    // output, so the << calls must come in the pattern's order; a call out of order would skip
    // over an earlier placeholder of the other kind.
    Formatter& Next(char kind, const std::string& value) {
        const std::string placeholder{'%', kind};
        const std::size_t at = FRest.find(placeholder);
        FOut += FRest.substr(0, at);
        FOut += value;
        FRest.erase(0, at + 2);
        return *this;
    }
    std::string FRest;
    std::string FOut;
};

// A failed_permid of 0 or more selects the permission pattern, which adds the missing permission's
// name as a fourth value; a negative id selects the three-value pattern.
std::string TS3ErrorMessage(const TError& E) {
    std::string text =
        E.failed_permid < 0
            ? (Formatter(kErrorText) << E.command << E.msg << E.id).Text()
            : (Formatter(kPermissionErrorText) << E.command << E.msg << E.id << E.failed_permission)
                  .Text();
    if (E.id == kBannedError || E.id == kFloodBanError) text += kFloodBanHint;
    return text;
}

}  // namespace

TTS3Error::TTS3Error(const TError& E) : TQuorvellError(TS3ErrorMessage(E)), Error(E) {}

TTS3Error::TTS3Error(const TError& E, const std::string& message)
    : TQuorvellError(message), Error(E) {}

// An empty reason is replaced by kLoginRefusedText in both the stored error and the message, whose
// four values are user, server, reason and kLoginRefused.
TSshAuthError::TSshAuthError(const std::string& reason, const std::string& user,
                             const std::string& server)
    : TTS3Error(
          TError{kLoginRefused, reason.empty() ? kLoginRefusedText : reason, "login", -1, ""},
          (Formatter(kSshAuthText)
           << user << server << (reason.empty() ? kLoginRefusedText : reason) << kLoginRefused)
              .Text()),
      User(user),
      Server(server) {}

TTimeoutError::TTimeoutError() : TQuorvellError(kTimeoutText) {}

TTimeoutError::TTimeoutError(const std::string& message) : TQuorvellError(message) {}

// Derives from TTimeoutError, so a handler for time-outs also catches a connection that was lost
// and restored.
TReconnectedError::TReconnectedError(const std::string& command)
    : TTimeoutError((Formatter(kReconnectedText) << command).Text()), Command(command) {}

// Widens attempts to std::int64_t so it goes through the %d overload, and returns the error
// instead of throwing it.
TTimeoutError ReconnectFailedError(std::int32_t attempts, const std::string& cause) {
    return TTimeoutError(
        (Formatter(kReconnectFailedText) << std::int64_t{attempts} << cause).Text());
}

TTS3FtInitError::TTS3FtInitError(const TFtInitError& E)
    : TQuorvellError((Formatter(kFtInitErrorText) << E.status << E.msg << E.size).Text()),
      Error(E) {}

// The limit is converted with std::to_string and filled into a %s slot: the %d overload takes
// std::int64_t, and a std::uint64_t above that type's range would not keep its value there.
TReplyTooLargeError::TReplyTooLargeError(const std::string& server, const std::string& command,
                                         std::uint64_t limit)
    : TQuorvellError(
          (Formatter(kReplyTooLargeText) << server << command << std::to_string(limit)).Text()),
      Limit(limit) {}

// Returns the error rather than throwing it; BrokenErrorLineError below works the same way.
TQuorvellError StreamedLineError(const std::string& command) {
    return TQuorvellError((Formatter(kStreamedLineText) << command).Text());
}

TQuorvellError BrokenErrorLineError(const std::string& command) {
    return TQuorvellError((Formatter(kBrokenErrorLineText) << command).Text());
}

TQuorvellError UnreadableErrorIdError(const std::string& command,
                                      std::optional<std::string_view> idValue) {
    std::string shown = "ohne id";
    if (idValue) {
        std::string_view value = *idValue;
        const bool cut = value.size() > kShownIdBytes;
        if (cut) {
            value = value.substr(0, kShownIdBytes);
            // Not inside a UTF-8 sequence: back to the start of the character that was cut.
            const auto continues = [&] {
                // Checks the first byte after the kept prefix; if it is a UTF-8 continuation byte
                // (10xxxxxx), the prefix ends inside a character and drops its last byte. Example:
                // a 4-byte character at bytes 30 to 33 makes bytes 32 and 31 continuations, so the
                // prefix shrinks from 32 to 30 bytes.
                return (static_cast<unsigned char>((*idValue)[value.size()]) & 0xC0) == 0x80;
            };
            while (!value.empty() && continues()) value.remove_suffix(1);
        }
        // The ellipsis marks every cut, even when the loop has shortened the prefix further.
        shown = "id=" + std::string(value) + (cut ? "…" : "");
    }
    // shown is passed before command because this pattern names the id first.
    return TQuorvellError((Formatter(kUnreadableErrorIdText) << shown << command).Text());
}

TConnectionError::TConnectionError(const std::string& action, const std::string& host,
                                   std::uint16_t port, const std::string& reason)
    : TQuorvellError(action + " " + host + ":" + std::to_string(port) + ": " + reason) {}

// upload picks the upload or the download pattern; done is kept on the object but does not appear
// in the message.
TFileTransferError::TFileTransferError(bool upload, std::int64_t cid, const std::string& path,
                                       const std::string& cause, std::uint64_t done)
    : TQuorvellError((Formatter(upload ? kUploadFailedText : kDownloadFailedText)
                      << cid << path << cause)
                         .Text()),
      Upload(upload),
      Cid(cid),
      Path(path),
      Cause(cause),
      Done(done) {}

}  // namespace quorvell
