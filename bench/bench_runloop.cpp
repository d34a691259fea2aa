#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "zelmora/platform/RunLoop.h"

using zelmora::platform::ManualClock;
using zelmora::platform::RunLoop;

namespace {

constexpr int kCount = 10000;

// Posting a burst of tasks and draining it in one turn.
void BM_PostAndDrain(benchmark::State& state) {
    RunLoop loop;
    int ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            loop.post([&ran] { ++ran; });
        }
        while (loop.runOnce(0)) {
        }
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PostAndDrain);

// Scheduling delayed calls at scattered deadlines and firing them all, time jumping from one to the next.
void BM_ScheduleAndFireTimers(benchmark::State& state) {
    RunLoop loop;
    auto clock = std::make_shared<ManualClock>();
    loop.setClock(clock);
    int fired = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            loop.performAfter((i * 7919 % kCount) * 0.001, [&fired] { ++fired; });
        }
        loop.runFor(kCount * 0.001);
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ScheduleAndFireTimers);

// Scheduling delayed calls for many owners and cancelling them owner by owner.
void BM_ScheduleAndCancelByOwner(benchmark::State& state) {
    RunLoop loop;
    loop.setClock(std::make_shared<ManualClock>());
    std::vector<int> owners(100);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            loop.performAfter(
                1.0 + i * 0.001, [] {}, &owners[i % owners.size()], "n");
        }
        for (const int& owner : owners) {
            loop.cancelPerforms(&owner);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ScheduleAndCancelByOwner);

}  // namespace
