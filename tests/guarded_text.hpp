// Texts placed flush against pages that may not be touched, so that a read
// before a text's first byte or past its last faults in every build, not only
// under the address sanitizer.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

class GuardedText {
 public:
  /// Room for texts of up to `capacity` bytes.
  explicit GuardedText(std::size_t capacity)
      : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
        room_((capacity + page_ - 1) / page_ * page_ + page_) {
    void* block = ::mmap(nullptr, room_ + 2 * page_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    block_ = static_cast<char*>(block);
    EXPECT_EQ(::mprotect(block_, page_, PROT_NONE), 0);
    EXPECT_EQ(::mprotect(block_ + page_ + room_, page_, PROT_NONE), 0);
  }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  ~GuardedText() { ::munmap(block_, room_ + 2 * page_); }

  /// A copy of `text` right after an inaccessible page.
  std::string_view after_guard(std::string_view text) {
    if (text.size() > room_) throw std::length_error("text longer than the room set aside");
    return place(text, 0);
  }

  /// A copy of `text` right before an inaccessible page.
  std::string_view before_guard(std::string_view text) {
    if (text.size() > room_) throw std::length_error("text longer than the room set aside");
    return place(text, room_ - text.size());
  }

 private:
  std::string_view place(std::string_view text, std::size_t offset) {
    char* const start = block_ + page_ + offset;
    std::memcpy(start, text.data(), text.size());
    return {start, text.size()};
  }

  std::size_t page_;
  std::size_t room_;
  char* block_ = nullptr;
};
