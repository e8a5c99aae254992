// The job pool: a shared counter hands out the next task; a flag per task says it is done.
#include "job_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

unsigned defaultJobCount() { return std::max(1u, std::thread::hardware_concurrency()); }

PoolRun runPool(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& finished, const std::function<bool()>& stopRequested) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> done(count, 0);
  std::size_t next = 0;
  bool stopped = false;

  auto worker = [&]() {
    for (;;) {
      std::size_t task = 0;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!stopped && next < count && stopRequested && stopRequested()) stopped = true;
        if (stopped || next >= count) break;
        task = next++;
      }
      work(task);
      {
        std::lock_guard<std::mutex> guard(lock);
        done[task] = 1;
      }
      changed.notify_all();
    }
    changed.notify_all();
  };

  const std::size_t threadCount = std::min<std::size_t>(std::max(1u, jobs), count);
  std::vector<std::thread> threads;
  threads.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) threads.emplace_back(worker);

  for (std::size_t task = 0; task < count; ++task) {
    std::unique_lock<std::mutex> guard(lock);
    // Tasks are begun in order, so once the pool has stopped, a task not begun is the first of
    // those that never will be.
    changed.wait(guard, [&]() { return done[task] != 0 || (stopped && task >= next); });
    if (done[task] == 0) break;
    guard.unlock();
    finished(task);
  }
  for (std::thread& thread : threads) thread.join();
  PoolRun run;
  run.started = next;
  run.stopped = stopped;
  return run;
}

}  // namespace tarnwick
