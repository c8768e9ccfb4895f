/*
 * Supplies the fixed texts that the simulator tests share: a login name and password, one server's
 * snapshot in the snapshot text format, and a small world file. It also supplies a reader that
 * pulls one server's snapshot line out of the demo world file. The world text exercises most
 * parser paths in one place: a comment, a blank line, an escaped password, a key without a value,
 * an indented line, and one each of the snapshot, perm and deny line kinds.
 */
#pragma once

#include <fstream>
#include <string>
#include <string_view>

// Worlds and texts that the simulator's in-process and process tests share.
namespace quorvell::testing {

// The same name and password that the demo-file test sends as its login line.
inline constexpr const char* kUser = "serveradmin";
inline constexpr const char* kPassword = "quorvell-demo";

// Server 3 of the built-in world: CJK, umlauts and four-byte UTF-8 (🎧, 🎮).
inline constexpr std::string_view kSnapshot3 =
    "hash=EVT5Iv+hYh0BWiyjKIgIsPSFGRU=|virtualserver_name=東京ゲーム部\\s🎧 "
    "virtualserver_welcomemessage=ようこそ!\\sHerzlich\\swillkommen\\s🎮 "
    "virtualserver_maxclients=64 virtualserver_password "
    "virtualserver_hostbanner_url=https:\\/\\/quorvell.example\\/tokyo "
    "virtualserver_unique_identifier=tK2yO5gA8mE1bU4nD7cH0fJ3iL6=|channel_id=1 channel_pid=0 "
    "channel_order=0 channel_name=ロビー channel_flag_default=1|channel_id=2 channel_pid=0 "
    "channel_order=1 channel_name=雑談\\s☕ channel_topic=Kaffee\\s&\\sTee|channel_id=3 "
    "channel_pid=2 channel_order=0 channel_name=🎧\\sMusik\\s(Ü18) channel_flag_password=1|"
    "server_group_id=6 server_group_name=管理者 server_group_type=1|server_group_id=8 "
    "server_group_name=Gäste server_group_type=1";

// Server 9 has its own virtualserver_machine_id, m2. The session's "serverlist -short" reply lists
// servers 7 and 8 but leaves 9 out.
inline constexpr std::string_view kSmallWorld =
    "# a world of the tests\n"
    "login tester geheim\\sWort\n"
    "\n"
    "server virtualserver_id=7 virtualserver_port=4000 virtualserver_status=online "
    "virtualserver_clientsonline=2 virtualserver_queryclientsonline=1 virtualserver_maxclients=10 "
    "virtualserver_uptime=60 virtualserver_name=Prüfstand\\s🎧 virtualserver_autostart=1 "
    "virtualserver_machine_id virtualserver_unique_identifier=u7\\/x=\n"
    "server virtualserver_id=8 virtualserver_port=4001 virtualserver_status=offline "
    "virtualserver_name=Ruhe virtualserver_unique_identifier=u8=\n"
    "  server virtualserver_id=9 virtualserver_port=4002 virtualserver_status=online "
    "virtualserver_name=Fremd virtualserver_machine_id=m2 virtualserver_unique_identifier=u9=\n"
    "snapshot 7 virtualserver_name=Prüfstand\\s🎧|channel_id=1 channel_name=Ü\\s\\p\\s😀\n"
    "perm 50 b_test_perm 3\n"
    "deny serverstart 10\n";

// The snapshot line of server `sid` in sim/demo-world.txt, as the file gives it.
inline std::string DemoWorldSnapshot(int sid) {
    // The file is opened in binary mode, so a CR before the newline is not stripped and stays at
    // the end of the returned text.
    std::ifstream in(QUORVELL_DEMO_WORLD, std::ios::binary);
    // The trailing space keeps sid 1 from matching a "snapshot 10 " line. For sid 3 the prefix is
    // "snapshot 3 ".
    const std::string prefix = "snapshot " + std::to_string(sid) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    // Returned both when no line matches and when the file cannot be opened, because the loop then
    // reads nothing.
    return "(none)";
}

}  // namespace quorvell::testing
