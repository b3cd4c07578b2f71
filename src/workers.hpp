// Independent tasks spread over the processors the process may run on.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstddef>

/// The processors this process may run on (its affinity mask, which taskset,
/// cpusets and container CPU limits narrow), at least 1.
unsigned available_processors();

/// `available_processors` with the mask read by `get_affinity`, which works
/// as sched_getaffinity does.
unsigned available_processors(int (*get_affinity)(pid_t, std::size_t, cpu_set_t*));

/// The calls by which `run_tasks` places the threads it starts, each working
/// as the call it is named after in `system_placement`.
struct Placement {
  /// As sched_getaffinity: the processors the calling thread may run on.
  int (*get_affinity)(pid_t, std::size_t, cpu_set_t*);
  /// As sched_getcpu: the processor the calling thread is on, or -1.
  int (*current_processor)();
  /// As pthread_attr_setaffinity_np: where a thread created with the
  /// attributes may first run; 0, or an error number.
  int (*start_on)(pthread_attr_t*, std::size_t, const cpu_set_t*);
  /// As pthread_setaffinity_np on the calling thread; 0, or an error number.
  int (*widen)(std::size_t, const cpu_set_t*);
};

/// The system's own calls.
Placement system_placement();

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

/// `run_tasks` with the threads placed through `placement`'s calls.
void run_tasks(std::size_t count, unsigned threads,
               void (*task)(const void* context, std::size_t index), const void* context,
               const Placement& placement);

/// `run_tasks` with any callable taking the task's index.
template <typename Task>
void run_tasks(std::size_t count, unsigned threads, const Task& task) {
  run_tasks(
      count, threads,
      [](const void* context, std::size_t index) { (*static_cast<const Task*>(context))(index); },
      &task);
}

/// `run_tasks` with any callable, the threads placed through `placement`.
template <typename Task>
void run_tasks(std::size_t count, unsigned threads, const Task& task, const Placement& placement) {
  run_tasks(
      count, threads,
      [](const void* context, std::size_t index) { (*static_cast<const Task*>(context))(index); },
      &task, placement);
}
