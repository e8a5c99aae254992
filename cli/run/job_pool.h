// A fixed number of worker threads that run numbered tasks, and hand each finished task back to
// the calling thread in the order of the numbers, whatever finished first, so that what is
// printed never depends on timing. The caller's thread does only the handing back.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnwick {

// --jobs when it is not given: one per processor the system reports, at least one.
unsigned defaultJobCount();

struct PoolRun {
  std::size_t started = 0;  // tasks begun
  bool stopped = false;     // stopRequested answered true before every task was begun
};

// Runs work(i) for i in [0, count) on up to `jobs` threads, never more than `jobs` at once. A
// thread takes `run` consecutive tasks at a time and does them in order, so that threads work
// apart (files in different folders do not wait for each other's folder); 1 begins every task
// in the order of i. finished(i) is called on the calling thread for each task that ran, in
// increasing order of i, once every task before it is done or will never begin (a thread hands
// back its run a few tasks at a time, or one by one when `run` is 1). Once
// stopRequested answers true no further task is begun; the tasks running are waited for and
// handed back. work runs on a worker thread; it must not throw.
// beginsRun(i), when given, may end a run early: a run never takes task i as other than its first.
// batches, when given, holds back each thread's tasks until it settles them together: after each
// work(i), due(tasks) says whether the thread's tasks since its last settle are to be settled
// now, and settle(tasks) does it, on the thread, before any of them is handed back. A thread
// settles what it holds before it ends, a stop included.
struct PoolBatches {
  std::function<bool(const std::vector<std::size_t>& tasks)> due;
  std::function<void(const std::vector<std::size_t>& tasks)> settle;
};
PoolRun runPool(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& finished, const std::function<bool()>& stopRequested,
                std::size_t run = 1, const std::function<bool(std::size_t)>& beginsRun = {},
                const PoolBatches& batches = {});

}  // namespace tarnwick
