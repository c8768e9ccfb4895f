/*
 * Sends messages and log entries, and reads the server log. Each method builds one CommandText and
 * runs it with Execute. The log views then read the last data line either as a plain list
 * (ReadList) or as head values followed by a list (ReadHeadedList).
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::SendTextMessage(std::uint8_t targetmode, std::int64_t target,
                                   const std::string& msg) {
    Execute(CommandText("sendtextmessage")
                .Param("targetmode", targetmode)
                .Param("target", target)
                .Param("msg", msg));
}

void TQuorvellTS3::LogView(std::uint16_t limitcount, TLogViewResponse& response) {
    // Passes '\0' and -1; because the timestamp is negative, the full overload leaves out both
    // comparator and timestamp, so the '\0' is never sent.
    LogView(limitcount, '\0', -1, response);
}

void TQuorvellTS3::LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp,
                           TLogViewResponse& response) {
    CommandText text("logview");
    text.Param("limitcount", limitcount);
    // Sends the comparator as a one-character view, and only together with a timestamp of 0 or
    // more.
    if (timestamp >= 0)
        text.Param("comparator", std::string_view(&comparator, 1)).Param("timestamp", timestamp);
    Execute(text);
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::LogView(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos,
                           TLogView301Response& response) {
    // The two flags go out as 1 or 0, not as words.
    Execute(CommandText("logview")
                .Param("lines", lines)
                .Param("reverse", reverse ? 1 : 0)
                .Param("instance", instance ? 1 : 0)
                .Param("begin_pos", begin_pos));
    ReadHeadedList(LastDataLine(), response);
}

void TQuorvellTS3::LogAdd(std::uint8_t loglevel, const std::string& logmsg) {
    Execute(CommandText("logadd").Param("loglevel", loglevel).Param("logmsg", logmsg));
}

void TQuorvellTS3::GM(const std::string& msg) { Execute(CommandText("gm").Param("msg", msg)); }

}  // namespace quorvell
