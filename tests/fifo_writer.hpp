// Feeding a FIFO from a thread while the code under test reads it.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

/// Keeps SIGPIPE from the calling thread: a reader that fails and goes away
/// must show to the writer as a failed write, not end the test process.
inline void block_broken_pipe_signal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

/// Starts a thread that opens the FIFO at `path` for writing (which waits for
/// a reader), writes all of `content` and closes it. Join it after the read.
inline std::thread feed_fifo(const std::string& path, std::string content) {
  return std::thread([path, content = std::move(content)] {
    block_broken_pipe_signal();
    const int fd = ::open(path.c_str(), O_WRONLY);
    std::string_view left = content;
    while (fd >= 0 && !left.empty()) {
      const ssize_t written = ::write(fd, left.data(), left.size());
      if (written <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
  });
}

/// Like `feed_fifo`, but keeps the FIFO open after writing `content` until
/// `release` is set, as a writer that stalls would.
inline std::thread feed_fifo_and_stall(const std::string& path, std::string content,
                                       const std::atomic<bool>& release) {
  return std::thread([path, content = std::move(content), &release] {
    block_broken_pipe_signal();
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0 && ::write(fd, content.data(), content.size()) >= 0) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
  });
}
