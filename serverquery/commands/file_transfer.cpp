#include <stdexcept>

#include "../QuorvellTS3A.h"
#include "../command_text.h"

namespace quorvell {
namespace {

// The " name=a|name=b" tail shared by the commands that act on several files of one channel.
CommandText& AppendNames(CommandText& text, const std::vector<std::string>& names) {
    return text.Batch(names.size(), [&](CommandText::Entry& entry, std::size_t i) {
        entry.Param("name", names[i]);
    });
}

}  // namespace

void TQuorvellTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name,
                                std::int64_t cid, const std::string& cpw, std::int64_t size,
                                bool overwrite, bool resume, TFtInitUploadResponse& response) {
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

}  // namespace quorvell

namespace quorvell {

std::uint64_t TQuorvellTS3::FileDownload(std::int64_t, const std::string&, const std::string&,
                                         const std::function<void(std::string_view)>&,
                                         const TFileTransferOptions&) {
    throw std::logic_error("FileDownload: not built yet");
}

std::uint64_t TQuorvellTS3::FileDownload(std::int64_t, const std::string&, const std::string&,
                                         std::ostream&, const TFileTransferOptions&) {
    throw std::logic_error("FileDownload: not built yet");
}

void TQuorvellTS3::FileUpload(std::int64_t, const std::string&, const std::string&,
                              const std::function<std::size_t(std::span<char>)>&, std::uint64_t,
                              bool, const TFileTransferOptions&) {
    throw std::logic_error("FileUpload: not built yet");
}

void TQuorvellTS3::FileUpload(std::int64_t, const std::string&, const std::string&,
                              std::istream&, std::uint64_t, bool, const TFileTransferOptions&) {
    throw std::logic_error("FileUpload: not built yet");
}

std::vector<TFileEntry> TQuorvellTS3::FileList(std::int64_t, const std::string&,
                                               const std::string&, bool) {
    throw std::logic_error("FileList: not built yet");
}

}  // namespace quorvell
