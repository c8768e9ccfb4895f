#pragma once

#include <cstdint>
#include <string>

namespace quorvell {

// One registration for events, as ServerNotifyRegister made it: the event kind and, for
// "channel", the channel's id (0 for every other kind).
struct TNotifyRegistration {
    std::string event;
    std::int64_t id = 0;
    bool operator==(const TNotifyRegistration&) const = default;
};

}  // namespace quorvell
