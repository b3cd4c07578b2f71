#include "workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace {

// More workers than this have never paid off for a scan bound by memory, and a
// fixed array keeps starting them free of any allocation.
constexpr unsigned kMaxThreads = 256;

// The searches need little stack; a small one leaves more of a limited address
// space to the data.
constexpr std::size_t kStackBytes = std::size_t{512} << 10;

// Each worker owns a stretch of consecutive tasks and takes them from its
// front, so that its reads of a file go forward through one part of it, as
// the kernel's read-ahead expects of a stream; a worker whose stretch is done
// takes the far half of the stretch with the most left, so that a worker that
// started late or got slow tasks does not hold the others up. A lock per
// stretch is enough: it is taken once per task, and tasks are long.
struct Stretch {
  std::mutex lock;
  std::atomic<std::size_t> front{0};  ///< the owner's next task
  std::atomic<std::size_t> back{0};   ///< one past the last task left
};

struct Queue {
  std::array<Stretch, kMaxThreads> stretches;
  std::size_t workers = 0;
  void (*task)(const void*, std::size_t) = nullptr;
  const void* context = nullptr;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t take_front(Stretch& stretch) {
  const std::lock_guard<std::mutex> hold(stretch.lock);
  const std::size_t front = stretch.front.load(std::memory_order_relaxed);
  if (front == stretch.back.load(std::memory_order_relaxed)) return kNone;
  stretch.front.store(front + 1, std::memory_order_relaxed);
  return front;
}

// The far half of what `victim` has left (the larger half of an odd count),
// as [begin, end); empty when it has nothing left.
std::pair<std::size_t, std::size_t> take_far_half(Stretch& victim) {
  const std::lock_guard<std::mutex> hold(victim.lock);
  const std::size_t back = victim.back.load(std::memory_order_relaxed);
  const std::size_t front = victim.front.load(std::memory_order_relaxed);
  const std::size_t middle = back - (back - front + 1) / 2;
  victim.back.store(middle, std::memory_order_relaxed);
  return {middle, back};
}

// The stretch with the most tasks left, by a glance without its lock: a
// stretch that has emptied meanwhile only costs another look.
Stretch* fullest(Queue& queue) {
  Stretch* best = nullptr;
  std::size_t most = 0;
  for (std::size_t i = 0; i < queue.workers; ++i) {
    Stretch& stretch = queue.stretches[i];
    const std::size_t back = stretch.back.load(std::memory_order_relaxed);
    const std::size_t front = stretch.front.load(std::memory_order_relaxed);
    if (back > front && back - front > most) {
      most = back - front;
      best = &stretch;
    }
  }
  return best;
}

void drain(Queue& queue, std::size_t worker) {
  Stretch& own = queue.stretches[worker];
  for (;;) {
    for (std::size_t index; (index = take_front(own)) != kNone;) {
      queue.task(queue.context, index);
    }
    // The far half of the fullest stretch becomes this worker's, to go
    // forward through as through its own: one steal a half, not a task, and
    // still one stream for each worker. It is open to others in turn.
    Stretch* const victim = fullest(queue);
    if (victim == nullptr) return;
    const auto [begin, end] = take_far_half(*victim);
    const std::lock_guard<std::mutex> hold(own.lock);
    own.front.store(begin, std::memory_order_relaxed);
    own.back.store(end, std::memory_order_relaxed);
  }
}

struct Worker {
  Queue* queue;
  std::size_t index;
};

void* worker(void* started) {
  const Worker& self = *static_cast<const Worker*>(started);
  drain(*self.queue, self.index);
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
  const auto wanted =
      std::max<std::size_t>(std::min<std::size_t>({threads, count, kMaxThreads}), 1);
  Queue queue;
  queue.workers = wanted;
  queue.task = task;
  queue.context = context;
  for (std::size_t i = 0; i < wanted; ++i) {
    queue.stretches[i].front.store(count * i / wanted, std::memory_order_relaxed);
    queue.stretches[i].back.store(count * (i + 1) / wanted, std::memory_order_relaxed);
  }
  std::array<pthread_t, kMaxThreads> started{};
  std::array<Worker, kMaxThreads> selves{};
  std::size_t running = 0;
  pthread_attr_t attributes;
  const bool have_attributes = ::pthread_attr_init(&attributes) == 0;
  // Only a wish: a thread with the default stack works just as well.
  if (have_attributes) ::pthread_attr_setstacksize(&attributes, kStackBytes);
  // The calling thread is one of the workers, so only the others are started;
  // the stretch of one that cannot start is taken task by task by the rest.
  // The first tasks go to the first thread started, not to the calling one,
  // which reaches its own only once it has started all the others: a failure
  // near the start of the work, found at once, stops them all early.
  for (std::size_t i = 0; i + 1 < wanted; ++i) {
    selves[running] = {&queue, i};
    if (::pthread_create(&started[running], have_attributes ? &attributes : nullptr, worker,
                         &selves[running]) != 0) {
      break;  // no more threads to be had (EAGAIN, or no memory for a stack)
    }
    ++running;
  }
  if (have_attributes) ::pthread_attr_destroy(&attributes);
  drain(queue, wanted - 1);
  for (std::size_t i = 0; i < running; ++i) ::pthread_join(started[i], nullptr);
}
