/*
 * Implements the privilege-key commands twice, as PrivilegeKeyList/Add/Delete/Use and as their
 * twins ending in 2. Both sets build their command lines through the helpers in the anonymous
 * namespace. The list and add methods execute the line and then read the reply's last data line,
 * as a list or as one record. The short add forms pass type 0 with the group id as the first id.
 */
#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {
namespace {

// Both sets of privilege-key methods build their lines here, so the second set stays a true
// twin of the first without either calling the other.
CommandText ListText() { return CommandText("privilegekeylist"); }

// Builds the privilegekeyadd line. For example, AddText(0, 5, -1, "", "") yields tokentype 0,
// tokenid1 5 and tokenid2 0, with no description or custom set because both strings are empty.
CommandText AddText(std::uint8_t tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                    const std::string& tokendescription, const std::string& tokencustomset) {
    CommandText text("privilegekeyadd");
    // A server-group token (type 0) has no channel: its second id is always 0.
    text.Param("tokentype", tokentype)
        .Param("tokenid1", tokenid1)
        .Param("tokenid2", tokentype != 0 ? tokenid2 : 0);
    // An empty string means the key is left off entirely, so an empty description can never be
    // sent. Both optional keys come after the three ids.
    if (!tokendescription.empty()) text.Param("tokendescription", tokendescription);
    if (!tokencustomset.empty()) text.Param("tokencustomset", tokencustomset);
    return text;
}

CommandText DeleteText(const std::string& token) {
    return CommandText("privilegekeydelete").Param("token", token);
}

CommandText UseText(const std::string& token) {
    return CommandText("privilegekeyuse").Param("token", token);
}

}  // namespace

void TQuorvellTS3::PrivilegeKeyList(TPrivelegeKeyListResponse& response) {
    Execute(ListText());
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PrivilegeKeyAdd(std::uint8_t tokentype, std::int64_t tokenid1,
                                   std::int64_t tokenid2, const std::string& tokendescription,
                                   const std::string& tokencustomset,
                                   TPrivilegeKeyAddResponse& response) {
    Execute(AddText(tokentype, tokenid1, tokenid2, tokendescription, tokencustomset));
    // The add reply is read as a single record, whose token field receives the new key.
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::PrivilegeKeyAdd(std::int64_t sgid, const std::string& tokendescription,
                                   const std::string& tokencustomset,
                                   TPrivilegeKeyAddResponse& response) {
    // The -1 second id never reaches the server, because with type 0 AddText replaces it with 0.
    PrivilegeKeyAdd(0, sgid, -1, tokendescription, tokencustomset, response);
}

// Delete and use read no reply data: only Execute's outcome matters.
void TQuorvellTS3::PrivilegeKeyDelete(const std::string& token) { Execute(DeleteText(token)); }

void TQuorvellTS3::PrivilegeKeyUse(const std::string& token) { Execute(UseText(token)); }

// The same command and parsing as PrivilegeKeyList.
void TQuorvellTS3::PrivilegeKeyList2(TPrivelegeKeyListResponse& response) {
    Execute(ListText());
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::PrivilegeKeyAdd2(std::uint8_t tokentype, std::int64_t tokenid1,
                                    std::int64_t tokenid2, const std::string& tokendescription,
                                    const std::string& tokencustomset,
                                    TPrivilegeKeyAddResponse& response) {
    // The same builder as PrivilegeKeyAdd, so the two add forms send identical lines for identical
    // arguments.
    Execute(AddText(tokentype, tokenid1, tokenid2, tokendescription, tokencustomset));
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::PrivilegeKeyAdd2(std::int64_t sgid, const std::string& tokendescription,
                                    const std::string& tokencustomset,
                                    TPrivilegeKeyAddResponse& response) {
    // Deliberately the first set's full form: an override of that one serves both sets.
    PrivilegeKeyAdd(0, sgid, -1, tokendescription, tokencustomset, response);
}

void TQuorvellTS3::PrivilegeKeyDelete2(const std::string& token) { Execute(DeleteText(token)); }

void TQuorvellTS3::PrivilegeKeyUse2(const std::string& token) { Execute(UseText(token)); }

}  // namespace quorvell
