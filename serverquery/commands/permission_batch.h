#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../command_text.h"

// The one builder of permission batches: "|"-separated entries, one per permission, each the
// permission's id or name followed by the pieces its command carries.
namespace quorvell::detail {

// The arrays that accompany the permissions of a batch, element i belonging to permission i;
// the ones a command does not carry stay null.
struct PermPieces {
    const std::vector<std::int64_t>* permvalue = nullptr;
    const std::vector<bool>* permnegated = nullptr;
    const std::vector<bool>* permskip = nullptr;
};

// `text` followed by the batch; `permKey` is "permid" or "permsid". An accompanying array shorter
// than `perms` is refused before anything is sent; surplus elements are ignored.
template <class Perm>
CommandText AppendPermBatch(CommandText text, std::string_view permKey,
                            const std::vector<Perm>& perms, const PermPieces& pieces = {}) {
    auto check = [&](const auto* values, std::string_view name) {
        if (values && values->size() < perms.size())
            throw std::invalid_argument(text.Text().substr(0, text.Text().find(' ')) + ": " +
                                        std::string(name) + " holds fewer elements than the " +
                                        std::string(permKey) + "s");
    };
    check(pieces.permvalue, "permvalues");
    check(pieces.permnegated, "permnegated");
    check(pieces.permskip, "permskip");
    text.Batch(perms.size(), [&](CommandText::Entry& entry, std::size_t i) {
        entry.Param(permKey, perms[i]);
        if (pieces.permvalue) entry.Param("permvalue", (*pieces.permvalue)[i]);
        if (pieces.permnegated) entry.Param("permnegated", (*pieces.permnegated)[i] ? 1 : 0);
        if (pieces.permskip) entry.Param("permskip", (*pieces.permskip)[i] ? 1 : 0);
    });
    return text;
}

}  // namespace quorvell::detail
