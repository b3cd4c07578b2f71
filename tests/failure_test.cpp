/*
 * Runs each `fail` call in a child process, since it ends the process, and matches the child's
 * whole standard error; `describe_os_error` is compared directly.
 */
#include "failure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(FailDeathTest, WritesTheMessageAndALineFeedAndExitsWith101) {
  EXPECT_EXIT(fail("failed to parse file"), ::testing::ExitedWithCode(101),
              ::testing::StrEq("failed to parse file\n"));
  EXPECT_EXIT(fail(""), ::testing::ExitedWithCode(101), ::testing::StrEq("\n"));
}

TEST(FailDeathTest, WritesLongMessagesWhole) {
  // 1,048,576 bytes, so a write that stops partway, or drops the line feed, breaks the exact
  // match.
  const std::string message(1 << 20, 'x');
  EXPECT_EXIT(fail(message), ::testing::ExitedWithCode(101), ::testing::StrEq(message + "\n"));
}

TEST(DescribeOsError, NamesTheSystemsTextAndTheNumber) {
  // Wording and numbers are the platform's.
  EXPECT_EQ(describe_os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(describe_os_error(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(describe_os_error(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(describe_os_error(EPIPE), "Broken pipe (os error 32)");
}

}  // namespace
