#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {

void TQuorvellTS3::Login(const std::string& username, const std::string& password) {
    const std::lock_guard changing(FReconnecting);
    if (!TransportLogIn(username, password))
        Execute(CommandText("login")
                    .Param("client_login_name", username)
                    .Param("client_login_password", password));
    RememberLogin(username, password);
}

void TQuorvellTS3::Logout() {
    const std::lock_guard changing(FReconnecting);
    Execute(CommandText("logout"));
    // The server forgets the login, the virtual server selected and what held for it.
    ForgetSession();
}

void TQuorvellTS3::Version(TVersionResponse& response) {
    SendCommand("version", true, true);
    // The one command that reads before it checks: an error reply still writes the record.
    ReadRecord(LastDataLine(), response);
    TError error;
    CheckError(error);
}

void TQuorvellTS3::Use(std::int64_t sid, bool virtual_) {
    const std::lock_guard changing(FReconnecting);
    Execute(CommandText("use").Param("sid", sid).Flag("-virtual", virtual_));
    RememberServer(sid, std::nullopt, virtual_);
}

void TQuorvellTS3::UsePort(std::uint16_t port, bool virtual_) {
    const std::lock_guard changing(FReconnecting);
    Execute(CommandText("use").Param("port", port).Flag("-virtual", virtual_));
    RememberServer(std::nullopt, port, virtual_);
}

void TQuorvellTS3::WhoAmI(TWhoAmIResponse& response) {
    Execute(CommandText("whoami"));
    ReadRecord(LastDataLine(), response);
}

}  // namespace quorvell
