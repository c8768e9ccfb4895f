/*
 * Carries the file-transfer commands and the transfers built on them. Each ft* method builds one
 * command with CommandText and reads any reply from LastDataLine(); those that take a channel
 * password send cpw even when it is empty. Their shorter overloads fill in an empty password or a
 * one-element vector. FileDownload and UploadFrom first call FtInitDownload or FtInitUpload with a
 * fresh id from NextClientFtfId, then drive a FileTransferRun to the host, port and key the reply
 * names, within FConnectTimeoutMs and FReadTimeoutMs. An upload is checked afterwards through
 * FtGetFileInfo. FileList walks folders through ListFolder, one ftgetfilelist per folder, bounded
 * by kMaxFolderDepth.
 */
#include <istream>
#include <ostream>
#include <stdexcept>

#include "../QuorvellTS3A.h"
#include "../command_text.h"
#include "../transfer_port.h"

namespace quorvell {
namespace {

// The " name=a|name=b" tail shared by the commands that act on several files of one channel.
CommandText& AppendNames(CommandText& text, const std::vector<std::string>& names) {
    // Adds one name entry per element; the entries share the cid and cpw already on text. The
    // cid-batched FtGetFileInfo overload differs: it repeats cid and cpw in every entry.
    return text.Batch(names.size(), [&](CommandText::Entry& entry, std::size_t i) {
        entry.Param("name", names[i]);
    });
}

}  // namespace

void TQuorvellTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name,
                                std::int64_t cid, const std::string& cpw, std::int64_t size,
                                bool overwrite, bool resume, TFtInitUploadResponse& response) {
    // cpw is sent even when empty, and the two flags go out as 1 or 0.
    Execute(CommandText("ftinitupload")
                .Param("clientftfid", clientftfid)
                .Param("name", name)
                .Param("cid", cid)
                .Param("cpw", cpw)
                .Param("size", size)
                .Param("overwrite", overwrite ? 1 : 0)
                .Param("resume", resume ? 1 : 0));
    TFtInitError error;
    CheckFtInitError(error);
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name,
                                std::int64_t cid, std::int64_t size, bool overwrite, bool resume,
                                TFtInitUploadResponse& response) {
    FtInitUpload(clientftfid, name, cid, "", size, overwrite, resume, response);
}

void TQuorvellTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name,
                                  std::int64_t cid, const std::string& cpw, std::int64_t seekpos,
                                  TFtInitDownloadResponse& response) {
    Execute(CommandText("ftinitdownload")
                .Param("clientftfid", clientftfid)
                .Param("name", name)
                .Param("cid", cid)
                .Param("cpw", cpw)
                .Param("seekpos", seekpos));
    TFtInitError error;
    CheckFtInitError(error);
    ReadRecord(LastDataLine(), response);
}

void TQuorvellTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name,
                                  std::int64_t cid, std::int64_t seekpos,
                                  TFtInitDownloadResponse& response) {
    FtInitDownload(clientftfid, name, cid, "", seekpos, response);
}

void TQuorvellTS3::FtList(TFtListResponse& response) {
    Execute(CommandText("ftlist"));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                                 TFtGetFileListResponse& response) {
    Execute(CommandText("ftgetfilelist").Param("cid", cid).Param("cpw", cpw).Param("path", path));
    ReadHeadedList(LastDataLine(), response);
}

void TQuorvellTS3::FtGetFileList(std::int64_t cid, const std::string& path,
                                 TFtGetFileListResponse& response) {
    FtGetFileList(cid, "", path, response);
}

void TQuorvellTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids,
                                 const std::vector<std::string>& cpws,
                                 const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
    // Each entry takes cids[i], cpws[i] and names[i], so both lists must cover every cid. Longer
    // lists are allowed, and their extra elements are ignored because Batch runs cids.size()
    // times. For example, cids {1, 2} with names {"a"} throws before anything is sent.
    if (cpws.size() < cids.size() || names.size() < cids.size())
        throw std::invalid_argument("ftgetfileinfo: fewer passwords or names than cids");
    Execute(CommandText("ftgetfileinfo")
                .Batch(cids.size(), [&](CommandText::Entry& entry, std::size_t i) {
                    entry.Param("cid", cids[i]).Param("cpw", cpws[i]).Param("name", names[i]);
                }));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids,
                                 const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
    // Builds cids.size() empty passwords, so the length check in the full overload passes.
    FtGetFileInfo(cids, std::vector<std::string>(cids.size()), names, response);
}

void TQuorvellTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw,
                                 const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
    CommandText text("ftgetfileinfo");
    Execute(AppendNames(text.Param("cid", cid).Param("cpw", cpw), names));
    ReadList(LastDataLine(), response);
}

void TQuorvellTS3::FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
    FtGetFileInfo(cid, "", names, response);
}

void TQuorvellTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                                 TFtGetFileInfoResponse& response) {
    // The one-file overloads go through the per-cid batch, with a single entry.
    FtGetFileInfo(std::vector<std::int64_t>{cid}, std::vector<std::string>{cpw},
                  std::vector<std::string>{name}, response);
}

void TQuorvellTS3::FtGetFileInfo(std::int64_t cid, const std::string& name,
                                 TFtGetFileInfoResponse& response) {
    FtGetFileInfo(std::vector<std::int64_t>{cid}, std::vector<std::string>{""},
                  std::vector<std::string>{name}, response);
}

void TQuorvellTS3::FtStop(std::int64_t serverftfid, bool delete_) {
    Execute(
        CommandText("ftstop").Param("serverftfid", serverftfid).Param("delete", delete_ ? 1 : 0));
}

void TQuorvellTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw,
                                const std::vector<std::string>& names) {
    CommandText text("ftdeletefile");
    Execute(AppendNames(text.Param("cid", cid).Param("cpw", cpw), names));
}

void TQuorvellTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name) {
    FtDeleteFile(cid, cpw, std::vector<std::string>{name});
}

void TQuorvellTS3::FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names) {
    FtDeleteFile(cid, "", names);
}

void TQuorvellTS3::FtDeleteFile(std::int64_t cid, const std::string& name) {
    FtDeleteFile(cid, "", std::vector<std::string>{name});
}

void TQuorvellTS3::FtCreateDir(std::int64_t cid, const std::string& cpw,
                               const std::string& dirname) {
    Execute(
        CommandText("ftcreatedir").Param("cid", cid).Param("cpw", cpw).Param("dirname", dirname));
}

void TQuorvellTS3::FtRenameFile(std::int64_t cid, const std::string& cpw,
                                const std::string& oldname, const std::string& newname) {
    Execute(CommandText("ftrenamefile")
                .Param("cid", cid)
                .Param("cpw", cpw)
                .Param("oldname", oldname)
                .Param("newname", newname));
}

// Sends tcid and tcpw as well; the four-argument form sends only cid, cpw and the two names.
void TQuorvellTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid,
                                const std::string& tcpw, const std::string& oldname,
                                const std::string& newname) {
    Execute(CommandText("ftrenamefile")
                .Param("cid", cid)
                .Param("cpw", cpw)
                .Param("tcid", tcid)
                .Param("tcpw", tcpw)
                .Param("oldname", oldname)
                .Param("newname", newname));
}

void TQuorvellTS3::FtRenameFile(std::int64_t cid, const std::string& oldname,
                                const std::string& newname) {
    FtRenameFile(cid, "", oldname, newname);
}

void TQuorvellTS3::FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname,
                                const std::string& newname) {
    FtRenameFile(cid, "", tcid, "", oldname, newname);
}

// The transfer itself, over the transfer port.
namespace {

// Paths of the folders FileList walks: "/" or "/a/b", never a trailing "/".
std::string FolderPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Once the loop has dropped trailing slashes, a missing leading one is added here. "a/b//"
    // becomes "a/b" and then "/a/b", "" becomes "/", and "///" is cut down to "/", since the loop
    // stops at one character.
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

// A folder name that names no folder below this one, or another one than it seems: listed, but
// not walked into (a hostile server would have the walk go round or up).
bool CanWalkInto(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Deeper than any file area a server keeps: a server that lists folders without end stops here.
constexpr int kMaxFolderDepth = 64;

std::uint64_t ToSize(std::int64_t value) {
    // Negative values count as 0, so -1 gives 0.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

FileTransferRun::Limits TransferLimits(std::int32_t connectMs, std::int32_t readMs) {
    // The connect limit passes through as given, while a read limit of zero or below becomes 0 ms.
    return {std::chrono::milliseconds(connectMs),
            std::chrono::milliseconds(readMs > 0 ? readMs : 0)};
}

}  // namespace

// Transfers may run from several threads at once; 0 is never handed out.
std::uint16_t TQuorvellTS3::NextClientFtfId() {
    // A value that comes out as 0, as when the id wraps round after 65535, is skipped and the next
    // value taken.
    std::uint16_t id = FNextClientFtfId++;
    while (id == 0) id = FNextClientFtfId++;
    return id;
}

std::uint64_t TQuorvellTS3::FileDownload(std::int64_t cid, const std::string& channelPassword,
                                         const std::string& path,
                                         const std::function<void(std::string_view)>& sink,
                                         const TFileTransferOptions& options) {
    TFtInitDownloadResponse init;
    // seekpos is passed as the position to start reading from, and the run below is started at
    // that same position.
    FtInitDownload(NextClientFtfId(), path, cid, channelPassword,
                   static_cast<std::int64_t>(options.seekpos), init);
    FileTransferRun run(false, cid, path, options.seekpos, ToSize(init.size), options.progress,
                        TransferLimits(FConnectTimeoutMs, FReadTimeoutMs));
    // A negative size, or one smaller than seekpos, is handed to run.Fail before Open is reached.
    // For example, seekpos 500 against a reported size of 200 lands here.
    if (init.size < 0 || static_cast<std::uint64_t>(init.size) < options.seekpos)
        run.Fail("die Antwort auf ftinitdownload nennt die Größe " + std::to_string(init.size) +
                 " für ab Byte " + std::to_string(options.seekpos));
    run.Open(TransferHosts(init.ip, FHost), init.port, init.ftkey);
    run.Receive(sink);
    // The run started at seekpos, so Done() minus seekpos is what this call received. A start at
    // 100 that reaches 1000 returns 900.
    return run.Done() - options.seekpos;
}

std::uint64_t TQuorvellTS3::FileDownload(std::int64_t cid, const std::string& channelPassword,
                                         const std::string& path, std::ostream& sink,
                                         const TFileTransferOptions& options) {
    // at tracks the file offset of the next byte, counted from the file start, so an error from a
    // failing write names where it stopped.
    std::uint64_t at = options.seekpos;
    return FileDownload(
        cid, channelPassword, path,
        [&](std::string_view piece) {
            // false marks the download side, as it does in the FileTransferRun that the inner
            // overload builds.
            if (!sink.write(piece.data(), static_cast<std::streamsize>(piece.size())))
                throw TFileTransferError(false, cid, path, "der Zielstrom nahm die Bytes nicht an",
                                         at);
            at += piece.size();
        },
        options);
}

void TQuorvellTS3::FileUpload(std::int64_t cid, const std::string& channelPassword,
                              const std::string& path,
                              const std::function<std::size_t(std::span<char>)>& source,
                              std::uint64_t size, bool overwrite,
                              const TFileTransferOptions& options) {
    // Passes no stream, so UploadFrom cannot seek past bytes the server already keeps and hands
    // the whole count to Send as skip.
    UploadFrom(cid, channelPassword, path, source, size, overwrite, options, nullptr);
}

void TQuorvellTS3::FileUpload(std::int64_t cid, const std::string& channelPassword,
                              const std::string& path, std::istream& source, std::uint64_t size,
                              bool overwrite, const TFileTransferOptions& options) {
    // A stream that cannot be read ends the source early: the transfer fails where it stood,
    // and the error says why.
    try {
        UploadFrom(
            cid, channelPassword, path,
            [&](std::span<char> into) -> std::size_t {
                source.read(into.data(), static_cast<std::streamsize>(into.size()));
                // A short read at end of stream still returns the bytes gcount reports; only a bad
                // stream returns 0.
                return source.bad() ? 0 : static_cast<std::size_t>(source.gcount());
            },
            size, overwrite, options, &source);
    } catch (const TFileTransferError& error) {
        // Errors unrelated to the stream pass on unchanged. A bad stream turns the error into one
        // that names the source stream, keeping the offset reached in error.Done.
        if (!source.bad()) throw;
        throw TFileTransferError(true, cid, path, "der Quellstrom ließ sich nicht lesen",
                                 error.Done);
    }
}

void TQuorvellTS3::UploadFrom(std::int64_t cid, const std::string& channelPassword,
                              const std::string& path,
                              const std::function<std::size_t(std::span<char>)>& source,
                              std::uint64_t size, bool overwrite,
                              const TFileTransferOptions& options, std::istream* seekable) {
    TFtInitUploadResponse init;
    // The seekpos in the reply is taken as the count of bytes the server already keeps.
    FtInitUpload(NextClientFtfId(), path, cid, channelPassword, static_cast<std::int64_t>(size),
                 overwrite, options.resume, init);
    // A server that names no position keeps nothing: all bytes go.
    const std::uint64_t kept = ToSize(init.seekpos);
    FileTransferRun run(true, cid, path, kept, size, options.progress,
                        TransferLimits(FConnectTimeoutMs, FReadTimeoutMs));
    // Kept bytes beyond the announced size leave nothing to resume from, so 5000 kept of a
    // 4000-byte file fails here.
    if (kept > size)
        run.Fail("der Server hat schon " + std::to_string(kept) + " Bytes einer Datei von " +
                 std::to_string(size) + " Bytes");
    run.Open(TransferHosts(init.ip, FHost), init.port, init.ftkey);
    std::uint64_t skip = kept;
    // seekg is relative to the current position, so the stream must stand at the file's first
    // byte. When the seek succeeds, nothing is left to skip and Send gets 0; for example, 4096
    // kept bytes means seeking 4096 forward. A failed seek sets failbit, which clear() resets so
    // that Send can still read past the bytes itself. clear also runs when skip is 0.
    if (seekable && skip > 0 && seekable->seekg(static_cast<std::streamoff>(skip), std::ios::cur))
        skip = 0;
    else if (seekable)
        seekable->clear();
    run.Send(source, skip);
    // The transfer connection tells only that the server stopped taking bytes, not that it kept
    // them all: the file list does.
    TFtGetFileInfoResponse info;
    try {
        // Re-reads the file's entry under the same channel and path, to compare its size with the
        // size announced.
        FtGetFileInfo(cid, channelPassword, path, info);
    } catch (const TTS3Error& error) {
        run.Fail("der Server führt die Datei nach der Übertragung nicht (" + error.Error.msg +
                 ", Fehlercode " + std::to_string(error.Error.id) + ")");
    }
    // Only the first entry is compared, and a missing entry fails the same way as a wrong size.
    if (info.size.empty() || info.size.front() != static_cast<std::int64_t>(size))
        run.Fail("der Server führt die Datei nach der Übertragung mit " +
                 (info.size.empty() ? std::string("keiner") : std::to_string(info.size.front())) +
                 " statt " + std::to_string(size) + " Bytes");
}

std::vector<TFileEntry> TQuorvellTS3::FileList(std::int64_t cid, const std::string& channelPassword,
                                               const std::string& path, bool recursive) {
    std::vector<TFileEntry> entries;
    // Without recursive, depth 0 lists only the given folder.
    ListFolder(cid, channelPassword, FolderPath(path), recursive ? kMaxFolderDepth : 0, entries);
    return entries;
}

void TQuorvellTS3::ListFolder(std::int64_t cid, const std::string& channelPassword,
                              const std::string& folder, int depthLeft,
                              std::vector<TFileEntry>& entries) {
    TFtGetFileListResponse list;
    try {
        FtGetFileList(cid, channelPassword, folder, list);
    } catch (const TTS3Error& error) {
        // An empty folder answers "database empty result set".
        if (error.Error.id == kEmptyResultError) return;
        throw;
    }
    for (std::size_t i = 0; i < list.name.size(); ++i) {
        TFileEntry entry;
        entry.cid = cid;
        entry.path = folder;
        entry.name = list.name[i];
        // A type of false marks a folder, and folders get size 0 whatever the reply says.
        entry.folder = !list.type[i];
        entry.size = entry.folder ? 0 : ToSize(list.size[i]);
        entry.datetime = list.datetime[i];
        // The folder's own entry is pushed before its contents are walked, so each folder precedes
        // what it holds in entries.
        entries.push_back(entry);
        if (!entry.folder || depthLeft <= 0 || !CanWalkInto(entry.name)) continue;
        // A walkable folder met at the last allowed level throws rather than being left out
        // silently, and its entry is already in entries by then. The start folder is listed at 64
        // and each level down takes one, so a folder found inside the 63rd nested level throws.
        if (depthLeft == 1)
            throw TQuorvellError("ftgetfilelist: Ordner tiefer als " +
                                 std::to_string(kMaxFolderDepth) + " Ebenen in Kanal " +
                                 std::to_string(cid) + ": " + entry.FullPath());
        ListFolder(cid, channelPassword, entry.FullPath(), depthLeft - 1, entries);
    }
}

}  // namespace quorvell
