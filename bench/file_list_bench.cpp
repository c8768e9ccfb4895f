/*
 * Measures how fast ReadHeadedList reads one file-list line of 100 or 10000 entries into a
 * TFtGetFileListResponse reused across iterations, counting bytes and entries per second.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "QuorvellTS3A.h"

namespace {

// A channel's file list as the server sends it: channel and folder repeated in every entry.
std::string FileListLine(int files) {
    std::string line;
    for (int i = 0; i < files; ++i) {
        // Entries are joined by '|', so three files give two separators and none at either end.
        if (i > 0) line += '|';
        line += "cid=5 path=\\/screenshots name=shot\\s" + std::to_string(i) +
                ".png size=482113 datetime=1700000000 type=1 incompletesize=0";
    }
    return line;
}

void BM_ReadFileList(benchmark::State& state) {
    const std::string line = FileListLine(static_cast<int>(state.range(0)));
    quorvell::TFtGetFileListResponse response;
    for (auto _ : state) {
        quorvell::ReadHeadedList(line, response);
        benchmark::DoNotOptimize(response.name.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    // Items are entries: with Arg(100), each iteration adds 100.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadFileList)->Arg(100)->Arg(10000);

}  // namespace
