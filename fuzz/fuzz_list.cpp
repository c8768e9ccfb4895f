// Properties of the list reader on any data line, for a record with every element type and with
// the client list (whose columns include readers of their own):
// - every column the call fills has one element per entry (SplitEntries), all sized alike;
// - a column outside the wanted options is not touched, also when a reader throws half-way;
// - element i is what the element type's reader gives for entry i;
// - nothing but TConversionError leaves the reader.
#include <QuorvellTS3A.h>
#include <errors.h>
#include <fields.h>

#include <cmath>

#include "fuzz_support.h"

namespace {

using quorvell::fuzz::Require;

struct TEveryTypeList {
    static constexpr unsigned kMore = 1u << 1;
    std::vector<std::int64_t> i64;
    std::vector<std::int32_t> i32;
    std::vector<std::int16_t> i16;
    std::vector<std::uint8_t> u8;
    std::vector<std::uint16_t> u16;
    std::vector<std::uint64_t> u64;
    std::vector<bool> flag;
    std::vector<char> letter;
    std::vector<std::string> text;
    std::vector<double> real;
    std::vector<std::vector<std::int64_t>> ids;
    static constexpr auto Fields() {
        using R = TEveryTypeList;
        return quorvell::FieldTable{QV_FIELD(R, i64),
                                    QV_FIELD(R, i32),
                                    QV_FIELD(R, i16).When(kMore),
                                    QV_FIELD(R, u8),
                                    QV_FIELD(R, u16).When(kMore),
                                    QV_FIELD(R, u64),
                                    QV_FIELD(R, flag),
                                    QV_FIELD(R, letter).When(kMore),
                                    QV_FIELD(R, text),
                                    QV_FIELD(R, real).When(kMore),
                                    QV_FIELD(R, ids).Using(&quorvell::ReadIdList).When(kMore)};
    }
};

constexpr std::size_t kUntouched = 3;  // columns start with this many elements

template <class Column>
void Prefill(Column& column) {
    column.assign(kUntouched, typename Column::value_type{});
}

template <class Record>
void PrefillAll(Record& record) {
    Record::Fields().Apply([&](const auto&... f) { (Prefill(record.*f.member), ...); });
}

// Every column inside `wanted` has `size` elements (sized before any entry is read, so also
// after a throw); every other one still has its own three.
template <class Record>
void CheckSizes(const Record& record, unsigned wanted, std::size_t size) {
    Record::Fields().Apply([&](const auto&... f) {
        ((f.columns & wanted ? Require((record.*f.member).size() == size,
                                       "a filled column has one element per entry")
                             : Require((record.*f.member).size() == kUntouched,
                                       "a column outside the options is not touched")),
         ...);
    });
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void CheckEveryTypeElements(const TEveryTypeList& r, const std::vector<std::string_view>& entries,
                            unsigned wanted) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto e = entries[i];
        Require(r.i64[i] == quorvell::Int64Of("i64", e), "signed 64-bit element");
        Require(r.i32[i] == static_cast<std::int32_t>(quorvell::Int64Of("i32", e)),
                "32-bit element");
        Require(r.u8[i] == static_cast<std::uint8_t>(quorvell::Int64Of("u8", e)), "byte element");
        Require(r.u64[i] == quorvell::UInt64Of("u64", e), "unsigned 64-bit element");
        Require(r.flag[i] == (quorvell::Int64Of("flag", e) == 1),
                "Boolean element: 1 alone is true");
        Require(r.text[i] == quorvell::ValueOf("text", e), "string element");
        if (wanted & TEveryTypeList::kMore) {
            Require(r.i16[i] == static_cast<std::int16_t>(quorvell::Int64Of("i16", e)),
                    "16-bit element");
            Require(r.u16[i] == static_cast<std::uint16_t>(quorvell::Int64Of("u16", e)),
                    "unsigned 16-bit element");
            Require(r.letter[i] == static_cast<char>(quorvell::Int64Of("letter", e)),
                    "char element");
            Require(Same(r.real[i], quorvell::FloatOf("real", e)), "real element");
            Require(r.ids[i] == quorvell::ReadIdList("ids", e), "id list element");
        }
    }
}

template <class Record>
bool ReadGuarded(std::string_view line, Record& record, unsigned wanted) {
    try {
        quorvell::ReadList(line, record, wanted);
        return true;
    } catch (const quorvell::TConversionError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvell::fuzz::Input input(data, size);
    const unsigned options = input.Byte() | (input.Byte() << 8);
    const std::string line(input.Rest());
    const auto entries = quorvell::SplitEntries(line);
    Require(line.empty() == entries.empty(), "only an empty data line has no entries");

    const unsigned wanted = quorvell::kAlways | (options & TEveryTypeList::kMore);
    TEveryTypeList every;
    PrefillAll(every);
    const bool read = ReadGuarded(line, every, wanted);
    CheckSizes(every, wanted, entries.size());
    if (read) CheckEveryTypeElements(every, entries, wanted);

    const unsigned clientColumns = quorvell::kAlways | (options & 0x7FEu);
    quorvell::TClientListResponse clients;
    PrefillAll(clients);
    ReadGuarded(line, clients, clientColumns);
    CheckSizes(clients, clientColumns, entries.size());
    for (const auto& country : clients.client_country)
        Require(country.size() <= 2, "a country code has at most 2 characters");

    quorvell::TClientInfoResponse info;
    try {
        quorvell::ReadRecord(line, info);
    } catch (const quorvell::TConversionError&) {
    }
    Require(info.client_country.size() <= 2, "a country code has at most 2 characters");
    Require(info.client_base64HashClientUID.size() <= 40,
            "a client hash has at most 40 characters");
    return 0;
}
