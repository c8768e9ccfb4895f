#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "../QuorvellTS3A.h"
#include "../command_text.h"
#include "../exchange.h"

namespace quorvell {
namespace {

// The kinds the server takes; only "channel" takes an id.
constexpr std::string_view kEventKinds[] = {"server",      "channel",     "textserver",
                                            "textchannel", "textprivate", "tokenused"};
constexpr std::string_view kChannelKind = "channel";

}  // namespace

void TQuorvellTS3::ServerNotifyRegister(const std::string& Event, std::int64_t Id) {
    if (std::find(std::begin(kEventKinds), std::end(kEventKinds), Event) == std::end(kEventKinds))
        throw std::invalid_argument("servernotifyregister: no such event \"" + Event +
                                    "\"; nothing was sent");
    const bool channel = Event == kChannelKind;
    CommandText text("servernotifyregister");
    text.Param("event", Event);
    if (channel) text.Param("id", Id);
    const std::lock_guard changing(FReconnecting);
    Execute(text);
    RememberRegistration({Event, channel ? Id : 0});
}

void TQuorvellTS3::ServerNotifyUnregister() {
    const std::lock_guard changing(FReconnecting);
    Execute(CommandText("servernotifyunregister"));
    const std::lock_guard guard(FSessionGuard);
    FSession.registrations.clear();
}

std::size_t TQuorvellTS3::PollEvents(const std::function<void(const TEvent&)>& Callback) {
    if (!Callback) throw std::invalid_argument("PollEvents needs a callback; no event was taken");
    EventQueue& events = FExchange->Events();
    events.SetLimit(FMaxQueuedEvents);
    FExchange->TakeEventsAhead();
    // Only the events read before the call: those a callback's own commands read wait for the
    // next one, so a callback that causes events cannot keep the loop going for ever.
    const std::size_t waiting = events.Size();
    std::size_t handed = 0;
    std::string line;
    TEvent event;
    while (handed < waiting && events.Pop(line)) {
        ParseEvent(line, event);
        ++handed;
        Callback(event);
    }
    return handed;
}

std::uint64_t TQuorvellTS3::DroppedEvents() const { return FExchange->Events().Dropped(); }

}  // namespace quorvell
