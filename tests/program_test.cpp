// End-to-end: runs the built program in a directory of its own and checks what
// it writes to standard output and standard error and how it exits.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace {

// Sets one field of a default Launch, so arguments and input stay as that default has them.
Launch output_to(Output output) {
  Launch how;
  how.output = output;
  return how;
}

using Program = ProgramTest;

// `data` is a view with its own length, so a case can hold NUL bytes. `name` becomes part of the
// test's name and must be unique.
struct TotalCase {
  const char* name;
  std::string_view data;
  const char* total;
};

// WithParamInterface adds the parameter to a fixture that already derives from ::testing::Test;
// TestWithParam would bring in a second such base.
class ProgramTotals : public Program, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(ProgramTotals, PrintsTheTotalLine) {
  write_file("data.txt", GetParam().data);
  expect_total(run(), GetParam().total);
}

// In the worked example twone gives 21 and zero5 gives 05, so 26. The carriage return case is 12 +
// 33. The NUL case passes its length, 8, because a view made from the bare literal would stop at
// the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Files, ProgramTotals,
    ::testing::Values(TotalCase{"WorkedExample", "twone\nzero5\n", "26"},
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
  Launch how;
  how.args = {"--help", "-v", "other.txt", ""};
  expect_total(run(how), "26");
}

TEST_F(Program, NeverReadsStandardInput) {
  write_file("data.txt", "twone\n");
  Launch how;
  how.input = Input::EndlessPipe;
  expect_total(run(how), "21");
}

// No data.txt is written here, so the open fails with ENOENT, which is 2.
TEST_F(Program, MissingFileNamesTheSystemsError) {
  expect_failure(run(), "failed to read the data file: No such file or directory (os error 2)");
}

// Linux lets a directory be opened for reading and fails the read itself, so the message expected
// is the parsing one and not that of a missing file.
TEST_F(Program, DirectoryNamedDataTxtFailsToParse) {
  ASSERT_EQ(::mkdir((dir_ / "data.txt").c_str(), 0700), 0);
  expect_failure(run(), "failed to parse file");
}

TEST_F(Program, InvalidUtf8FailsToParse) {
  write_file("data.txt", "twone\n\xff\n");
  expect_failure(run(), "failed to parse file");
}

// With descriptor 1 closed, the next open would receive that number, and the total would be
// written into data.txt. Reading the file back shows that it kept its bytes.
TEST_F(Program, ClosedStandardOutputIsNotTakenByTheDataFile) {
  write_file("data.txt", "twone\n");
  const Outcome outcome = run(output_to(Output::Closed));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(dir_ / "data.txt"), "twone\n");
}

TEST_F(Program, FullDeviceIsAPrintingFailure) {
  write_file("data.txt", "twone\n");
  expect_failure(run(output_to(Output::DevFull)),
                 "failed printing to stdout: No space left on device (os error 28)");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default kills the process before it
// can report anything. The message needs the write to return EPIPE, 32, instead.
TEST_F(Program, ReaderThatHasGoneIsAPrintingFailureNotASignal) {
  write_file("data.txt", "twone\n");
  expect_failure(run(output_to(Output::PipeWithoutReader)),
                 "failed printing to stdout: Broken pipe (os error 32)");
}

}  // namespace
