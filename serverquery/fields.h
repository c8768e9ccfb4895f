#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec.h"

// Response records declare their fields once, as a table of (reply key, member) pairs; the two
// generic readers below fill plain records and list records from it.
namespace quorvell {

// Option groups that fill the columns of a list record. A record defines its own bits beside it
// (kLong, kUid, ...); kAlways is in every call's wanted set.
inline constexpr unsigned kAlways = 1u;

// One option of a list command: the flag that asks for it and the columns of the list record it
// adds, or, for an option that shortens the reply, takes away.
struct ListOption {
    std::string_view flag;
    unsigned adds = 0;
    unsigned drops = 0;
};

// The options one call gives a list command, read against the command's table, so that the flags
// sent and the columns read come from the same rows.
class ListOptions {
public:
    // `columns` are those the reply fills with no option; one bool per row of the table, in order.
    template <std::size_t N, std::same_as<bool>... Given>
        requires(sizeof...(Given) == N && N <= 32)
    ListOptions(const ListOption (&table)[N], unsigned columns, Given... given)
        : FTable(table), FColumns(columns) {
        const bool isGiven[] = {given...};
        unsigned dropped = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (!isGiven[i]) continue;
            FGiven |= 1u << i;
            FColumns |= table[i].adds;
            dropped |= table[i].drops;
        }
        FColumns &= ~dropped;
    }

    unsigned Columns() const { return FColumns; }

    // The flags given, in the table's order: the order the command carries them.
    template <class Each>
    void ForEachFlag(Each&& each) const {
        for (std::size_t i = 0; i < FTable.size(); ++i)
            if ((FGiven >> i) & 1u) each(FTable[i].flag);
    }

private:
    std::span<const ListOption> FTable;
    std::uint32_t FGiven = 0;
    unsigned FColumns;
};

// How a value of type T is read from a reply line, and what an absent key gives.
template <class T, class = void>
struct FieldCodec;

template <>
struct FieldCodec<std::string> {
    static std::string Read(ReplyKey key, std::string_view line) { return ValueOf(key, line); }
};

template <>
struct FieldCodec<bool> {
    static bool Read(ReplyKey key, std::string_view line) { return Int64Of(key, line) == 1; }
};

template <>
struct FieldCodec<std::uint64_t> {
    static std::uint64_t Read(ReplyKey key, std::string_view line) { return UInt64Of(key, line); }
};

template <>
struct FieldCodec<double> {
    static double Read(ReplyKey key, std::string_view line) { return FloatOf(key, line); }
};

// Every other integer keeps the low bits of the 64-bit reading, so an absent key gives -1 for
// the signed types and the all-ones value (255 for a byte) for the unsigned ones.
template <class T>
struct FieldCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                      !std::is_same_v<T, std::uint64_t>>> {
    static T Read(ReplyKey key, std::string_view line) {
        return static_cast<T>(Int64Of(key, line));
    }
};

namespace detail {
template <class T>
struct ElementOf {
    using type = T;
};
template <class T>
struct ElementOf<std::vector<T>> {
    using type = T;
};
}  // namespace detail

// Value is what one reading gives: the element of a list column, or the whole member of a plain
// record. It differs from the default only for a plain-record member that is itself a list (an id
// list read by a reader of its own), which Using() then sets.
template <class Record, class Member, class Value_ = typename detail::ElementOf<Member>::type>
struct Field {
    using Value = Value_;
    using Reader = Value (*)(ReplyKey key, std::string_view line);

    ReplyKey key;  // equals the member's name unless that is a C++ keyword
    Member Record::*member;
    unsigned columns = kAlways;  // list records: the option group that fills this column
    Reader reader = nullptr;     // a conversion of its own, instead of the type's codec

    constexpr Field When(unsigned c) const {
        Field f = *this;
        f.columns = c;
        return f;
    }
    template <class V>
    constexpr Field<Record, Member, V> Using(V (*r)(ReplyKey, std::string_view)) const {
        return {key, member, columns, r};
    }
    Value Read(std::string_view line) const {
        if (reader) return reader(key, line);
        if constexpr (requires { FieldCodec<Value>::Read(key, line); })
            return FieldCodec<Value>::Read(key, line);
        else
            return Value{};
    }
};

// A record's table of fields. Every source that includes the library's header builds all the
// tables (a record's Fields() is an ordinary function), so the table is a flat row of slots:
// std::tuple nests one level per element, and its constructors weigh each element again, which
// made the tables of the larger records cost seconds of compile time in every such source.
namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
    F field;
};

template <class Indices, class... Fs>
struct FieldSlots;

template <std::size_t... I, class... Fs>
struct FieldSlots<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {
    constexpr explicit FieldSlots(const Fs&... fields) : FieldSlot<I, Fs>{fields}... {}

    // Calls `each` once, with every field of the table in order.
    template <class Each>
    constexpr decltype(auto) Apply(Each&& each) const {
        return each(static_cast<const FieldSlot<I, Fs>&>(*this).field...);
    }
};
}  // namespace detail

template <class... Fs>
struct FieldTable : detail::FieldSlots<std::index_sequence_for<Fs...>, Fs...> {
    static constexpr std::size_t kSize = sizeof...(Fs);
    constexpr FieldTable(const Fs&... fields)
        : detail::FieldSlots<std::index_sequence_for<Fs...>, Fs...>(fields...) {}
};
template <class... Fs>
FieldTable(Fs...) -> FieldTable<Fs...>;

#define QV_FIELD(Record, name) \
    (::quorvell::Field<Record, decltype(Record::name)>{#name, &Record::name})
// For a member whose key is a C++ keyword: QV_FIELD_KEY(R, delete_, "delete").
#define QV_FIELD_KEY(Record, name, replyKey) \
    (::quorvell::Field<Record, decltype(Record::name)>{replyKey, &Record::name})

namespace detail {

// Converts to any member's type but to no record part, so that initialising a record from a run
// of these steps into the parts it is joined from (brace elision) and counts their members one by
// one.
struct AnyMember {
    template <class T>
        requires(!std::is_aggregate_v<T>)
    operator T() const;
};

// How many members a record has, counting those of the parts it is joined from: the longest run
// of AnyMember the record can be initialised from.
template <class Record, class... Counted>
constexpr std::size_t MemberCount() {
    if constexpr (requires { Record{Counted{}..., AnyMember{}}; })
        return MemberCount<Record, Counted..., AnyMember>();
    else
        return sizeof...(Counted);
}

template <class Record>
constexpr std::size_t TableSize() {
    std::size_t size = decltype(Record::Fields())::kSize;
    if constexpr (requires { Record::HeadFields(); })
        size += decltype(Record::HeadFields())::kSize;
    return size;
}

}  // namespace detail

// A member added to a record without an entry in its tables would compile and never be filled;
// this check stops the build instead. The readers run it on every record they read, and each
// family header runs it on all of its records, read or not.
template <class Record>
constexpr bool FieldTableComplete() {
    static_assert(detail::MemberCount<Record>() == detail::TableSize<Record>(),
                  "every member of a record needs exactly one entry in its field tables "
                  "(Fields, HeadFields, or the table of the part it is joined from)");
    return true;
}

template <class... Records>
constexpr bool FieldTablesComplete() {
    return (FieldTableComplete<Records>() && ...);
}

// A plain record, from one data line.
template <class Record>
void ReadRecord(std::string_view line, Record& out) {
    static_assert(FieldTableComplete<Record>());
    Record::Fields().Apply([&](const auto&... f) { ((out.*f.member = f.Read(line)), ...); });
}

// A list record: one element per entry. Every column the call fills is sized first; columns
// outside `wanted` are not touched at all.
template <class Record>
void ReadList(std::string_view dataLine, Record& out, unsigned wanted = kAlways) {
    static_assert(FieldTableComplete<Record>());
    const auto entries = SplitEntries(dataLine);
    auto each = [&](auto&& act) {
        Record::Fields().Apply(
            [&](const auto&... f) { ((f.columns & wanted ? act(f) : void()), ...); });
    };
    each([&](const auto& f) { (out.*f.member).resize(entries.size()); });
    for (std::size_t i = 0; i < entries.size(); ++i)
        each([&](const auto& f) { (out.*f.member)[i] = f.Read(entries[i]); });
}

// A list record led by plain fields that the reply gives once: HeadFields() names those, each
// read from the first entry that carries its key (a value ending its entry stops at the "|");
// Fields() names the columns, filled as by ReadList.
template <class Record>
void ReadHeadedList(std::string_view dataLine, Record& out) {
    const auto entries = SplitEntries(dataLine);
    auto firstWith = [&](ReplyKey key) {
        for (const auto entry : entries)
            if (RawValueOf(key, entry)) return entry;
        return std::string_view();
    };
    Record::HeadFields().Apply(
        [&](const auto&... f) { ((out.*f.member = f.Read(firstWith(f.key))), ...); });
    ReadList(dataLine, out);
}

// Joins the field tables of records that share a common part.
template <class... A, class... B>
constexpr auto JoinFields(const FieldTable<A...>& first, const FieldTable<B...>& second) {
    return first.Apply([&](const A&... a) {
        return second.Apply([&](const B&... b) { return FieldTable<A..., B...>{a..., b...}; });
    });
}
template <class First, class Second, class Third, class... Rest>
constexpr auto JoinFields(const First& first, const Second& second, const Third& third,
                          const Rest&... rest) {
    return JoinFields(JoinFields(first, second), third, rest...);
}

}  // namespace quorvell
