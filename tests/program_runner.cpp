#include "program_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

namespace {

constexpr int kNobody = 65534;

// Soft and hard limit are set alike, so a program without privilege cannot raise it again.
// RLIM_INFINITY keeps the inherited limit rather than lifting it.
void set_limit(int resource, rlim_t value) {
  if (value == RLIM_INFINITY) return;
  const rlimit limit{value, value};
  if (::setrlimit(resource, &limit) != 0) ::_exit(121);
}

// In a child, before it execs: the mount namespace is the child's alone, and
// the empty tmpfs over /proc is seen by nothing else.
bool hide_proc() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

// Between fork and exec only async-signal-safe calls are made.
[[noreturn]] void exec_child(const std::filesystem::path& dir, const Launch& how,
                             const std::string& out_path, const std::string& err_path,
                             int stdin_read_end, int stdout_write_end, char* const* argv,
                             char* const* envp) {
  // The test runner may ignore SIGPIPE; the program must not rely on
  // inheriting that.
  ::signal(SIGPIPE, SIG_DFL);
  if (::chdir(dir.c_str()) != 0) ::_exit(120);
  if (how.stderr_closed) {
    ::close(STDERR_FILENO);
  } else {
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
  }
  switch (how.input) {
    case Input::DevNull:
      ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
      break;
    case Input::Closed:
      ::close(STDIN_FILENO);
      break;
    case Input::EndlessPipe:
      ::dup2(stdin_read_end, STDIN_FILENO);
      break;
  }
  switch (how.output) {
    case Output::File: {
      const int out =
          ::open(out_path.c_str(), O_WRONLY | O_CREAT | (how.output_append ? O_APPEND : 0), 0600);
      if (!how.output_append && ::lseek(out, how.output_gap, SEEK_END) < 0) ::_exit(123);
      ::dup2(out, STDOUT_FILENO);
      break;
    }
    case Output::Existing: {
      const int out = ::open(out_path.c_str(), O_WRONLY | (how.output_append ? O_APPEND : 0));
      if (out < 0) ::_exit(123);
      if (!how.output_append && ::lseek(out, how.output_offset, SEEK_SET) < 0) ::_exit(123);
      ::dup2(out, STDOUT_FILENO);
      break;
    }
    case Output::Closed:
      ::close(STDOUT_FILENO);
      break;
    case Output::DevFull:
      ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
      break;
    case Output::PipeWithoutReader:
      ::dup2(stdout_write_end, STDOUT_FILENO);
      break;
  }
  if (!how.cgroup_procs.empty()) {
    const int procs = ::open(how.cgroup_procs.c_str(), O_WRONLY);
    if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(122);
    ::close(procs);
  }
  if (how.proc_hidden && !hide_proc()) ::_exit(125);
  if (!how.processors.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int processor : how.processors) CPU_SET(processor, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(124);
  }
  ::closefrom(3);
  set_limit(RLIMIT_AS, how.address_space);
  set_limit(RLIMIT_FSIZE, how.file_size);
  set_limit(RLIMIT_NOFILE, how.open_files);
  set_limit(RLIMIT_DATA, how.data_size);
  set_limit(RLIMIT_NPROC, how.processes);
  // Last, as the stack this copy of the test runs on may no longer grow.
  set_limit(RLIMIT_STACK, how.stack_size);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

// Adds `option` to the variable `name` (with its "=") of `env`, after the
// options it already holds, if any.
void add_option(std::vector<std::string>& env, std::string_view name, std::string_view option) {
  const auto var = std::find_if(env.begin(), env.end(),
                                [&](const std::string& each) { return each.starts_with(name); });
  if (var == env.end()) {
    env.emplace_back(std::string(name).append(option));
  } else {
    var->append(":").append(option);
  }
}

}  // namespace

Outcome run_program(const std::string& executable, const std::filesystem::path& dir,
                    const Launch& how) {
  const std::string out_path =
      how.output_path.empty() ? (dir / ".stdout").string() : how.output_path.string();
  const std::string err_path = (dir / ".stderr").string();
  if (how.output != Output::Existing) std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  if (how.output == Output::File) {
    std::ofstream(out_path, std::ios::binary) << how.output_before;
  }
  int stdout_pipe[2] = {-1, -1};
  int stdin_pipe[2] = {-1, -1};
  if (how.output == Output::PipeWithoutReader) {
    EXPECT_EQ(::pipe(stdout_pipe), 0);
    ::close(stdout_pipe[0]);
  }
  if (how.input == Input::EndlessPipe) {
    EXPECT_EQ(::pipe(stdin_pipe), 0);
  }

  std::vector<std::string> args;
  if (how.unprivileged) {
    args = {find_setpriv().string(), "--reuid=" + std::to_string(kNobody),
            "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
  }
  // The emulator's words, '|' between them, go before the program.
  for (std::string_view words = DIGIT_TOTAL_EMULATOR; !words.empty();) {
    const std::size_t bar = words.find('|');
    args.emplace_back(words.substr(0, bar));
    words.remove_prefix(bar == std::string_view::npos ? words.size() : bar + 1);
  }
  args.push_back(executable);
  args.insert(args.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** var = environ; !how.empty_environment && *var != nullptr; ++var) {
    env.emplace_back(*var);
  }
  if (!how.preload.empty()) {
    // Under an emulator the library is the program's, and must be preloaded
    // into it, not into the emulator.
    env.push_back((kUnderEmulator ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + how.preload);
    // A sanitized program wants its runtime loaded first and would refuse the
    // preloaded library.
    add_option(env, "ASAN_OPTIONS=", "verify_asan_link_order=0");
  }
  if (kUnderThreadSanitizer) {
    // A failing run ends from the thread that finds the failure, a bus
    // error's handler among them, before the workers are joined; the end of
    // the process takes them, which the sanitizer would report as leaked
    // threads and end the run with a status of its own.
    add_option(env, "TSAN_OPTIONS=", "report_thread_leaks=0");
  }
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);

  Outcome outcome;
  outcome.threads_at_fork = threads_of_this_process();
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(dir, how, out_path, err_path, stdin_pipe[0], stdout_pipe[1], argv.data(),
               envp.data());
  }
  EXPECT_GT(pid, 0);
  if (stdout_pipe[1] >= 0) ::close(stdout_pipe[1]);
  if (stdin_pipe[0] >= 0) ::close(stdin_pipe[0]);
  if (pid > 0 && how.started) how.started(pid);

  int wait_status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + how.deadline;
  while (::wait4(pid, &wait_status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &wait_status, 0, &usage);
      ADD_FAILURE() << "the program did not finish within " << how.deadline.count() << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Held open until now, so the program could never see the end of its input.
  if (stdin_pipe[1] >= 0) ::close(stdin_pipe[1]);

  outcome.exited = WIFEXITED(wait_status);
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  outcome.peak_rss_kib = usage.ru_maxrss;
  outcome.minor_faults = usage.ru_minflt;
  return outcome;
}

// Each entry of the task directory is one thread. An error midway discards the partial count and
// gives 0.
long threads_of_this_process() {
  std::error_code error;
  long threads = 0;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error)) {
    ++threads;
  }
  return error ? 0 : threads;
}

// `dir` is set only after both the group and its limit are in place; every earlier return leaves
// it empty. The process id and the counter keep names distinct between and within test processes.
MemoryCgroup::MemoryCgroup(std::size_t limit_bytes) {
  static int made = 0;
  const std::string name =
      "digit-total-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
  const std::string own = read_file("/proc/self/cgroup");
  // Version 2 where its memory controller is there, else version 1's memory
  // hierarchy: this process's group in it, then a group of the test's below.
  const auto rest_of_line = [&own](std::size_t at) {
    return own.substr(at, std::min(own.find('\n', at), own.size()) - at);
  };
  std::filesystem::path parent;
  std::string limit_file;
  // In a line "9:memory:/a" the match is at 1, and skipping its 8 characters gives "/a". For
  // version 2, "0::/b" is cut at 3 to give "/b".
  const std::size_t v1 = own.find(":memory:");
  if (read_file("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos &&
      own.starts_with("0::")) {
    parent = "/sys/fs/cgroup" + rest_of_line(3);
    limit_file = "memory.max";
  } else if (v1 != std::string::npos) {
    parent = "/sys/fs/cgroup/memory" + rest_of_line(v1 + 8);
    limit_file = "memory.limit_in_bytes";
  }
  if (parent.empty() || ::mkdir((parent / name).c_str(), 0755) != 0) return;
  std::ofstream limit(parent / name / limit_file);
  // The flush makes the kernel accept or refuse the limit now, so that the stream's state shows
  // it. A limit file that could not be opened is caught by the same test.
  limit << limit_bytes << std::flush;
  if (!limit) {
    ::rmdir((parent / name).c_str());
    return;
  }
  dir = parent / name;
}

// rmdir succeeds only on a group without processes, so the run must be over before this value
// goes.
MemoryCgroup::~MemoryCgroup() {
  if (!dir.empty()) ::rmdir(dir.c_str());
}

bool proc_can_be_hidden() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(hide_proc() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Takes the first executable match in PATH order. The fallback applies only when PATH is unset.
std::filesystem::path find_setpriv() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(0, colon)) / "setpriv";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return {};
}

// A file that is missing or cannot be opened gives an empty string, which run_program relies on
// for streams that were closed.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Launch all_streams_closed() {
  Launch how;
  how.input = Input::Closed;
  how.output = Output::Closed;
  how.stderr_closed = true;
  return how;
}

// `out` is the whole file, so this suits only launches without `output_before` or a gap. The
// checks do not stop at the first mismatch.
void expect_total(const Outcome& outcome, const std::string& total) {
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "## TOTAL: " + total + " ##\n");
  EXPECT_EQ(outcome.err, "");
}

// Status 101 is distinct from the codes exec_child uses, so a failed setup is not mistaken for the
// program's own failure.
void expect_failure(const Outcome& outcome, const std::string& message) {
  EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, message + "\n");
}
