// Shared pieces of the network side's unit tests: captured diagnostics, an
// engine environment with a fake clock, and a fixture that leaves the
// process-wide records as it found them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data_socket.h"
#include "engine_env.h"
#include "gateway_state.h"
#include "line_answer.h"
#include "net_link.h"

// Everything written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(stderr);
    std::string all;
    char chunk[4096];
    ssize_t n = 0;
    off_t at = 0;
    while ((n = ::pread(::fileno(file_), chunk, sizeof chunk, at)) > 0) {
      all.append(chunk, static_cast<size_t>(n));
      at += n;
    }
    return all;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::string all = text();
    size_t start = 0;
    for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
      result.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  size_t count(const std::string& needle) {
    size_t found = 0;
    for (const auto& line : lines()) {
      found += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return found;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Each data wait takes one fake second and returns at once; pauses take
// their seconds at once. `on_tick` runs after the clock moves.
class FakeEngineEnv final : public EngineEnv {
 public:
  long now = 10000;
  std::vector<int> pauses;
  std::vector<int> stops;
  std::function<void()> on_tick;

  long uptime() override { return now; }
  int64_t clock_ms() override { return static_cast<int64_t>(now) * 1000; }
  struct Deadlines {
    long idle;
    int64_t ms;
  };
  std::vector<Deadlines> deadlines;  // of every wait
  int wait_ms_until(long deadline, int64_t deadline_ms) override {
    deadlines.push_back({deadline, deadline_ms});
    ++now;
    if (on_tick) {
      on_tick();
    }
    return 0;
  }
  void pause_seconds(int seconds) override {
    now += seconds;
    pauses.push_back(seconds);
    if (on_tick) {
      on_tick();
    }
  }
  void stop(int sig) override { stops.push_back(sig); }
};

// A new data socket may wait for the last one to be let go, but in a test
// only for about ten seconds: a fault fails the test instead of hanging it.
inline std::atomic<int> install_waits{0};
inline bool bounded_wait() { return install_waits.fetch_add(1) < 10000; }

// Restores the shared words and closes any data socket a test left.
class NetGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    close_data_socket();
    reset();
  }
  static void reset() {
    install_waits.store(0);
    running.store(1);
    verbose.store(0);
    net_state.store(0);
    wan_addr.store(0);
    check_wan_run.store(0);
    port_info.mode = 0;
    port_info.fd.store(0);
    net_info.protocol = 1;
    net_info.socktimeout = 300;
    net_info.listensocket = -1;
    net_info.rxtime = 0;
    line_answer::forget();  // no answer owed to a connection of an earlier case
  }
};

// Waits, bounded, for a condition another thread brings about.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is waiting on a non-blocking descriptor.
inline std::string drain(int fd) {
  std::string got;
  char chunk[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}
