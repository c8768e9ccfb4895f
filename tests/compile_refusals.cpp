// Mistakes the compiler must refuse. tests/CMakeLists.txt compiles this file once per case, with
// QV_CASE_<case> defined, and expects the refusal's own message; compiled without a case the file
// must pass, so each refusal comes from its case's lines alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"

namespace quorvell {
namespace {

struct Plain {
    std::int64_t id = -1;
    std::string name;
#ifdef QV_CASE_PlainMemberWithoutEntry
    std::string added_later;
#endif
    static constexpr auto Fields() {
#ifdef QV_CASE_MemberWithTwoEntries
        return FieldTable{QV_FIELD(Plain, id), QV_FIELD(Plain, name), QV_FIELD(Plain, name)};
#else
        return FieldTable{QV_FIELD(Plain, id), QV_FIELD(Plain, name)};
#endif
    }
};

// Read by no reader: only the family header's list checks it.
struct Unread {
    std::vector<std::int64_t> id;
#ifdef QV_CASE_UnreadMemberWithoutEntry
    std::vector<std::string> added_later;
#endif
    static constexpr auto Fields() { return FieldTable{QV_FIELD(Unread, id)}; }
};
static_assert(FieldTablesComplete<Unread>());

struct Lead {
    std::int64_t id = -1;
    static constexpr auto Fields() { return FieldTable{QV_FIELD(Lead, id)}; }
};

struct Part {
    std::int64_t sent = -1;
    std::int64_t received = -1;
#ifdef QV_CASE_PartMemberWithoutEntry
    std::int64_t added_later = -1;
#endif
    static constexpr auto Fields() {
        return FieldTable{QV_FIELD(Part, sent), QV_FIELD(Part, received)};
    }
};

struct Joined : Lead, Part {
    std::string name;
    static constexpr auto Fields() {
#ifdef QV_CASE_PartNotJoined
        return JoinFields(Lead::Fields(), FieldTable{QV_FIELD(Joined, name)});
#else
        return JoinFields(Lead::Fields(), Part::Fields(), FieldTable{QV_FIELD(Joined, name)});
#endif
    }
};

struct Headed {
    std::int64_t total = -1;
#ifdef QV_CASE_HeadMemberWithoutEntry
    std::int64_t added_later = -1;
#endif
    std::vector<std::string> name;
    static constexpr auto HeadFields() { return FieldTable{QV_FIELD(Headed, total)}; }
    static constexpr auto Fields() { return FieldTable{QV_FIELD(Headed, name)}; }
};

}  // namespace

void ReadAll(std::string_view line, Plain& plain, Joined& joined, Headed& headed) {
    ReadRecord(line, plain);
    ReadRecord(line, joined);
    ReadHeadedList(line, headed);
}

std::string NameOf(std::string_view line) {
#ifdef QV_CASE_LineWhereTheKeyBelongs
    return ValueOf(line, "name");
#else
    return ValueOf("name", line);
#endif
}

std::int64_t IdOfLiteral() {
#ifdef QV_CASE_LineLiteralWhereTheKeyBelongs
    return Int64Of("id=5 name=x", "id");
#else
    return Int64Of("id", "id=5 name=x");
#endif
}

}  // namespace quorvell
