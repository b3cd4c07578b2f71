// Independent tasks spread over the processors the process may run on.
#pragma once

#include <cstddef>

/// The processors this process may run on (its affinity mask, which taskset,
/// cpusets and container CPU limits narrow), at least 1.
unsigned available_processors();

/// Runs `task(context, i)` once for every i below `count`, on at most
/// `threads` threads, the calling one among them, and returns when all have
/// run; each thread runs a stretch of consecutive i in rising order, then
/// halves of what others have left. A thread the system cannot start leaves
/// its share to the others, so the tasks always run, on the calling thread
/// alone if need be. Each thread started is created to run only on the
/// processors the calling thread may run on less the one it is on at that
/// moment, and widens its affinity back to all of them once it runs; where
/// any of that fails, the thread starts wherever the system puts it.
void run_tasks(std::size_t count, unsigned threads,
               void (*task)(const void* context, std::size_t index), const void* context);

/// `run_tasks` with any callable taking the task's index.
template <typename Task>
void run_tasks(std::size_t count, unsigned threads, const Task& task) {
  run_tasks(
      count, threads,
      [](const void* context, std::size_t index) { (*static_cast<const Task*>(context))(index); },
      &task);
}
