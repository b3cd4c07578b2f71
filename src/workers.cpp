#include "workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

namespace {

// More workers than this have never paid off for a scan bound by memory, and a
// fixed array keeps starting them free of any allocation.
constexpr unsigned kMaxThreads = 256;

// The searches need little stack; a small one leaves more of a limited address
// space to the data.
constexpr std::size_t kStackBytes = std::size_t{512} << 10;

struct Queue {
  std::atomic<std::size_t> next{0};
  std::size_t count;
  void (*task)(const void*, std::size_t);
  const void* context;
};

// Tasks are taken one at a time from a shared counter, so a worker that
// started late or got a slow piece does not hold the others up.
void drain(Queue& queue) {
  for (;;) {
    const std::size_t index = queue.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= queue.count) return;
    queue.task(queue.context, index);
  }
}

void* worker(void* queue) {
  drain(*static_cast<Queue*>(queue));
  return nullptr;
}

}  // namespace

unsigned available_processors() { return available_processors(::sched_getaffinity); }

unsigned available_processors(int (*get_affinity)(pid_t, std::size_t, cpu_set_t*)) {
  // The kernel refuses a set smaller than its own count of processors, which a
  // large machine puts past the fixed cpu_set_t: try a set twice as large.
  for (int processors = CPU_SETSIZE; processors <= (1 << 22); processors *= 2) {
    cpu_set_t* const set = CPU_ALLOC(processors);
    if (set == nullptr) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(processors);
    const int result = get_affinity(0, bytes, set);
    const int error = errno;
    const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<unsigned>(std::max(count, 1));
    if (error != EINVAL) return 1;
  }
  return 1;
}

void run_tasks(std::size_t count, unsigned threads, void (*task)(const void*, std::size_t),
               const void* context) {
  Queue queue{{0}, count, task, context};
  const auto wanted = std::min<std::size_t>({threads, count, kMaxThreads});
  std::array<pthread_t, kMaxThreads> started{};
  std::size_t running = 0;
  pthread_attr_t attributes;
  const bool have_attributes = ::pthread_attr_init(&attributes) == 0;
  // Only a wish: a thread with the default stack works just as well.
  if (have_attributes) ::pthread_attr_setstacksize(&attributes, kStackBytes);
  // The calling thread is one of the workers, so only the others are started.
  for (std::size_t i = 1; i < wanted; ++i) {
    if (::pthread_create(&started[running], have_attributes ? &attributes : nullptr, worker,
                         &queue) != 0) {
      break;  // no more threads to be had (EAGAIN, or no memory for a stack)
    }
    ++running;
  }
  if (have_attributes) ::pthread_attr_destroy(&attributes);
  drain(queue);
  for (std::size_t i = 0; i < running; ++i) ::pthread_join(started[i], nullptr);
}
