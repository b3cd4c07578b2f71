// Entry points of the workers for tests alone: the program never calls them.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstddef>

#include "workers.hpp"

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

/// `run_tasks` with the threads placed through `placement`'s calls.
void run_tasks(std::size_t count, unsigned threads,
               void (*task)(const void* context, std::size_t index), const void* context,
               const Placement& placement);

/// `run_tasks` with any callable, the threads placed through `placement`.
template <typename Task>
void run_tasks(std::size_t count, unsigned threads, const Task& task, const Placement& placement) {
  run_tasks(
      count, threads,
      [](const void* context, std::size_t index) { (*static_cast<const Task*>(context))(index); },
      &task, placement);
}
