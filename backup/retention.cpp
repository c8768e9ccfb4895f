/*
 * Decides which old day folders may be deleted and deletes them. ReadDayFolder sorts each folder's
 * entries into the tool's own snapshot copies, file manifests and foreign entries. DecideRetention
 * judges the folders newest first and carries the sets of ports already kept, so an old folder
 * goes only when a newer folder that stays covers every port it holds. KeptReason turns a verdict
 * into the German reason, and RemoveOldDayFolders runs the whole chain only after a run that saved
 * something and saved every file.
 */
#include "retention.h"

#include <platform.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "atomic_file.h"
#include "checksums.h"
#include "day_folders.h"
#include "utf8_path.h"

namespace hulmaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A snapshot file that holds no more than its byte-order mark keeps no server's state.
constexpr std::uintmax_t kByteOrderMarkBytes = 3;
// Foreign entries named in a reason; the rest are counted.
constexpr std::size_t kForeignNamesShown = 3;

// Old means strictly before today minus keepDays: with keepDays 7, a folder dated seven days back
// equals oldestKept and stays recent, while one dated eight days back is old.
bool IsOld(year_month_day date, year_month_day today, std::int64_t keepDays) {
    // Beyond some thousand years the calendar arithmetic would overflow: all is kept anyway.
    const year_month_day oldestKept{sys_days{today} -
                                    days{std::min<std::int64_t>(keepDays, 3'000'000)}};
    return date < oldestKept;
}

// The final names the tool writes: snapshot files, the checksum list and file manifests.
bool IsOwnTargetName(std::string_view name) {
    return IsSnapshotFileName(name) || name == ChecksumList::kFileName ||
           SnapshotNameOfFilesManifest(name);
}

// Whether the tool writes a regular file of this name into a day folder.
bool IsOwnFileName(std::string_view name) {
    if (IsOwnTargetName(name)) return true;
    // A temporary name counts as the tool's own only when the name it stands for does, so a
    // leftover temporary snapshot does not make its folder foreign.
    const auto target = TargetOfTemporaryName(name);
    return target && IsOwnTargetName(*target);
}

// Expects a non-empty list (it is only used for kForeign) and names the entries in the order
// given: five entries give "fremde Dateien: a, b, c und 2 weitere".
std::string ForeignReason(const std::vector<std::string>& foreign) {
    std::string reason = foreign.size() == 1 ? "fremde Datei: " : "fremde Dateien: ";
    for (std::size_t i = 0; i < foreign.size() && i < kForeignNamesShown; ++i) {
        if (i > 0) reason += ", ";
        reason += foreign[i];
    }
    if (foreign.size() > kForeignNamesShown)
        reason += " und " + std::to_string(foreign.size() - kForeignNamesShown) + " weitere";
    return reason;
}

// Comma-separated, in the order given: {9987, 9988} gives "9987, 9988"; an empty list gives an
// empty string.
std::string PortList(const std::vector<std::int64_t>& ports) {
    std::string list;
    for (const std::int64_t port : ports) {
        if (!list.empty()) list += ", ";
        list += std::to_string(port);
    }
    return list;
}

}  // namespace

std::vector<RetentionDecision> DecideRetention(const std::vector<DayFolderContents>& folders,
                                               year_month_day today, std::int64_t keepDays) {
    // Every decision starts as kRecent, so with keepDays 0 or less each folder comes back as
    // kRecent and nothing is removed.
    std::vector<RetentionDecision> decisions(folders.size());
    if (keepDays <= 0) return decisions;

    // Indices sorted by date, newest first: rank then counts the newer folders, and each decision
    // still lands at its folder's original position.
    std::vector<std::size_t> newestFirst(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) newestFirst[i] = i;
    std::sort(newestFirst.begin(), newestFirst.end(),
              [&](std::size_t a, std::size_t b) { return folders[a].date > folders[b].date; });

    std::set<std::int64_t> keptPorts;  // ports with a copy in a newer folder that stays
    std::set<std::int64_t> keptFilePorts;  // ... with a copy of their files
    for (std::size_t rank = 0; rank < newestFirst.size(); ++rank) {
        const DayFolderContents& folder = folders[newestFirst[rank]];
        RetentionDecision& decision = decisions[newestFirst[rank]];
        // The first matching case wins; an unreadable folder keeps whatever ports were read before
        // the failure, and they count as kept.
        if (folder.unreadable) {
            decision.verdict = Verdict::kUnreadable;
        } else if (!IsOld(folder.date, today, keepDays)) {
            decision.verdict = Verdict::kRecent;
        } else if (static_cast<std::uint64_t>(rank) < static_cast<std::uint64_t>(keepDays)) {
            decision.verdict = Verdict::kAmongNewest;
        } else if (!folder.foreign.empty()) {
            decision.verdict = Verdict::kForeign;
        } else {
            // Only ports that no staying newer folder covers make this folder a last copy.
            for (const std::int64_t port : folder.ports)
                if (!keptPorts.contains(port)) decision.lastCopies.push_back(port);
            for (const std::int64_t port : folder.filePorts)
                if (!keptFilePorts.contains(port)) decision.lastFileCopies.push_back(port);
            decision.verdict = decision.lastCopies.empty() && decision.lastFileCopies.empty()
                                   ? Verdict::kRemove
                                   : Verdict::kLastCopy;
        }
        // Any folder that stays, whatever its verdict, covers its ports for every older folder; a
        // removed one covers none. Example: port 9987 in a recent folder and in an old one leaves
        // the old one free to go.
        if (decision.verdict != Verdict::kRemove) {
            keptPorts.insert(folder.ports.begin(), folder.ports.end());
            keptFilePorts.insert(folder.filePorts.begin(), folder.filePorts.end());
        }
    }
    return decisions;
}

// Entries are judged by their own status, without following links, so a symbolic link counts as
// foreign and keeps the folder.
DayFolderContents ReadDayFolder(const fs::path& folder, year_month_day date) {
    DayFolderContents contents;
    contents.name = FolderNameOf(date);
    contents.date = date;
    std::set<std::int64_t> ports, filePorts;
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    // A listing or status failure stops the loop with ec set, which marks the folder unreadable,
    // so retention keeps it.
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        const fs::directory_entry& entry = *entries;
        const std::string name = Utf8Of(entry.path().filename());
        std::error_code statusError;
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError) {
            ec = statusError;
            break;
        }
        // A server's saved files: what is in the folder are the server's names, stored safely.
        if (fs::is_directory(status) && SnapshotNameOfFilesFolder(name)) continue;
        if (fs::is_regular_file(status) && IsOwnFileName(name)) {
            if (const auto snapshot = SnapshotNameOfFilesManifest(name))
                filePorts.insert(*PortInFileName(*snapshot));
            const auto port = PortInFileName(name);
            std::error_code sizeError;
            const std::uintmax_t bytes = entry.file_size(sizeError);
            // A snapshot counts only when its size can be read and exceeds the byte-order mark, so
            // an empty copy never stands as a port's last copy.
            if (port && !sizeError && bytes > kByteOrderMarkBytes) ports.insert(*port);
            continue;
        }
        // The trailing slash tells subfolders from files in the reason.
        contents.foreign.push_back(fs::is_directory(status) ? name + "/" : name);
    }
    if (ec) contents.unreadable = quorvell::platform::ErrorText(ec);
    // Sorted so that the names shown in a reason come out in a fixed order.
    std::sort(contents.foreign.begin(), contents.foreign.end());
    contents.ports.assign(ports.begin(), ports.end());
    contents.filePorts.assign(filePorts.begin(), filePorts.end());
    return contents;
}

std::vector<DayFolderContents> ReadDayFolders(const fs::path& backupFolder) {
    std::vector<DayFolderContents> folders;
    for (const DayFolder& folder : DayFoldersIn(backupFolder))
        folders.push_back(ReadDayFolder(folder.path, folder.date));
    return folders;
}

// Example for kLastCopy: lastCopies {9987} and lastFileCopies {9987, 9988} give "letzte Sicherung
// von Port 9987, letzte Sicherung der Dateien der Ports 9987, 9988".
std::string KeptReason(const DayFolderContents& folder, const RetentionDecision& decision,
                       std::int64_t keepDays) {
    switch (decision.verdict) {
        case Verdict::kRemove:
        case Verdict::kRecent:
            break;
        case Verdict::kAmongNewest:
            return keepDays == 1
                       ? "der neueste Tagesordner"
                       : "unter den " + std::to_string(keepDays) + " neuesten Tagesordnern";
        case Verdict::kForeign:
            return ForeignReason(folder.foreign);
        case Verdict::kLastCopy: {
            std::string reason;
            if (!decision.lastCopies.empty())
                reason = decision.lastCopies.size() == 1
                             ? "letzte Sicherung von Port " + PortList(decision.lastCopies)
                             : "letzte Sicherung der Ports " + PortList(decision.lastCopies);
            if (!decision.lastFileCopies.empty())
                reason += (reason.empty() ? "" : ", ") +
                          std::string(decision.lastFileCopies.size() == 1
                                          ? "letzte Sicherung der Dateien von Port "
                                          : "letzte Sicherung der Dateien der Ports ") +
                          PortList(decision.lastFileCopies);
            return reason;
        }
        case Verdict::kUnreadable:
            return "nicht lesbar: " + folder.unreadable.value_or("");
    }
    return {};
}

void RemoveOldDayFolders(const fs::path& backupFolder, year_month_day today, std::int64_t keepDays,
                         std::size_t savedSnapshots, bool allFilesSaved, Console& console) {
    console.Write("Lösche Sicherungen älter als " + std::to_string(keepDays) +
                  (keepDays == 1 ? " Tag..." : " Tage..."));
    // The newest copies may be the old ones: without a new one, nothing old may go.
    if (savedSnapshots == 0) {
        console.WriteLine(" übersprungen, dieser Lauf hat nichts gesichert");
        return;
    }
    // An older folder may hold the only copy of a file this run could not save.
    if (!allFilesSaved) {
        console.WriteLine(" übersprungen, nicht alle Dateien gesichert");
        return;
    }
    // The folders are read after this run's writes, so the copies saved now count as newer copies
    // that stay.
    const std::vector<DayFolderContents> folders = ReadDayFolders(backupFolder);
    const std::vector<RetentionDecision> decisions = DecideRetention(folders, today, keepDays);
    std::size_t removed = 0;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (decisions[i].verdict == Verdict::kRemove) {
            RemoveFolderTree(backupFolder / folders[i].name);
            ++removed;
        } else if (decisions[i].verdict != Verdict::kRecent) {
            kept.push_back("Behalten: " + folders[i].name + " (" +
                           KeptReason(folders[i], decisions[i], keepDays) + ")");
        }
    }
    // Continues the line started above, e.g. " 3 Ordner gelöscht, 2 trotz Alter behalten:",
    // followed by the reason lines.
    std::string line = " ";
    line += std::to_string(removed);
    line += " Ordner gelöscht";
    if (!kept.empty()) {
        line += ", ";
        line += std::to_string(kept.size());
        line += " trotz Alter behalten:";
    }
    console.WriteLine(line);
    for (const std::string& reason : kept) console.WriteLine(reason);
}

}  // namespace hulmaris
