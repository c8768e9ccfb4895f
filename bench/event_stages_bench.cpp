// The stages an event passes through on its way from the received bytes to the program's TEvent,
// each on its own, on bytes in memory: where the processor time of events_fresh_bench goes.
//
//   ReaderSorting   the reply reader takes 256 KiB reads of event lines (framing, the UTF-8
//                   check, the queue) and the queue is emptied behind it
//   Utf8Check       the well-formedness check of one line
//   LineScan        the search for one line's end with the check of what comes before it
//   QueuePushPop    one line into the queue and out again
//   ParseEvent      one line taken into a reused TEvent (its pairs are decoded when read)
//   AllStages       ReaderSorting with every event taken into a TEvent
//
// Every row counts events: items_per_second is events per second.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "codec.h"
#include "event_queue.h"
#include "events.h"
#include "reply_reader.h"
#include "utf8.h"

namespace {

// The simulator's burst event: escapes, umlauts, an emoji, as on the wire.
constexpr std::string_view kEvent =
    "notifytextmessage targetmode=3 "
    "msg=Grüße\\saus\\sMünchen\\s🎧\\s–\\s50%\\p100%\\s\\/\\s\\\\o\\/ "
    "invokerid=7 invokername=Jürgen\\sGroß invokeruid=erox2n9z0KFsKJ74cA8dBWQlIVs=";
constexpr std::string_view kLineEnd = "\n\r";
constexpr std::size_t kRead = 256 * 1024;

// The bytes of many events in a row, cut into reads as a socket might hand them over (a read
// ends anywhere, also inside a line).
std::string Wire(std::size_t events) {
    std::string bytes;
    bytes.reserve(events * (kEvent.size() + kLineEnd.size()));
    for (std::size_t i = 0; i < events; ++i) {
        bytes += kEvent;
        bytes += kLineEnd;
    }
    return bytes;
}

template <class TakeEach>
void Sort(benchmark::State& state, TakeEach takeEach) {
    const std::size_t events = 100000;
    const std::string wire = Wire(events);
    for (auto _ : state) {
        quorvell::ReplyReader reader(nullptr);
        for (std::size_t at = 0; at < wire.size(); at += kRead) {
            reader.FeedIdle(std::string_view(wire).substr(at, kRead), 0);
            takeEach(reader.Events());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
}

void ReaderSorting(benchmark::State& state) {
    std::string line;
    Sort(state, [&](quorvell::EventQueue& queue) {
        while (queue.Pop(line)) benchmark::DoNotOptimize(line.data());
    });
}
BENCHMARK(ReaderSorting);

void AllStages(benchmark::State& state) {
    quorvell::TEvent event;
    Sort(state, [&](quorvell::EventQueue& queue) {
        while (queue.Pop(event.line)) quorvell::ParseEvent(event.line, event);
    });
}
BENCHMARK(AllStages);

void Utf8Check(benchmark::State& state) {
    for (auto _ : state) {
        bool illFormed = false;
        benchmark::DoNotOptimize(quorvell::CheckUtf8(kEvent, 0, illFormed));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Utf8Check);

void LineScan(benchmark::State& state) {
    const std::string line = std::string(kEvent) + std::string(kLineEnd);
    for (auto _ : state) benchmark::DoNotOptimize(quorvell::ScanLine(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LineScan);

void QueuePushPop(benchmark::State& state) {
    quorvell::EventQueue queue;
    std::string line;
    for (auto _ : state) {
        queue.Push(kEvent);
        queue.Pop(line);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QueuePushPop);

void ParseEvent(benchmark::State& state) {
    quorvell::TEvent event;
    for (auto _ : state) {
        quorvell::ParseEvent(kEvent, event);
        benchmark::DoNotOptimize(event.name.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseEvent);

}  // namespace
