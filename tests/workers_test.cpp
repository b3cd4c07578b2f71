#include "workers.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "workers_testing.hpp"

namespace {

// Every index once, never twice, for any number of tasks and threads, more
// threads than tasks included.
TEST(RunTasks, RunsEveryTaskExactlyOnce) {
  for (const std::size_t count : {0U, 1U, 2U, 7U, 1000U}) {
    for (const unsigned threads : {1U, 2U, 8U, 300U}) {
      const auto runs = std::make_unique<std::atomic<int>[]>(count);
      const auto task = [&runs](std::size_t index) { runs[index].fetch_add(1); };
      run_tasks(count, threads, task);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << count << " tasks, " << threads << " threads, task " << i;
      }
    }
  }
}

// Four tasks that each wait for all four to have begun: they finish only if
// four threads run them at once.
TEST(RunTasks, RunsTasksOnSeveralThreadsAtOnce) {
  std::atomic<int> begun{0};
  std::atomic<bool> all_met{true};
  const auto task = [&](std::size_t /*index*/) {
    begun.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (begun.load() < 4) {
      if (std::chrono::steady_clock::now() > give_up) {
        all_met = false;
        return;
      }
      std::this_thread::yield();
    }
  };
  run_tasks(4, 4, task);
  EXPECT_TRUE(all_met);
}

// Each worker goes forward through a stretch of its own, so that it reads a
// file as one stream; one whose stretch is done takes the far half of what
// another has left and goes forward through that. The calling thread, which
// starts the other, has the second stretch, and its first task holds it
// until every other task has run, so the other worker must run its own
// stretch in order, then the far half of the three tasks left, then the last.
TEST(RunTasks, WorkersGoThroughStretchesAndTakeTheRestFromTheFarEnd) {
  constexpr std::size_t kCount = 8;
  constexpr std::size_t kHeld = 4;
  std::vector<std::size_t> order;  // the other tasks, as they ran
  std::mutex lock;
  std::atomic<std::size_t> done{0};
  std::atomic<bool> waited{true};
  const auto task = [&](std::size_t index) {
    if (index == kHeld) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (done.load() < kCount - 1) {
        if (std::chrono::steady_clock::now() > give_up) {
          waited = false;
          return;
        }
        std::this_thread::yield();
      }
      return;
    }
    const std::lock_guard<std::mutex> hold(lock);
    order.push_back(index);
    done.fetch_add(1);
  };
  run_tasks(kCount, 2, task);
  ASSERT_TRUE(waited) << "the other tasks never all ran";
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 6, 7, 5}));
}

// Sets the default stack of new threads to `bytes` while it lives, as a small
// RLIMIT_STACK does from the start: glibc sizes its default from that limit.
class DefaultThreadStack {
 public:
  explicit DefaultThreadStack(std::size_t bytes) {
    if (::pthread_getattr_default_np(&before_) != 0) return;
    saved_ = true;
    pthread_attr_t small;
    if (::pthread_attr_init(&small) != 0) return;
    set_ = ::pthread_attr_setstacksize(&small, bytes) == 0 &&
           ::pthread_setattr_default_np(&small) == 0;
    ::pthread_attr_destroy(&small);
  }
  ~DefaultThreadStack() {
    if (!saved_) return;
    ::pthread_setattr_default_np(&before_);
    ::pthread_attr_destroy(&before_);
  }
  DefaultThreadStack(const DefaultThreadStack&) = delete;
  DefaultThreadStack& operator=(const DefaultThreadStack&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  pthread_attr_t before_{};
  bool saved_ = false;
  bool set_ = false;
};

// A worker's stack is as large as the program makes it, whatever the default:
// a small limit on the calling thread's stack must not leave the workers, which
// run the kernels too, as little. The calling thread's task waits until the
// other thread has run one.
TEST(RunTasks, WorkersStackIsTheirOwnWhateverTheDefault) {
  const DefaultThreadStack small(static_cast<std::size_t>(PTHREAD_STACK_MIN));
  ASSERT_TRUE(small.set()) << "the default stack of new threads cannot be set";
  const pthread_t caller = ::pthread_self();
  std::atomic<bool> other_ran{false};
  std::atomic<bool> waited{true};
  std::atomic<std::size_t> other_stack{0};
  const auto task = [&](std::size_t /*index*/) {
    if (::pthread_equal(::pthread_self(), caller) == 0) {
      pthread_attr_t own;
      std::size_t bytes = 0;
      if (::pthread_getattr_np(::pthread_self(), &own) == 0) {
        ::pthread_attr_getstacksize(&own, &bytes);
        ::pthread_attr_destroy(&own);
      }
      other_stack = bytes;
      other_ran = true;
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!other_ran.load()) {
      if (std::chrono::steady_clock::now() > give_up) {
        waited = false;
        return;
      }
      std::this_thread::yield();
    }
  };
  run_tasks(2, 2, task);
  ASSERT_TRUE(waited) << "no other thread ran a task";
  EXPECT_GE(other_stack.load(), std::size_t{512} << 10);
}

// In a child: at the process limit of an unprivileged user, so that no thread
// can start, run 100 tasks; 0 when every one ran.
int run_tasks_without_threads() {
  const rlimit one{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &one) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    return 2;
  }
  std::atomic<std::size_t> ran{0};
  const auto task = [&ran](std::size_t /*index*/) { ran.fetch_add(1); };
  run_tasks(100, 8, task);
  return ran.load() == 100 ? 0 : 1;
}

// Every task then runs on the calling thread, and nothing fails.
TEST(RunTasksDeathTest, RunsEverythingWhenNoThreadCanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become a user the process limit binds";
  EXPECT_EXIT(::_exit(run_tasks_without_threads()), ::testing::ExitedWithCode(0), "");
}

// taskset, cpusets and containers all narrow the affinity mask.
TEST(AvailableProcessorsDeathTest, FollowsTheAffinityMask) {
  EXPECT_GE(available_processors(), 1U);
  EXPECT_EXIT(
      {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(::sched_getcpu()), &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(2);
        ::_exit(available_processors() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A machine of 3000 processors, whose kernel refuses a set smaller than that
// with EINVAL as Linux does.
int affinity_of_a_large_machine(pid_t /*pid*/, std::size_t bytes, cpu_set_t* set) {
  constexpr std::size_t kProcessors = 3000;
  if (bytes * 8 < kProcessors) {
    errno = EINVAL;
    return -1;
  }
  CPU_ZERO_S(bytes, set);
  for (std::size_t cpu = 0; cpu < kProcessors; cpu += 2) CPU_SET_S(cpu, bytes, set);
  return 0;
}

int affinity_refused(pid_t /*pid*/, std::size_t /*bytes*/, cpu_set_t* /*set*/) {
  errno = EPERM;
  return -1;
}

// The set is sized for the machine: a fixed one of 1024 processors would be
// refused there, and the program would run on one thread.
TEST(AvailableProcessors, CountsAMaskLargerThanAFixedSet) {
  EXPECT_EQ(available_processors(affinity_of_a_large_machine), 1500U);
  EXPECT_EQ(available_processors(affinity_refused), 1U);
}

// A machine for `run_tasks` to place its threads on: which processors it
// reports as allowed, where it says the calling thread is at each ask, which
// calls it refuses, and what it was asked. The threads themselves start
// wherever the system puts them, so any machine can be described here.
struct Machine {
  std::vector<int> allowed;
  std::vector<int> caller_on;  ///< at each ask in turn, the last one repeated
  int affinity_error = 0;      ///< errno of the affinity read, or 0
  int start_error = 0;         ///< returned by start_on
  int widen_error = 0;         ///< returned by widen
  std::mutex lock;
  std::size_t asks = 0;
  std::vector<std::vector<int>> starts;
  std::vector<std::vector<int>> widenings;
  std::vector<pthread_t> wideners;
};

Machine* machine = nullptr;
thread_local bool widened_here = false;

std::vector<int> members(std::size_t bytes, const cpu_set_t* set) {
  std::vector<int> cpus;
  for (std::size_t cpu = 0; cpu < bytes * 8; ++cpu) {
    if (CPU_ISSET_S(cpu, bytes, set)) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

// As Linux does, a set too small for the machine is refused with EINVAL.
int machine_affinity(pid_t /*pid*/, std::size_t bytes, cpu_set_t* set) {
  if (machine->affinity_error != 0) {
    errno = machine->affinity_error;
    return -1;
  }
  const int highest = *std::max_element(machine->allowed.begin(), machine->allowed.end());
  if (bytes * 8 <= static_cast<std::size_t>(highest)) {
    errno = EINVAL;
    return -1;
  }
  CPU_ZERO_S(bytes, set);
  for (const int cpu : machine->allowed) CPU_SET_S(static_cast<std::size_t>(cpu), bytes, set);
  return 0;
}

int machine_processor() {
  const std::lock_guard<std::mutex> hold(machine->lock);
  const std::size_t ask = std::min(machine->asks++, machine->caller_on.size() - 1);
  return machine->caller_on[ask];
}

int machine_start_on(pthread_attr_t* /*attributes*/, std::size_t bytes, const cpu_set_t* set) {
  const std::lock_guard<std::mutex> hold(machine->lock);
  machine->starts.push_back(members(bytes, set));
  return machine->start_error;
}

int machine_widen(std::size_t bytes, const cpu_set_t* set) {
  const std::lock_guard<std::mutex> hold(machine->lock);
  machine->widenings.push_back(members(bytes, set));
  machine->wideners.push_back(::pthread_self());
  widened_here = true;
  return machine->widen_error;
}

constexpr Placement kOnTheMachine{machine_affinity, machine_processor, machine_start_on,
                                  machine_widen};

// Makes `machine` point at `described` while it lives.
struct OnMachine {
  explicit OnMachine(Machine& described) { machine = &described; }
  ~OnMachine() { machine = nullptr; }
  OnMachine(const OnMachine&) = delete;
  OnMachine& operator=(const OnMachine&) = delete;
};

std::vector<int> even_processors_below(int end) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < end; cpu += 2) cpus.push_back(cpu);
  return cpus;
}

std::vector<int> without(std::vector<int> cpus, int left_off) {
  cpus.erase(std::remove(cpus.begin(), cpus.end(), left_off), cpus.end());
  return cpus;
}

struct StartCase {
  const char* name;
  std::vector<int> allowed;
  std::vector<int> caller_on;
  unsigned threads;
  std::vector<std::vector<int>> starts;  ///< each thread's start processors, in order
};

// Each thread started may first run on every allowed processor but the one
// the calling thread is on as it starts it, asked anew for each thread; once
// it runs, and before any task of its own, it widens back to all of them.
TEST(RunTasksPlacement, StartsEachThreadOffTheCallersProcessorAndWidensBack) {
  const std::vector<int> large = even_processors_below(3000);
  const std::vector<StartCase> cases = {
      {"the caller stays", {3, 5, 6, 9}, {5}, 4, {{3, 6, 9}, {3, 6, 9}, {3, 6, 9}}},
      {"the caller is moved", {3, 5, 6, 9}, {5, 9, 3}, 4, {{3, 6, 9}, {3, 5, 6}, {5, 6, 9}}},
      {"the caller is on a processor not allowed", {2, 3}, {7}, 2, {{2, 3}}},
      {"more threads than processors", {0, 1}, {0}, 4, {{1}, {1}, {1}}},
      {"a machine past the fixed set", large, {2}, 3, {without(large, 2), without(large, 2)}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine described;
    described.allowed = c.allowed;
    described.caller_on = c.caller_on;
    const OnMachine on(described);
    constexpr std::size_t kCount = 200;
    const pthread_t caller = ::pthread_self();
    std::atomic<int> unwidened_runs{0};
    const auto runs = std::make_unique<std::atomic<int>[]>(kCount);
    const auto task = [&](std::size_t index) {
      runs[index].fetch_add(1);
      if (!::pthread_equal(::pthread_self(), caller) && !widened_here) unwidened_runs.fetch_add(1);
    };
    run_tasks(kCount, c.threads, task, kOnTheMachine);

    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    EXPECT_EQ(described.starts, c.starts);
    ASSERT_EQ(described.widenings.size(), c.threads - 1);
    for (const std::vector<int>& widened : described.widenings) EXPECT_EQ(widened, c.allowed);
    for (std::size_t i = 0; i < described.wideners.size(); ++i) {
      EXPECT_FALSE(::pthread_equal(described.wideners[i], caller)) << "widener " << i;
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(::pthread_equal(described.wideners[i], described.wideners[j]))
            << "wideners " << j << " and " << i;
      }
    }
    EXPECT_EQ(unwidened_runs.load(), 0) << "a task ran on a thread not yet widened";
  }
}

// `threads` tasks that each wait for all of them to have begun: they finish
// only if that many threads run them at once. True when they did.
bool tasks_met_on_threads(unsigned threads, const Placement& placement) {
  std::atomic<unsigned> begun{0};
  std::atomic<bool> all_met{true};
  const auto task = [&](std::size_t /*index*/) {
    begun.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (begun.load() < threads) {
      if (std::chrono::steady_clock::now() > give_up) {
        all_met = false;
        return;
      }
      std::this_thread::yield();
    }
  };
  run_tasks(threads, threads, task, placement);
  return all_met && begun.load() == threads;
}

struct RefusalCase {
  const char* name;
  std::vector<int> allowed;
  int caller_on;
  int affinity_error;
  int start_error;
  int widen_error;
  std::size_t starts;     ///< start affinities asked for
  std::size_t widenings;  ///< widenings asked for
};

// Whatever is refused, every thread still starts and the tasks all run; a
// thread whose start affinity was not set is not widened.
TEST(RunTasksPlacement, StartsEveryThreadWhenPlacementFails) {
  constexpr unsigned kThreads = 4;
  const std::vector<RefusalCase> cases = {
      {"the affinity cannot be read", {0, 1, 2, 3}, 0, EPERM, 0, 0, 0, 0},
      {"the caller's processor is not known", {0, 1, 2, 3}, -1, 0, 0, 0, 0, 0},
      {"only the caller's processor is allowed", {4}, 4, 0, 0, 0, 0, 0},
      {"the start affinity is refused", {0, 1, 2, 3}, 0, 0, EINVAL, 0, kThreads - 1, 0},
      {"widening is refused", {0, 1, 2, 3}, 0, 0, 0, EPERM, kThreads - 1, kThreads - 1},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine described;
    described.allowed = c.allowed;
    described.caller_on = {c.caller_on};
    described.affinity_error = c.affinity_error;
    described.start_error = c.start_error;
    described.widen_error = c.widen_error;
    const OnMachine on(described);
    EXPECT_TRUE(tasks_met_on_threads(kThreads, kOnTheMachine));
    EXPECT_EQ(described.starts.size(), c.starts);
    EXPECT_EQ(described.widenings.size(), c.widenings);
  }
}

// A start affinity the system takes but a thread cannot be created with (here
// a processor no machine of this size has; likewise one taken away from the
// process meanwhile): the thread is created again where the system puts it,
// and so is not widened.
TEST(RunTasksPlacement, StartsAThreadTheSystemCannotCreateWithItsAffinity) {
  Machine described;
  described.allowed = {1000, 1001};
  described.caller_on = {1000};
  const OnMachine on(described);
  const Placement refused_at_creation{machine_affinity, machine_processor,
                                      ::pthread_attr_setaffinity_np, machine_widen};
  EXPECT_TRUE(tasks_met_on_threads(2, refused_at_creation));
  EXPECT_TRUE(described.widenings.empty());
}

// In a child limited to two processors: two tasks that meet, each noting its
// thread's affinity as it runs; 0 when both are the two processors, which
// the started thread only has again if it widened its start affinity back.
int affinities_of_two_workers(int first, int second) {
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(static_cast<unsigned>(first), &two);
  CPU_SET(static_cast<unsigned>(second), &two);
  if (::sched_setaffinity(0, sizeof two, &two) != 0) return 2;
  std::atomic<int> begun{0};
  std::atomic<int> whole{0};
  const auto task = [&](std::size_t /*index*/) {
    begun.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (begun.load() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    cpu_set_t mine;
    if (::pthread_getaffinity_np(::pthread_self(), sizeof mine, &mine) == 0 &&
        CPU_EQUAL(&mine, &two)) {
      whole.fetch_add(1);
    }
  };
  run_tasks(2, 2, task);
  return begun.load() == 2 && whole.load() == 2 ? 0 : 1;
}

TEST(RunTasksPlacementDeathTest, StartedThreadsRunOnEveryAllowedProcessorAgain) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int here = ::sched_getcpu();
  ASSERT_GE(here, 0);
  int other = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && other < 0; ++cpu) {
    if (cpu != here && CPU_ISSET(static_cast<unsigned>(cpu), &allowed)) other = cpu;
  }
  if (other < 0) GTEST_SKIP() << "needs two processors to start a thread off the caller's";
  EXPECT_EXIT(::_exit(affinities_of_two_workers(here, other)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
