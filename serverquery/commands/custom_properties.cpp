/*
 * Sends custom-property lookups, plugin commands and a set of bare dummy and connection commands.
 * The two lookups parse LastDataLine() after Execute; the plugin and bare commands read no reply.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {
namespace {

// Shared by both PluginCmd overloads, so name, data and targetmode always come in the same order.
// The target overload only appends target after them.
CommandText PluginCmdText(const std::string& name, const std::string& data,
                          std::uint8_t targetmode) {
    return CommandText("plugincmd")
        .Param("name", name)
        .Param("data", data)
        .Param("targetmode", targetmode);
}

}  // namespace

void TQuorvellTS3::CustomSearch(const std::string& ident, const std::string& pattern,
                                TCustomSearchResponse& response) {
    Execute(CommandText("customsearch").Param("ident", ident).Param("pattern", pattern));
    // Each matching entry adds one element to each vector in response.
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response) {
    Execute(CommandText("custominfo").Param("cldbid", cldbid));
    // The reply carries cldbid once before its entries, so ReadHeadedList reads it through
    // HeadFields and the rest through Fields.
    ReadHeadedList(LastDataLine(), response);
}

void TQuorvellTS3::PluginCmd(const std::string& name, const std::string& data,
                             std::uint8_t targetmode) {
    Execute(PluginCmdText(name, data, targetmode));
}

void TQuorvellTS3::PluginCmd(const std::string& name, const std::string& data, std::int64_t target,
                             std::uint8_t targetmode) {
    Execute(PluginCmdText(name, data, targetmode).Param("target", target));
}

// Each of these sends only the command name, with no parameters, and reads no reply.
void TQuorvellTS3::DummyConnectFailed() { Execute(CommandText("dummy_connectfailed")); }

void TQuorvellTS3::DummyConnectionLost() { Execute(CommandText("dummy_connectionlost")); }

void TQuorvellTS3::DummyNewIP() { Execute(CommandText("dummy_newip")); }

void TQuorvellTS3::ConnectionInfoAutoUpdate() { Execute(CommandText("connectioninfoautoupdate")); }

void TQuorvellTS3::SetConnectionInfo() { Execute(CommandText("setconnectioninfo")); }

void TQuorvellTS3::ClientSiteReport() { Execute(CommandText("clientsitereport")); }

void TQuorvellTS3::VerifyServerPassword() { Execute(CommandText("verifyserverpassword")); }

void TQuorvellTS3::VerifyChannelPassword() { Execute(CommandText("verifychannelpassword")); }

}  // namespace quorvell
