#include "file_mapping.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "data_file.hpp"
#include "digits.hpp"
#include "emulator.hpp"
#include "line_pass.hpp"
#include "line_pass_testing.hpp"
#include "temp_dir.hpp"

namespace {

// A bus error as the kernel would raise it, with the code and the address
// given: a process may send itself any code, so the handler meets exactly
// what a real fault of that kind would bring.
void raise_bus_error(int code, const void* address) {
  siginfo_t info{};
  info.si_signo = SIGBUS;
  info.si_code = code;
  info.si_addr = const_cast<void*>(address);
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &info);
}

struct FaultCase {
  const char* name;
  int code;
  bool in_the_mapping;
  bool fails;  // the failure stop; otherwise death by the signal
};

class BusError : public TempDirTest, public ::testing::WithParamInterface<FaultCase> {};

// Only the program's own mapping is its business: a page of it that cannot be
// had, memory errors included, is a file that cannot be read; any other bus
// error is someone else's, and kills the process as if no handler were there.
TEST_P(BusError, InTheMappingFailsAndAnyOtherKills) {
  if (kUnderEmulator) {
    GTEST_SKIP() << "the emulator takes a bus error with a kernel's code that the process sent "
                    "itself for a fault of its own and aborts";
  }
  const std::string path = write_file("data.txt", std::string(8192, 'x'));
  const auto raise_it = [&] {
    const DataFile data = get_data(path);
    if (!data.mapped_from) ::_exit(2);
    const char elsewhere = 0;
    raise_bus_error(GetParam().code,
                    GetParam().in_the_mapping ? data.text.data() + 4100 : &elsewhere);
    ::_exit(0);
  };
  if (GetParam().fails) {
    EXPECT_EXIT(raise_it(), ::testing::ExitedWithCode(101),
                ::testing::StrEq("failed to parse file\n"));
  } else {
    EXPECT_EXIT(raise_it(), ::testing::KilledBySignal(SIGBUS), ::testing::StrEq(""));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BusError,
    ::testing::Values(FaultCase{"PastTheEndOfTheFile", BUS_ADRERR, true, true},
                      FaultCase{"PageNotReadIn", BUS_OBJERR, true, true},
                      FaultCase{"MemoryErrorOnAccess", BUS_MCEERR_AR, true, true},
                      FaultCase{"MemoryErrorFoundAhead", BUS_MCEERR_AO, true, true},
                      FaultCase{"MisalignedAccess", BUS_ADRALN, true, false},
                      FaultCase{"SentByAProcess", SI_USER, true, false},
                      FaultCase{"ElsewherePastTheEnd", BUS_ADRERR, false, false},
                      FaultCase{"ElsewhereMemoryError", BUS_MCEERR_AR, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A real fault in another mapping, say of a library cut short under the
// process, while the data file is mapped.
TEST_F(BusError, InAnotherFilesMappingKills) {
  const std::string path = write_file("data.txt", "12\n");
  const std::string other = write_file("other", std::string(8192, 'x'));
  EXPECT_EXIT(
      {
        const DataFile data = get_data(path);
        const int fd = ::open(other.c_str(), O_RDONLY);
        void* const mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        if (!data.mapped_from || mapped == MAP_FAILED || ::truncate(other.c_str(), 0) != 0) {
          ::_exit(2);
        }
        volatile char byte = static_cast<const char*>(mapped)[100];
        (void)byte;
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGBUS),
      // An emulator says it was killed in words of its own.
      ::testing::Not(::testing::HasSubstr("failed")));
}

// Every worker of the line pass faults at once when the file is cut short under
// them: one message comes out, not one per worker.
TEST_F(BusError, OnManyWorkersAtOnceGivesOneMessage) {
  if (kEmulatorGarblesFaultAddresses) GTEST_SKIP() << "the emulator garbles the fault's address";
  std::string text;
  while (text.size() < (std::size_t{32} << 20)) text += "a1b2\n";
  const std::string path = write_file("data.txt", text);
  const std::vector<std::string> table = digit_word_table();
  EXPECT_EXIT(
      {
        const DataFile data = get_data(path);
        if (!data.mapped_from || ::truncate(path.c_str(), 0) != 0) ::_exit(2);
        sum_of_line_values(table, data, {65536, 16});
        ::_exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::StrEq("failed to parse file\n"));
}

// Only the pieces that hold data are dropped before the mapping goes: data
// anywhere in a piece counts it, once, and a piece of nothing but hole does
// not; a file system that tells of no hole counts every piece.
TEST_F(TempDirTest, PiecesWithDataLeaveOutTheHoles) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kSize = 8 * kPiece;
  struct Case {
    const char* name;
    std::vector<std::size_t> data_at;  // one byte written at each
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"NoData", {}, {}},
      {"FirstAndSixth", {0, 5 * kPiece + 10}, {0, 5}},
      {"AcrossAnEdge", {2 * kPiece - 1, 2 * kPiece}, {1, 2}},
      {"LastByte", {kSize - 1}, {7}},
      {"TwiceInOnePiece", {3 * kPiece, 3 * kPiece + kPiece / 2}, {3}},
  };
  for (const Case& test : cases) {
    const std::string path = write_file("data.txt", "");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const std::size_t at : test.data_at) {
      ASSERT_EQ(::pwrite(fd, "x", 1, static_cast<off_t>(at)), 1);
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ASSERT_EQ(::fsync(fd), 0);
    if (::lseek(fd, 0, SEEK_HOLE) == static_cast<off_t>(kSize)) {
      ::close(fd);
      GTEST_SKIP() << "the file system here tells of no hole";
    }
    EXPECT_EQ(pieces_with_data(fd, kSize, kPiece), test.expected) << test.name;
    ::close(fd);
  }
  // Written whole, every piece holds data.
  const std::string path = write_file("data.txt", std::string(kSize, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pieces_with_data(fd, kSize, kPiece),
            (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  ::close(fd);
}

}  // namespace
