// The job pool: results come back in the order of the tasks whatever finished first, never more
// tasks run at once than asked, a stop begins no further task but hands back those begun, and a
// batch of tasks is settled on its thread before it is handed back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "run/job_pool.h"

namespace tarnwick {
namespace {

// Drives runPool with callbacks that record what happened, then compares those records once the
// call has returned. The work callback runs on the pool's threads, so what it shares is atomic or
// has one element per task. The hand-back callback appends to plain vectors without a lock, which
// holds because hand-back stays on the thread that called runPool. Stops come from a flag that a
// chosen task raises and the stop callback reads, so the tests bound how many tasks began instead
// of fixing an exact number.
void shortPause(std::size_t task) {
  // Later tasks often finish first, so an order that followed the finishing would show.
  std::this_thread::sleep_for(std::chrono::microseconds((task * 7919) % 5 == 0 ? 3000 : 50));
}

TEST(JobPool, HandsBackInTaskOrderWithBoundedParallelism) {
  for (unsigned jobs : {1u, 2u, 4u, 16u}) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::size_t> handedBack;
    std::vector<std::thread::id> finishedOn;
    const PoolRun run = runPool(
        120, jobs,
        [&](std::size_t task) {
          // The count goes up before the pause and down after it, so tasks that overlap are seen
          // together. A failed exchange reloads seen, and the loop ends once the recorded peak is
          // at least now.
          const int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          shortPause(task);
          --running;
        },
        [&](std::size_t task) {
          handedBack.push_back(task);
          finishedOn.push_back(std::this_thread::get_id());
        },
        [] { return false; });
    std::vector<std::size_t> expected(120);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    // Task 0 pauses 3000 microseconds and tasks 1 to 4 only 50, so with several jobs an order of
    // finishing would differ from 0, 1, 2 and on.
    EXPECT_EQ(expected, handedBack) << jobs << " jobs";
    EXPECT_LE(most.load(), static_cast<int>(jobs)) << jobs << " jobs";
    EXPECT_EQ(120u, run.started);
    EXPECT_FALSE(run.stopped);
    // Hand-back must run on the calling thread; a callback on a worker would race on the two
    // vectors above.
    for (std::thread::id id : finishedOn) EXPECT_EQ(std::this_thread::get_id(), id);
  }
}

TEST(JobPool, StopBeginsNothingMoreAndHandsBackWhatWasBegun) {
  for (unsigned jobs : {1u, 3u, 8u}) {
    std::atomic<bool> stop{false};
    // One char per task lets threads write neighbouring elements at once; a vector of bool packs
    // its elements into shared bits and would race.
    std::vector<char> ran(200, 0);
    std::vector<std::size_t> handedBack;
    const PoolRun run = runPool(
        200, jobs,
        [&](std::size_t task) {
          ran[task] = 1;
          if (task == 20) stop = true;
          shortPause(task);
        },
        [&](std::size_t task) { handedBack.push_back(task); }, [&] { return stop.load(); });
    EXPECT_TRUE(run.stopped);
    EXPECT_GT(run.started, 20u);
    // Task 20 itself has begun, which makes 21, and each job may have passed its stop check just
    // before the flag rose: with 3 jobs at most 24 tasks begin.
    EXPECT_LE(run.started, 21u + jobs);
    ASSERT_EQ(run.started, handedBack.size()) << jobs << " jobs";
    for (std::size_t i = 0; i < handedBack.size(); ++i) EXPECT_EQ(i, handedBack[i]);
    // The begun tasks must form an unbroken prefix: each index below started ran, and none from
    // there on did.
    for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(i < run.started, ran[i] != 0) << i;
  }
}

TEST(JobPool, RunsOfTasksStillHandBackInOrderAndStopLeavesTheRestUnbegun) {
  for (std::size_t run : {2u, 7u, 64u}) {
    std::vector<std::size_t> handedBack;
    runPool(
        100, 4, [](std::size_t task) { shortPause(task); }, [&](std::size_t task) { handedBack.push_back(task); },
        [] { return false; }, run);
    ASSERT_EQ(100u, handedBack.size()) << "runs of " << run;
    for (std::size_t i = 0; i < handedBack.size(); ++i) EXPECT_EQ(i, handedBack[i]) << "runs of " << run;

    std::atomic<bool> stop{false};
    // Sized at construction because atomics can be neither copied nor moved, so this vector could
    // not grow later.
    std::vector<std::atomic<int>> ran(100);
    std::vector<std::size_t> after;
    const PoolRun stopped = runPool(
        100, 4,
        [&](std::size_t task) {
          ++ran[task];
          if (task == 10) stop = true;
          shortPause(task);
        },
        [&](std::size_t task) { after.push_back(task); }, [&] { return stop.load(); }, run);
    EXPECT_TRUE(stopped.stopped);
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      EXPECT_LE(ran[i].load(), 1) << i;
      // The expected order is gathered from what ran, not counted up from 0, since with runs of
      // tasks a stop may leave gaps between the tasks begun.
      if (ran[i] != 0) expected.push_back(i);
    }
    EXPECT_EQ(expected, after) << "runs of " << run;
    EXPECT_EQ(expected.size(), stopped.started);
    EXPECT_LT(stopped.started, 100u);
  }
}

TEST(JobPool, BatchesAreSettledOnTheirThreadBeforeAnyTaskOfThemIsHandedBack) {
  for (bool stopping : {false, true}) {
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> settled(150);
    std::vector<std::thread::id> workedOn(150);
    // Atomic because settle may run on several workers at once, unlike handedBackUnsettled, which
    // the hand-back callback alone writes.
    std::atomic<bool> wrongThread{false};
    std::vector<std::size_t> handedBack;
    bool handedBackUnsettled = false;
    PoolBatches batches;
    // A batch is due at five tasks; a stop leaves the rest of a thread's batch to its end.
    batches.due = [](const std::vector<std::size_t>& tasks) { return tasks.size() == 5; };
    batches.settle = [&](const std::vector<std::size_t>& tasks) {
      for (std::size_t task : tasks) {
        ++settled[task];
        if (workedOn[task] != std::this_thread::get_id()) wrongThread = true;
      }
    };
    const PoolRun run = runPool(
        150, 4,
        [&](std::size_t task) {
          workedOn[task] = std::this_thread::get_id();
          if (stopping && task == 40) stop = true;
          shortPause(task);
        },
        [&](std::size_t task) {
          // Exactly 1 is asked for, so a task handed back before its batch was settled and one
          // settled twice both show.
          handedBackUnsettled = handedBackUnsettled || settled[task] != 1;
          handedBack.push_back(task);
        },
        [&] { return stop.load(); }, 8, {}, batches);
    EXPECT_FALSE(handedBackUnsettled) << "stopping " << stopping;
    EXPECT_FALSE(wrongThread) << "stopping " << stopping;
    EXPECT_EQ(stopping, run.started < 150) << run.started;
    // Every task begun is settled once and handed back, in order.
    std::vector<std::size_t> worked;
    for (std::size_t i = 0; i < settled.size(); ++i) {
      // A default thread id stands for no thread, so an element still holding it marks a task that
      // never began; such a task must not be settled either.
      if (workedOn[i] != std::thread::id()) worked.push_back(i);
      EXPECT_EQ(workedOn[i] != std::thread::id() ? 1 : 0, settled[i].load()) << i << ", stopping " << stopping;
    }
    EXPECT_EQ(worked, handedBack) << "stopping " << stopping;
    EXPECT_EQ(run.started, handedBack.size()) << "stopping " << stopping;
  }
}

TEST(JobPool, NoTasksAndAStopBeforeTheFirst) {
  int calls = 0;
  PoolRun run = runPool(
      0, 4, [&](std::size_t) { ++calls; }, [&](std::size_t) { ++calls; }, [] { return false; });
  EXPECT_EQ(0, calls);
  EXPECT_EQ(0u, run.started);
  // The stop callback answers true from the first call, so calls, carried over from the empty run,
  // must still be 0.
  run = runPool(
      5, 4, [&](std::size_t) { ++calls; }, [&](std::size_t) { ++calls; }, [] { return true; });
  EXPECT_EQ(0, calls);
  EXPECT_TRUE(run.stopped);
  EXPECT_GE(defaultJobCount(), 1u);
}

}  // namespace
}  // namespace tarnwick
