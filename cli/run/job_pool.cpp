// The job pool: a shared counter hands out runs of consecutive tasks; a state per task says
// whether it is waiting, running or done.
#include "run/job_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

namespace {

enum class TaskState : char { Waiting, Running, Done };

// Tasks of a run done before the calling thread is woken for the one it waits for: waking it
// for every small file costs more than handing back a few at once.
constexpr std::size_t kTasksPerWake = 16;
constexpr std::size_t kNoTask = static_cast<std::size_t>(-1);

}  // namespace

unsigned defaultJobCount() { return std::max(1u, std::thread::hardware_concurrency()); }

PoolRun runPool(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& finished, const std::function<bool()>& stopRequested,
                std::size_t run, const std::function<bool(std::size_t)>& beginsRun, const PoolBatches& batches) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<TaskState> states(count, TaskState::Waiting);
  std::size_t next = 0;
  std::size_t started = 0;
  std::size_t awaited = kNoTask;  // the task the calling thread waits for, if it waits
  bool stopped = false;
  const std::size_t runLength = std::max<std::size_t>(1, run);

  // Marks the tasks done, waking the calling thread when it waits for one of them.
  const auto markDone = [&](const std::vector<std::size_t>& tasks) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(lock);
      for (std::size_t task : tasks) states[task] = TaskState::Done;
      wake = awaited != kNoTask && states[awaited] == TaskState::Done;
    }
    if (wake) changed.notify_all();
  };
  const bool batched = batches.due && batches.settle;

  auto worker = [&]() {
    std::vector<std::size_t> held;  // worked, not yet settled
    const auto settleHeld = [&]() {
      if (held.empty()) return;
      batches.settle(held);
      markDone(held);
      held.clear();
    };
    for (;;) {
      std::size_t first = 0;
      std::size_t last = 0;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!stopped && stopRequested && stopRequested()) stopped = true;
        if (stopped || next >= count) break;
        first = next;
        last = first + 1;
        while (last < count && last - first < runLength && !(beginsRun && beginsRun(last))) ++last;
        next = last;
        // A task claimed is begun in the same step, so that a stop asked for by a later task
        // never leaves an earlier claimed one unbegun: the begun tasks of single runs stay a prefix.
        states[first] = TaskState::Running;
        ++started;
      }
      for (std::size_t task = first; task < last; ++task) {
        if (task != first) {
          std::lock_guard<std::mutex> guard(lock);
          if (!stopped && stopRequested && stopRequested()) stopped = true;
          if (stopped) break;
          states[task] = TaskState::Running;
          ++started;
        }
        work(task);
        if (batched) {
          held.push_back(task);
          if (batches.due(held)) settleHeld();
          continue;
        }
        bool wake = false;
        {
          std::lock_guard<std::mutex> guard(lock);
          states[task] = TaskState::Done;
          const bool handBack = runLength == 1 || task + 1 == last || (task - first + 1) % kTasksPerWake == 0;
          wake = handBack && awaited != kNoTask && states[awaited] == TaskState::Done;
        }
        if (wake) changed.notify_all();
      }
    }
    settleHeld();
    changed.notify_all();
  };

  const std::size_t threadCount = std::min<std::size_t>(std::max(1u, jobs), (count + runLength - 1) / runLength);
  std::vector<std::thread> threads;
  threads.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) threads.emplace_back(worker);

  for (std::size_t task = 0; task < count; ++task) {
    std::unique_lock<std::mutex> guard(lock);
    awaited = task;
    // Once the pool has stopped no waiting task will ever begin.
    changed.wait(guard,
                 [&]() { return states[task] == TaskState::Done || (stopped && states[task] == TaskState::Waiting); });
    awaited = kNoTask;
    if (states[task] != TaskState::Done) continue;
    guard.unlock();
    finished(task);
  }
  for (std::thread& thread : threads) thread.join();
  PoolRun result;
  result.started = started;
  result.stopped = stopped;
  return result;
}

}  // namespace tarnwick
