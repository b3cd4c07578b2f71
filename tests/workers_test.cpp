#include "workers.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
