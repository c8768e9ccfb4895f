#pragma once

#include <memory>

#include "server_files.h"

namespace quorvell {
class TQuorvellTS3;
}

namespace hulmaris {

// The file areas of the virtual server the client has in use, through its file transfer.
std::unique_ptr<FileArea> FileAreaOf(quorvell::TQuorvellTS3& client);

}  // namespace hulmaris
