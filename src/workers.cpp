#include "workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "workers_testing.hpp"

namespace {

// More workers than this have never paid off for a scan bound by memory.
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

struct Queue;
struct ProcessorSet;

struct Worker {
  Queue* queue = nullptr;
  std::size_t index = 0;
  const Placement* placement = nullptr;
  /// The processors to widen to once running; none for a thread that was
  /// started wherever the system put it.
  const ProcessorSet* widen_to = nullptr;
};

// All a run keeps of one worker. The calling thread is one of the workers and
// runs the kernels on the process's own stack, which a small RLIMIT_STACK
// leaves only a few KiB of beside what the loader and the C library take:
// the slots come from the heap, as many as there are workers (arrays for the
// most workers took 25 KiB there). The calling thread's slot has only its
// stretch in use.
struct Slot {
  Stretch stretch;
  pthread_t thread{};
  Worker self;
};

struct Queue {
  Slot* slots = nullptr;  ///< one for each worker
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
    Stretch& stretch = queue.slots[i].stretch;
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
  Stretch& own = queue.slots[worker].stretch;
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

struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// A set of processors sized for the machine; no set when it could not be
// had.
struct ProcessorSet {
  std::unique_ptr<cpu_set_t, CpuSetFree> set;
  std::size_t bytes = 0;
};

ProcessorSet set_of(std::size_t processors) {
  return {std::unique_ptr<cpu_set_t, CpuSetFree>(CPU_ALLOC(processors)),
          CPU_ALLOC_SIZE(processors)};
}

ProcessorSet affinity_of(int (*get_affinity)(pid_t, std::size_t, cpu_set_t*)) {
  // The kernel refuses a set smaller than its own count of processors, which a
  // large machine puts past the fixed cpu_set_t: try a set twice as large.
  for (std::size_t processors = CPU_SETSIZE; processors <= (1U << 22); processors *= 2) {
    ProcessorSet allowed = set_of(processors);
    if (allowed.set == nullptr) return {};
    if (get_affinity(0, allowed.bytes, allowed.set.get()) == 0) return allowed;
    if (errno != EINVAL) return {};
  }
  return {};
}

void* worker(void* started) {
  const Worker& self = *static_cast<const Worker*>(started);
  // Only the start had to keep off the busy processors; from here on the
  // scheduler may move the worker anywhere it was allowed. A worker that
  // cannot widen still runs its tasks where it is.
  if (self.widen_to != nullptr) {
    self.placement->widen(self.widen_to->bytes, self.widen_to->set.get());
  }
  drain(*self.queue, self.index);
  return nullptr;
}

// Starts `self` on a thread of the small stack, created to run first on
// `start`'s processors if it is given; false when no thread could be had.
bool start_thread(pthread_t& thread, Worker& self, const ProcessorSet& allowed,
                  const cpu_set_t* start) {
  pthread_attr_t attributes;
  const bool have_attributes = ::pthread_attr_init(&attributes) == 0;
  // glibc's default stack follows RLIMIT_STACK, which may leave a thread a
  // few KiB: the size is set wherever attributes can be had at all.
  if (have_attributes) ::pthread_attr_setstacksize(&attributes, kStackBytes);
  self.widen_to = nullptr;
  if (have_attributes && start != nullptr &&
      self.placement->start_on(&attributes, allowed.bytes, start) == 0) {
    self.widen_to = &allowed;
  }
  const bool created =
      ::pthread_create(&thread, have_attributes ? &attributes : nullptr, worker, &self) == 0;
  if (have_attributes) ::pthread_attr_destroy(&attributes);
  return created;
}

int widen_calling_thread(std::size_t bytes, const cpu_set_t* set) {
  return ::pthread_setaffinity_np(::pthread_self(), bytes, set);
}

}  // namespace

unsigned available_processors() { return available_processors(::sched_getaffinity); }

unsigned available_processors(int (*get_affinity)(pid_t, std::size_t, cpu_set_t*)) {
  const ProcessorSet allowed = affinity_of(get_affinity);
  if (allowed.set == nullptr) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT_S(allowed.bytes, allowed.set.get()), 1));
}

Placement system_placement() {
  return {::sched_getaffinity, ::sched_getcpu, ::pthread_attr_setaffinity_np, widen_calling_thread};
}

void run_tasks(std::size_t count, unsigned threads, void (*task)(const void*, std::size_t),
               const void* context) {
  run_tasks(count, threads, task, context, system_placement());
}

void run_tasks(std::size_t count, unsigned threads, void (*task)(const void*, std::size_t),
               const void* context, const Placement& placement) {
  const auto wanted =
      std::max<std::size_t>(std::min<std::size_t>({threads, count, kMaxThreads}), 1);
  const auto slots = std::make_unique<Slot[]>(wanted);
  Queue queue;
  queue.slots = slots.get();
  queue.workers = wanted;
  queue.task = task;
  queue.context = context;
  for (std::size_t i = 0; i < wanted; ++i) {
    slots[i].stretch.front.store(count * i / wanted, std::memory_order_relaxed);
    slots[i].stretch.back.store(count * (i + 1) / wanted, std::memory_order_relaxed);
  }
  // A new thread is put on its creator's processor, which is busy creating
  // and then working, and waits there for milliseconds while another
  // processor is idle; left off that one processor, it starts on a free one
  // within a tenth of a millisecond. The processors of the workers started
  // before are not left off as well: the kernel already counts a processor
  // as busy once a worker is queued on it, while a processor left off for
  // each earlier worker, chosen in advance, left the last ones few to start
  // on, often one an earlier worker had gone to instead.
  const ProcessorSet allowed = affinity_of(placement.get_affinity);
  const ProcessorSet start =
      allowed.set == nullptr ? ProcessorSet{} : set_of(allowed.bytes * CHAR_BIT);
  std::size_t running = 0;
  // The calling thread is one of the workers, so only the others are started;
  // the stretch of one that cannot start is taken task by task by the rest.
  // The first tasks go to the first thread started, not to the calling one,
  // which reaches its own only once it has started all the others: a failure
  // near the start of the work, found at once, stops them all early.
  for (std::size_t i = 0; i + 1 < wanted; ++i) {
    Slot& slot = slots[running];
    slot.self = {&queue, i, &placement, nullptr};
    // Asked for each thread, as the calling thread may have been moved.
    const int creator = placement.current_processor();
    const cpu_set_t* elsewhere = nullptr;
    if (start.set != nullptr && creator >= 0) {
      std::memcpy(start.set.get(), allowed.set.get(), allowed.bytes);
      CPU_CLR_S(static_cast<std::size_t>(creator), start.bytes, start.set.get());
      if (CPU_COUNT_S(start.bytes, start.set.get()) > 0) elsewhere = start.set.get();
    }
    // The affinity itself may be what the system refuses (a processor taken
    // away meanwhile): then the thread starts wherever the system puts it.
    if (!start_thread(slot.thread, slot.self, allowed, elsewhere) &&
        (elsewhere == nullptr || !start_thread(slot.thread, slot.self, allowed, nullptr))) {
      break;  // no more threads to be had (EAGAIN, or no memory for a stack)
    }
    ++running;
  }
  drain(queue, wanted - 1);
  for (std::size_t i = 0; i < running; ++i) ::pthread_join(slots[i].thread, nullptr);
}
