/*
 * Adapts the connection's file transfer commands to the FileArea interface that SaveServerFiles
 * works on. Each call runs through OneFile, which turns a failing command or transfer into a
 * FileFailure for that file alone, while ban replies and errors of other types pass through
 * unchanged. Listing takes an empty-result reply as an empty folder, and making a folder that
 * already exists counts as success.
 */
#include "client_file_area.h"

#include <QuorvellTS3A.h>

#include "failure_text.h"

namespace hulmaris {
namespace {

using quorvell::TQuorvellTS3;


// A failure of one file's command or transfer is that file's alone; a ban, a lost connection or
// a reply too large concern the whole run and go on as they are.
template <class Action>
auto OneFile(Action&& action) {
    try {
        // Whatever the action returns is passed on, so one wrapper serves listing, downloading and
        // void calls.
        return action();
    } catch (const quorvell::TTS3Error& error) {
        // Ban and flood-ban replies are rethrown as they are, to end the run.
        if (error.Error.id == quorvell::kBannedError || error.Error.id == quorvell::kFloodBanError)
            throw;
        throw FileFailure(FailureText(error));
    } catch (const quorvell::TTS3FtInitError& error) {
        throw FileFailure(FailureText(error));
    } catch (const quorvell::TFileTransferError& error) {
        throw FileFailure(FailureText(error));
    }
}

class ClientFileArea : public FileArea {
public:
    explicit ClientFileArea(TQuorvellTS3& client) : FClient(client) {}

    std::vector<Channel> Channels() override {
        quorvell::TChannelListResponse list;
        // A failing channel list becomes a FileFailure like any single file's.
        OneFile([&] { FClient.ChannelList(false, false, false, false, false, false, list); });
        std::vector<Channel> channels;
        // The reply holds parallel arrays, read at the same index.
        for (std::size_t i = 0; i < list.cid.size(); ++i)
            channels.push_back({list.cid[i], list.channel_name[i]});
        return channels;
    }

    std::vector<Entry> List(std::int64_t cid, const std::string& folder) override {
        return OneFile([&] {
            quorvell::TFtGetFileListResponse list;
            try {
                FClient.FtGetFileList(cid, "", folder, list);
            } catch (const quorvell::TTS3Error& error) {
                // An empty-result reply means an empty folder; any other error code is rethrown
                // and becomes a FileFailure in OneFile.
                if (error.Error.id != quorvell::kEmptyResultError) throw;
                return std::vector<Entry>{};
            }
            std::vector<Entry> entries;
            for (std::size_t i = 0; i < list.name.size(); ++i)
                entries.push_back({list.name[i], static_cast<std::uint64_t>(std::max<std::int64_t>(
                                                     0, list.size[i])),
                                   list.datetime[i], !list.type[i]});
            return entries;
        });
    }

    std::uint64_t Download(std::int64_t cid, const std::string& path, const Sink& sink) override {
        // Passes on the byte count that FileDownload returns.
        return OneFile([&] { return FClient.FileDownload(cid, "", path, sink); });
    }

    void MakeFolder(std::int64_t cid, const std::string& path) override {
        OneFile([&] {
            try {
                FClient.FtCreateDir(cid, "", path);
            } catch (const quorvell::TTS3Error& error) {
                // Ignoring that code lets the same folder be made again without failing.
                if (error.Error.id != kFileExists) throw;
            }
        });
    }

    void Upload(std::int64_t cid, const std::string& path, std::uint64_t size,
                const Source& source) override {
        OneFile([&] { FClient.FileUpload(cid, "", path, source, size, true); });
    }

private:
    // ftcreatedir on a folder that is there.
    static constexpr std::int64_t kFileExists = 2050;

    TQuorvellTS3& FClient;
};

}  // namespace

std::unique_ptr<FileArea> FileAreaOf(TQuorvellTS3& client) {
    // The area keeps a reference to `client`, which must outlive it.
    return std::make_unique<ClientFileArea>(client);
}

}  // namespace hulmaris
