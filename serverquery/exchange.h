#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connect_options.h"
#include "flood_control.h"
#include "reply_reader.h"

namespace quorvell {

class CommandSource;
class ProtocolLog;
class Transport;

// What the exchange keeps to, as the client's settings stand when a command is sent.
struct ExchangeSettings {
    // A reply past this many bytes ends the connection (0: no limit); the reply to
    // "serversnapshotcreate" has a cap of its own. Bytes beside the protocol (SSH's stderr)
    // count against maxReplyBytes until the next reply is complete.
    std::uint64_t maxReplyBytes = 0;
    std::uint64_t maxSnapshotBytes = 0;
    FloodSettings flood;
    // Events read and not yet taken are kept up to this many; past it the oldest are dropped.
    std::size_t maxQueuedEvents = EventQueue::kDefaultLimit;
    // Called with waitCursor while a reply is awaited and with 0 afterwards, when waitCursor is
    // not 0.
    std::int16_t waitCursor = 0;
    const std::function<void(std::int16_t)>* onWaitCursor = nullptr;
};

// One connection's command exchange: it sends one command and collects its one reply, and owns
// all that it takes: the transport, the reply reader, the protocol log, flood pacing and the
// busy guard that lets one command at a time through. A reply whose stream can no longer be
// matched to commands (a failure while it was awaited, a command cut off half-way) ends the
// connection. It reads nothing of a reply but its framing, the server's events (which it takes
// out and queues), a refusal for flooding and the greeting that may head it.
class Exchange {
public:
    using Sink = std::function<void(std::string_view)>;
    using Streamed = ReplyReader::Streamed;
    using Clock = std::chrono::steady_clock;

    struct Request {
        std::string_view text;
        CommandSource* source = nullptr;  // sent after the text, in pieces as it is read
        bool appendLineEnd = true;
        bool awaitReply = true;
        // Takes the reply's long data line as it arrives, instead of the reply keeping it.
        const Sink* sink = nullptr;
    };

    // Connects over the transport the options name. Options that cannot work (a connect time-out
    // not above 0, an SSH pin in another form) are refused with std::invalid_argument before the
    // protocol log is created; a connection that cannot be made throws TConnectionError.
    explicit Exchange(const TConnectOptions& options);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // The transport's own login, where it has one (SSH): `reply` is left empty, and the greeting
    // that may come ahead of the next reply is dropped from it. false, with nothing done, where
    // the transport has none: the query's "login" command is then to be sent. A failure while
    // the server is awaited drops the connection and raises TTimeoutError naming the step.
    bool Authenticate(const std::string& user, const std::string& password,
                      const ExchangeSettings& settings, std::vector<std::string>& reply);

    // Sends the request and, when a reply is awaited, collects it into `reply`, error line last.
    // Waits while another command is under way, paces the command as `settings` ask, and sends a
    // command refused for flooding again when they ask for it (a source only when it can be
    // rewound). Raises TTimeoutError without sending while the connection is gone, and whenever
    // the reply cannot be had; TReplyTooLargeError for a reply past its cap.
    void Send(const Request& request, const ExchangeSettings& settings,
              std::vector<std::string>& reply);

    // Reads what the server sends while no command is under way, until an event waits in
    // Events() or `deadline` has come, and sorts it as between commands: events are queued, any
    // other line waits for the next command. True when an event waits. It holds the busy guard
    // for one slice of reading at a time (kIdleSlice at most, at least one read of 1 ms however
    // near the deadline), and lets a command that waits for the guard go first: a command from
    // another thread waits a slice at most and gets its own reply. While such a command is under
    // way it reads nothing and watches the events that command's reply brings. A lost connection
    // is dropped and raises TTimeoutError, as a command does.
    bool AwaitEvent(Clock::time_point deadline, const ExchangeSettings& settings);
    static constexpr std::chrono::milliseconds kIdleSlice{50};

    // Sends the request as Send does when no command has been sent for `idle` and none is under
    // way; false, with nothing sent, otherwise. LastCommand() stays as it was.
    bool SendIfIdle(const Request& request, std::chrono::milliseconds idle,
                    const ExchangeSettings& settings, std::vector<std::string>& reply);
    // When the last command was sent (when the connection was made, before the first).
    Clock::time_point LastSent() const { return Clock::time_point(Clock::duration(FLastSent)); }

    // Drops what is left of the connection and connects again over the same transport with the
    // same options (over SSH the host key is checked again); the read time-out stays. The events
    // read stay queued; bytes of the old connection that were not sorted yet are gone. Fails as
    // the constructor does, leaving the exchange disconnected.
    void Reconnect();
    // Drops the connection, as a failed command does.
    void Close() noexcept;

    void SetReadTimeout(std::chrono::milliseconds timeout);
    bool Connected() const;
    void NotifyDisconnect() noexcept;

    // The first word of the last command sent.
    const std::string& LastCommand() const { return FLastCommand; }
    bool Busy() const { return FBusy; }
    // Which line of the last reply went to the sink.
    Streamed StreamedLine() const { return FReader.StreamedLine(); }

    // The server's events read so far, and those among the bytes read behind the last reply.
    EventQueue& Events() { return FReader.Events(); }
    const EventQueue& Events() const { return FReader.Events(); }
    void TakeEventsAhead() { FReader.TakeEventsAhead(); }

private:
    class BusyGuard;

    void SendHeld(const Request& request, const ExchangeSettings& settings,
                  std::vector<std::string>& reply);
    bool ReadIdle(Clock::time_point until);
    void WriteCommand(std::string_view text, CommandSource* source, bool appendLineEnd);
    void WritePart(std::string_view bytes);
    void ReadReply(const Sink* sink, std::vector<std::string>& reply);
    void DropGreeting(std::vector<std::string>& reply);
    void WaitForFloodSlot();
    void CountForFlood(std::chrono::steady_clock::time_point at);
    void SideBytesArrived(std::string_view bytes);
    void DropConnection() noexcept;

    TConnectOptions FOptions;  // for connecting again
    std::string FEndpoint;     // "host:port", for messages
    std::unique_ptr<Transport> FTransport;
    std::unique_ptr<ProtocolLog> FLog;
    ReplyReader FReader;
    FloodPacer FPacer;
    ExchangeSettings FSettings;
    std::unique_ptr<char[]> FChunk;  // bytes on their way between the transport and the rest
    std::string FCommandBytes;
    std::string FLastCommand;
    // Bytes beside the protocol since the last complete reply.
    std::uint64_t FSideBytes = 0;
    // After the transport's own login the greeting, if one comes, arrives ahead of the next
    // reply: its lines are dropped from that reply, so that they never pass for its data line.
    bool FGreetingAhead = false;
    std::atomic<bool> FBusy{false};
    // Commands waiting for the busy guard: reading between commands gives way to them.
    std::atomic<int> FCommandsWaiting{0};
    std::atomic<Clock::rep> FLastSent{Clock::now().time_since_epoch().count()};
    std::chrono::milliseconds FReadTimeout{0};
};

}  // namespace quorvell
