// Independent tasks spread over the processors the process may run on.
#pragma once

#include <sched.h>

#include <cstddef>

/// The processors this process may run on (its affinity mask, which taskset,
/// cpusets and container CPU limits narrow), at least 1.
unsigned available_processors();

/// `available_processors` with the mask read by `get_affinity`, which works
/// as sched_getaffinity does.
unsigned available_processors(int (*get_affinity)(pid_t, std::size_t, cpu_set_t*));

/// Runs `task(context, i)` once for every i below `count`, on at most
/// `threads` threads, the calling one among them, and returns when all have
/// run; each thread runs a stretch of consecutive i in rising order, then
/// halves of what others have left. A thread the system cannot start leaves
/// its share to the others, so the tasks always run, on the calling thread
/// alone if need be.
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
