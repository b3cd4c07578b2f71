// End-to-end: runs the built program in a directory of its own and checks what
// it writes to standard output and standard error and how it exits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace {

enum class Output { File, Closed, DevFull, PipeWithoutReader };

struct Launch {
  std::vector<std::string> args;
  Output output = Output::File;
  bool stdin_endless_pipe = false;
};

Launch with_args(std::vector<std::string> args) {
  Launch how;
  how.args = std::move(args);
  return how;
}

Launch with_output(Output output) {
  Launch how;
  how.output = output;
  return how;
}

Launch with_endless_stdin() {
  Launch how;
  how.stdin_endless_pipe = true;
  return how;
}

struct Outcome {
  bool exited = false;  // false: killed by a signal, or still running at the deadline
  int status = -1;      // exit status, or the signal's number
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Program : public TempDirTest {
 protected:
  Outcome run(const Launch& how = {}) const {
    const std::string out_path = (dir_ / ".stdout").string();
    const std::string err_path = (dir_ / ".stderr").string();
    int stdout_pipe[2] = {-1, -1};
    int stdin_pipe[2] = {-1, -1};
    if (how.output == Output::PipeWithoutReader) {
      EXPECT_EQ(::pipe(stdout_pipe), 0);
      ::close(stdout_pipe[0]);
    }
    if (how.stdin_endless_pipe) {
      EXPECT_EQ(::pipe(stdin_pipe), 0);
    }

    std::vector<std::string> args = {DIGIT_TOTAL_EXE};
    args.insert(args.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec. The test runner
      // may ignore SIGPIPE; the program must not rely on inheriting that.
      ::signal(SIGPIPE, SIG_DFL);
      if (::chdir(dir_.c_str()) != 0) ::_exit(120);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      const int in = how.stdin_endless_pipe ? stdin_pipe[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(in, STDIN_FILENO);
      switch (how.output) {
        case Output::File:
          ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
          break;
        case Output::Closed:
          ::close(STDOUT_FILENO);
          break;
        case Output::DevFull:
          ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
          break;
        case Output::PipeWithoutReader:
          ::dup2(stdout_pipe[1], STDOUT_FILENO);
          break;
      }
      ::closefrom(3);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    if (stdout_pipe[1] >= 0) ::close(stdout_pipe[1]);
    if (stdin_pipe[0] >= 0) ::close(stdin_pipe[0]);

    Outcome outcome;
    int wait_status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wait_status, 0);
        ADD_FAILURE() << "the program did not finish";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stdin_pipe[1] >= 0) ::close(stdin_pipe[1]);
    outcome.exited = WIFEXITED(wait_status);
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
  }

  void expect_total(const Outcome& outcome, const std::string& total) const {
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "## TOTAL: " + total + " ##\n");
    EXPECT_EQ(outcome.err, "");
  }

  void expect_failure(const Outcome& outcome, const std::string& message) const {
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, message + "\n");
  }
};

struct TotalCase {
  const char* name;
  std::string_view data;
  const char* total;
};

class ProgramTotals : public Program, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(ProgramTotals, PrintsTheTotalLine) {
  write_file("data.txt", GetParam().data);
  expect_total(run(), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgramTotals,
    ::testing::Values(TotalCase{"DesignExample", "twone\nzero5\n", "26"},
                      TotalCase{"Empty", "", "0"},
                      TotalCase{"TrailingLineFeedChangesNothing", "twone\nzero5", "26"},
                      TotalCase{"NoDigits", "abc\nOne\n\nNINE\n", "0"},
                      TotalCase{"CarriageReturns", "1abc2\r\nthree\r\n", "45"},
                      TotalCase{"ByteOrderMark", "\uFEFF7x\n", "77"},
                      TotalCase{"OnlyAsciiNumerals", "\u06635\uFF11\n", "55"},
                      TotalCase{"NulBytes", std::string_view("4\0nine\n\0", 8), "49"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Program, PrintsTheTotalOfTheBundledExample) {
  write_file("data.txt", read_file(DIGIT_TOTAL_EXAMPLE));
  expect_total(run(), "277");
}

TEST_F(Program, IgnoresItsArguments) {
  write_file("data.txt", "twone\nzero5\n");
  expect_total(run(with_args({"--help", "-v", "other.txt", ""})), "26");
}

TEST_F(Program, NeverReadsStandardInput) {
  write_file("data.txt", "twone\n");
  expect_total(run(with_endless_stdin()), "21");
}

TEST_F(Program, MissingFileNamesTheSystemsError) {
  expect_failure(run(), "failed to read the data file: No such file or directory (os error 2)");
}

TEST_F(Program, DirectoryNamedDataTxtFailsToParse) {
  ASSERT_EQ(::mkdir((dir_ / "data.txt").c_str(), 0700), 0);
  expect_failure(run(), "failed to parse file");
}

TEST_F(Program, InvalidUtf8FailsToParse) {
  write_file("data.txt", "twone\n\xff\n");
  expect_failure(run(), "failed to parse file");
}

TEST_F(Program, ClosedStandardOutputIsNotTakenByTheDataFile) {
  write_file("data.txt", "twone\n");
  const Outcome outcome = run(with_output(Output::Closed));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(dir_ / "data.txt"), "twone\n");
}

TEST_F(Program, FullDeviceIsAPrintingFailure) {
  write_file("data.txt", "twone\n");
  expect_failure(run(with_output(Output::DevFull)),
                 "failed printing to stdout: No space left on device (os error 28)");
}

TEST_F(Program, ReaderThatHasGoneIsAPrintingFailureNotASignal) {
  write_file("data.txt", "twone\n");
  expect_failure(run(with_output(Output::PipeWithoutReader)),
                 "failed printing to stdout: Broken pipe (os error 32)");
}

}  // namespace
