/*
 * Checks how ReadRecord and ReadList fill a struct's members from key=value reply text, as the
 * struct's Fields() table lists them. Records separate pairs with spaces and list entries with
 * "|", "\s" in a value decodes to a space, absent keys give each type a fixed absent value, and
 * oversized numbers keep only their low bits. A member may take a key other than its name, its own
 * reader through Using, or be filled only when the caller's mask includes its When flag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fields.h"

namespace quorvell {
namespace {

// A mask bit for SampleList's extra column: ReadList fills that column only when its mask includes
// this bit.
constexpr unsigned kExtra = 2u;

// One member of every element type the readers know.
struct Sample {
    std::int64_t id = 0;
    // These defaults differ from the absent values, so the tests can tell that a member was
    // written.
    std::string name = "unset";
    bool flag = true;
    std::uint8_t level = 0;
    std::int32_t small = 0;
    std::uint16_t port = 0;
    std::uint64_t bytes = 7;
    double speed = 0;
    static constexpr auto Fields() {
        using R = Sample;
        return FieldTable{QV_FIELD(R, id),    QV_FIELD(R, name),  QV_FIELD(R, flag),
                          QV_FIELD(R, level), QV_FIELD(R, small), QV_FIELD(R, port),
                          QV_FIELD(R, bytes), QV_FIELD(R, speed)};
    }
};

struct SampleList {
    std::vector<std::int64_t> id;
    std::vector<std::string> name;
    std::vector<bool> flag;
    // Preset so the tests can see that ReadList leaves this column alone unless kExtra is in the
    // mask.
    std::vector<std::string> extra{"caller's", "values"};
    static constexpr auto Fields() {
        using R = SampleList;
        return FieldTable{QV_FIELD(R, id), QV_FIELD(R, name), QV_FIELD(R, flag),
                          QV_FIELD(R, extra).When(kExtra)};
    }
};

std::string Upper(ReplyKey key, std::string_view line) {
    std::string value = ValueOf(key, line);
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value;
}

struct Renamed {
    std::string delete_;
    std::string shout;
    static constexpr auto Fields() {
        using R = Renamed;
        // delete is a C++ keyword, so the member is named delete_ and its key is given separately.
        return FieldTable{QV_FIELD_KEY(R, delete_, "delete"), QV_FIELD(R, shout).Using(&Upper)};
    }
};

TEST(ReadRecord, FillsEveryTypeFromALine) {
    Sample s;
    ReadRecord("id=42 name=Lobby\\s1 flag=1 level=300 small=4294967297 port=70000 "
               "bytes=18446744073709551615 speed=0.125",
               s);
    EXPECT_EQ(s.id, 42);
    EXPECT_EQ(s.name, "Lobby 1");
    EXPECT_TRUE(s.flag);
    // Narrowing keeps the low bits: 300 becomes 44, 4294967297 (2^32+1) becomes 1 and 70000
    // becomes 4464.
    EXPECT_EQ(s.level, 300 % 256);
    EXPECT_EQ(s.small, 1);  // low 32 bits
    EXPECT_EQ(s.port, 70000 % 65536);
    EXPECT_EQ(s.bytes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_DOUBLE_EQ(s.speed, 0.125);
}

TEST(ReadRecord, AbsentKeysGiveTheirTypesAbsentValues) {
    Sample s;
    ReadRecord("unrelated=1", s);
    EXPECT_EQ(s.id, -1);
    EXPECT_EQ(s.name, "");
    EXPECT_FALSE(s.flag);
    EXPECT_EQ(s.level, 255);
    EXPECT_EQ(s.small, -1);
    EXPECT_EQ(s.port, 65535);
    // Unlike the narrower unsigned types, whose absent value has all bits set, the 64-bit one is
    // absent as 0.
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_DOUBLE_EQ(s.speed, -1.0);
}

TEST(ReadRecord, BooleansAreTrueForOneOnly) {
    for (std::string_view value : {"2", "-1", "true", "01x"}) {
        SCOPED_TRACE(value);
        Sample s;
        ReadRecord("flag=" + std::string(value) + " id=1", s);
        EXPECT_FALSE(s.flag);
    }
}

TEST(ReadRecord, KeywordKeysAndOwnConversions) {
    Renamed r;
    ReadRecord("delete=yes shout=quiet", r);
    EXPECT_EQ(r.delete_, "yes");
    EXPECT_EQ(r.shout, "QUIET");
}

std::vector<std::int64_t> Digits(ReplyKey key, std::string_view line) {
    std::vector<std::int64_t> digits;
    // Each character becomes its distance from '0', so "123" gives {1, 2, 3}.
    for (char c : ValueOf(key, line)) digits.push_back(c - '0');
    return digits;
}

// A reader of its own may give a whole list: one per plain record, one per entry of a list.
struct WithLists {
    std::vector<std::int64_t> digits;
    static constexpr auto Fields() {
        return FieldTable{QV_FIELD(WithLists, digits).Using(&Digits)};
    }
};
struct ListOfLists {
    std::vector<std::vector<std::int64_t>> digits;
    static constexpr auto Fields() {
        return FieldTable{QV_FIELD(ListOfLists, digits).Using(&Digits)};
    }
};

TEST(ReadRecord, AListMemberTakesTheWholeListItsReaderGives) {
    WithLists plain;
    plain.digits = {9, 9, 9, 9};
    ReadRecord("digits=123", plain);
    EXPECT_EQ(plain.digits, (std::vector<std::int64_t>{1, 2, 3}));

    ListOfLists list;
    ReadList("digits=12|x=1|digits=3", list);
    // The middle entry lacks the key, so its inner list is empty rather than dropped.
    EXPECT_EQ(list.digits, (std::vector<std::vector<std::int64_t>>{{1, 2}, {}, {3}}));
}

TEST(ReadList, FillsWantedColumnsAndLeavesTheOthers) {
    SampleList list;
    list.id = {99, 98, 97, 96};
    // Four entries, the third empty, so each filled column is resized to four and the caller's ids
    // are replaced; keys missing from an entry give -1, "" or false.
    ReadList("id=1 name=a flag=1 extra=x|id=2 flag=0||name=d", list);
    EXPECT_EQ(list.id, (std::vector<std::int64_t>{1, 2, -1, -1}));
    EXPECT_EQ(list.name, (std::vector<std::string>{"a", "", "", "d"}));
    EXPECT_EQ(list.flag, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(list.extra, (std::vector<std::string>{"caller's", "values"}));

    // With kExtra in the mask the extra column is filled too: two entries give two values, and
    // y\sz decodes to "y z".
    ReadList("id=1 extra=x|id=2 extra=y\\sz", list, kAlways | kExtra);
    EXPECT_EQ(list.extra, (std::vector<std::string>{"x", "y z"}));
}

TEST(ReadList, EmptyDataLineEmptiesTheFilledColumns) {
    SampleList list;
    list.id = {1, 2};
    ReadList("", list);
    EXPECT_TRUE(list.id.empty());
    // extra is outside the default mask, so its two preset values survive.
    EXPECT_EQ(list.extra.size(), 2u);
}

}  // namespace
}  // namespace quorvell
