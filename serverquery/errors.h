#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvell {

// Error ids a server answers a host with that sends commands too fast: the command was refused
// and not run (the extra message names the wait), and the host is banned for a time (two forms).
inline constexpr std::int64_t kFloodingError = 524;
inline constexpr std::int64_t kBannedError = 3329;
inline constexpr std::int64_t kFloodBanError = 3331;
// The error a list command answers when it has nothing to list ("database empty result set").
inline constexpr std::int64_t kEmptyResultError = 1281;

// The error line of a failed command.
struct TError {
    std::int64_t id = -1;
    std::string msg;
    std::string command;  // first word of the command that failed
    std::int64_t failed_permid = -1;
    std::string failed_permission;
};

// A failed file-transfer initiation, read from the data line.
struct TFtInitError {
    std::int64_t status = -1;
    std::string msg;
    std::int64_t size = -1;
};

// Everything the library throws on purpose. ClassName() gives a stable name for display
// (typeid names differ between compilers).
class TQuorvellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const noexcept { return "TQuorvellError"; }
};

// The error text, with one line more for the flood bans (kBannedError, kFloodBanError) that
// tells how to keep the host from being banned.
class TTS3Error : public TQuorvellError {
public:
    explicit TTS3Error(const TError& E);
    const char* ClassName() const noexcept override { return "TTS3Error"; }
    TError Error;

protected:
    TTS3Error(const TError& E, const std::string& message);
};

// A login the SSH server refused: a wrong user or password, or no way offered to give a
// password. It carries the error a refused "login" gets over raw (520), so a program tells a
// refused login apart in the same way over both; its message names user and server, never the
// password.
class TSshAuthError : public TTS3Error {
public:
    TSshAuthError(const std::string& reason, const std::string& user, const std::string& server);
    const char* ClassName() const noexcept override { return "TSshAuthError"; }
    std::string User;
    std::string Server;  // "host:port"
};

// Every failure while a reply is awaited: time-out, lost or broken connection.
class TTimeoutError : public TQuorvellError {
public:
    TTimeoutError();
    // A failure the fixed text does not fit: the SSH login's, naming its step and time-out.
    explicit TTimeoutError(const std::string& message);
    const char* ClassName() const noexcept override { return "TTimeoutError"; }
};

// With FReconnect: the connection was lost after the command went out and before its reply
// came, and has been made again (login, virtual server and event registrations as before).
// Whether the server ran the command is unknown; the client did not send it again. It is a
// TTimeoutError, which the same loss raises without FReconnect.
class TReconnectedError : public TTimeoutError {
public:
    explicit TReconnectedError(const std::string& command);
    const char* ClassName() const noexcept override { return "TReconnectedError"; }
    std::string Command;  // first word of the command whose outcome is unknown
};

// With FReconnect: the connection was lost and every attempt to make it again failed, or the
// server refused the login or the virtual server again; the connection stays closed. `cause`
// is what the last attempt ran into.
TTimeoutError ReconnectFailedError(std::int32_t attempts, const std::string& cause);

class TTS3FtInitError : public TQuorvellError {
public:
    explicit TTS3FtInitError(const TFtInitError& E);
    const char* ClassName() const noexcept override { return "TTS3FtInitError"; }
    TFtInitError Error;
};

// A value that should be a decimal number but is malformed.
class TConversionError : public TQuorvellError {
public:
    using TQuorvellError::TQuorvellError;
    const char* ClassName() const noexcept override { return "TConversionError"; }
};

// A reply that grew past its cap (FMaxReplyBytes, FMaxSnapshotBytes). Like a time-out, it drops
// the connection: what the server sends next can no longer be matched to a command.
class TReplyTooLargeError : public TQuorvellError {
public:
    TReplyTooLargeError(const std::string& server, const std::string& command, std::uint64_t limit);
    const char* ClassName() const noexcept override { return "TReplyTooLargeError"; }
    std::uint64_t Limit;
};

// Raised after a streamed reply whose long line, handed to the sink, turned out not to be the
// reply's data line: the caller must discard what the sink got.
TQuorvellError StreamedLineError(const std::string& command);

// Raised for a reply whose last line is not its error line: a raw line break inside the error
// line split it, so neither part can be trusted (the first may pass for a data line).
TQuorvellError BrokenErrorLineError(const std::string& command);

// Raised for an error line whose id is missing or no whole number (`idValue` is the id's raw
// value, nothing when there is none): it cannot tell whether the command succeeded, so it never
// counts as success.
TQuorvellError UnreadableErrorIdError(const std::string& command,
                                      std::optional<std::string_view> idValue);

// The transport's own failure: connecting, resolving or writing. The message names host, port
// and the operating system's reason.
class TConnectionError : public TQuorvellError {
public:
    TConnectionError(const std::string& action, const std::string& host, std::uint16_t port,
                     const std::string& reason);
    const char* ClassName() const noexcept override { return "TConnectionError"; }
};

// A file that did not move whole over the transfer port: the connection could not be made, the
// stream was shorter or longer than the file, no byte moved within the time-out, the sink or the
// source failed. The message names the channel, the file and the cause; what the sink got must
// not be taken for the file.
class TFileTransferError : public TQuorvellError {
public:
    TFileTransferError(bool upload, std::int64_t cid, const std::string& path,
                       const std::string& cause, std::uint64_t done);
    const char* ClassName() const noexcept override { return "TFileTransferError"; }
    bool Upload;
    std::int64_t Cid;
    std::string Path;
    std::string Cause;
    // How far the file got: the byte where a resume of this transfer would start.
    std::uint64_t Done;
};

}  // namespace quorvell
