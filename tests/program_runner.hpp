// Runs the built program as a child process in a directory of its own, with
// its standard streams set up as a test asks, and collects what it did.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.hpp"
#include "temp_dir.hpp"

/// True when the program is built with the thread sanitizer, which checks
/// every memory access and runs it many times slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

/// A program many times slower than a plain build, whose tests use smaller
/// files where that keeps what they check.
inline constexpr bool kSlowProgram = kUnderEmulator || kUnderThreadSanitizer;

/// The default deadline of a run, with room for a slow program on a small machine.
inline constexpr std::chrono::seconds kRunDeadline{kSlowProgram ? 600 : 60};

/// Output::Existing: standard output opened on `output_path` as it stands,
/// neither created nor emptied, for a device whose node must stay or a file the
/// test made itself.
enum class Output { File, Existing, Closed, DevFull, PipeWithoutReader };
enum class Input { DevNull, Closed, EndlessPipe };

struct Launch {
  std::vector<std::string> args;
  Output output = Output::File;
  Input input = Input::DevNull;
  bool stderr_closed = false;
  /// Run as the unprivileged user nobody (the caller must be root).
  bool unprivileged = false;
  /// Address-space limit for the child in bytes; RLIM_INFINITY for none.
  rlim_t address_space = RLIM_INFINITY;
  /// Largest file the child may write, in bytes (RLIMIT_FSIZE).
  rlim_t file_size = RLIM_INFINITY;
  /// Most descriptors the child may have open (RLIMIT_NOFILE).
  rlim_t open_files = RLIM_INFINITY;
  /// Most bytes of data segment and private mappings (RLIMIT_DATA).
  rlim_t data_size = RLIM_INFINITY;
  /// Most processes and threads of the child's user (RLIMIT_NPROC; root is
  /// exempt, so pair it with `unprivileged`).
  rlim_t processes = RLIM_INFINITY;
  /// Most bytes of the main thread's stack (RLIMIT_STACK), which the strings
  /// of the arguments and the environment take room in as well;
  /// RLIM_INFINITY leaves the test's own.
  rlim_t stack_size = RLIM_INFINITY;
  /// Start the program with no environment, not the test's own, whose size
  /// depends on where the tests run (the program reads none).
  bool empty_environment = false;
  /// With Output::File: what the file holds before the run; the program's
  /// output is appended to it.
  std::string output_before;
  /// With Output::File: the file, or empty for one beside standard error's;
  /// with Output::Existing: the file or device, which must be given.
  std::filesystem::path output_path;
  /// With Output::File or Output::Existing: opened with O_APPEND, or else without it.
  bool output_append = true;
  /// With Output::File without O_APPEND: the bytes past the file's end it is opened at.
  off_t output_gap = 0;
  /// With Output::Existing without O_APPEND: the bytes from the file's start it is opened at.
  off_t output_offset = 0;
  /// The processors the child may run on, or empty for those of the test.
  std::vector<int> processors;
  /// A shared library preloaded into the child (LD_PRELOAD), or empty.
  std::string preload;
  /// The cgroup.procs file of a cgroup the child joins before it starts the
  /// program, or empty.
  std::string cgroup_procs;
  /// Run the program in a mount namespace of its own with an empty tmpfs
  /// over /proc, as in a bare chroot or a small container: it may read
  /// nothing there. Needs root; see `proc_can_be_hidden`.
  bool proc_hidden = false;
  /// How long the program may take before it is killed and the test fails:
  /// long enough for an emulator and a small machine, never a measure of speed.
  std::chrono::seconds deadline = kRunDeadline;
  /// Called with the program's process id once it has been forked, before it
  /// is waited for: where a test starts whatever acts on the program's files
  /// while it runs (a writer of the data file, a FIFO's feeder). Nothing of
  /// the test may run beside the fork itself: under qemu-user a thread that
  /// is opening or closing a file holds a lock of the emulator's, and the
  /// child, a copy without that thread, then waits for it for ever in its own
  /// first open, before the program has started.
  std::function<void(pid_t)> started;
};

struct Outcome {
  bool exited = false;    ///< false: killed by a signal, or stopped at the deadline
  int status = -1;        ///< the exit status, or the number of the fatal signal
  std::string out;        ///< standard output, when it went to a file
  std::string err;        ///< standard error, unless closed
  long peak_rss_kib = 0;  ///< the most memory the program held, in KiB
  long minor_faults = 0;  ///< page faults served without reading from disk
  /// The threads of the test's process at the fork, where the system tells
  /// them (0 where not); under an emulator its own threads count too.
  long threads_at_fork = 0;
};

/// The threads of the calling process, from its task list (0 when it cannot
/// be read): under an emulator, the emulator's own among them.
long threads_of_this_process();

/// A launch with standard input, output and error all closed.
Launch all_streams_closed();

/// Runs `executable` with `how.args` in `dir` and waits for it, until `how.deadline`.
Outcome run_program(const std::string& executable, const std::filesystem::path& dir,
                    const Launch& how);

/// A memory cgroup of its own with a limit, made for a test where the system
/// lets one be made (as root), and removed with the value.
struct MemoryCgroup {
  std::filesystem::path dir;  ///< empty when none could be made
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;
  explicit MemoryCgroup(std::size_t limit_bytes);
  ~MemoryCgroup();
  /// The file whose path `Launch::cgroup_procs` takes.
  [[nodiscard]] std::string procs() const { return (dir / "cgroup.procs").string(); }
};

/// Whether `Launch::proc_hidden` can be had here: a child may make a mount
/// namespace and mount over /proc in it.
bool proc_can_be_hidden();

/// The setpriv command on this machine, or an empty path.
std::filesystem::path find_setpriv();

/// The whole content of the file at `path`.
std::string read_file(const std::filesystem::path& path);

/// Expects a run that printed the total line for `total`, wrote nothing to
/// standard error and exited with status 0.
void expect_total(const Outcome& outcome, const std::string& total);

/// Expects a run that wrote `message` and a line feed to standard error,
/// nothing to standard output, and exited with status 101.
void expect_failure(const Outcome& outcome, const std::string& message);

/// A fresh directory per test, and the program under test run in it.
class ProgramTest : public TempDirTest {
 protected:
  Outcome run(const Launch& how = {}) const { return run_program(DIGIT_TOTAL_EXE, dir_, how); }
};
