// A process table made in the test: processes whose answers are given, and a lister
// that returns copies of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "platform/processes.h"

// A process whose answers are given; a missing answer is a failed query.
class FakeProcess : public platform::Process {
 public:
  int64_t pid = 42;
  std::optional<std::string> name, cmdline, exe, user;
  mutable std::vector<std::string> queried;

  int64_t Pid() const override { return pid; }
  core::Result<std::string> Name(const core::Context&) const override { return Answer("name", name); }
  core::Result<std::string> Cmdline(const core::Context&) const override { return Answer("cmdline", cmdline); }
  core::Result<std::string> Exe(const core::Context&) const override { return Answer("exe", exe); }
  core::Result<std::string> Username(const core::Context&) const override { return Answer("user", user); }

 private:
  core::Result<std::string> Answer(const std::string& what, const std::optional<std::string>& v) const {
    queried.push_back(what);
    if (!v) return core::Error::New("process has ended");
    return *v;
  }
};

// A process with every answer given (an empty command line and executable included).
inline FakeProcess FakeProcessOf(int64_t pid, std::string name, std::string user, std::string cmdline = "",
                                 std::string exe = "") {
  FakeProcess p;
  p.pid = pid;
  p.name = std::move(name);
  p.user = std::move(user);
  p.cmdline = std::move(cmdline);
  p.exe = std::move(exe);
  return p;
}

// Lists copies of `processes` and counts the calls. `onList`, when set, runs first on
// every call (to slow a listing down, fail it or end a context). Set the fields before
// the lister is used; the count may be read from any thread.
class FakeProcessLister : public platform::ProcessLister {
 public:
  mutable std::atomic<int> lists{0};
  std::vector<FakeProcess> processes;
  std::function<void()> onList;

  core::Result<std::vector<std::unique_ptr<platform::Process>>> List(const core::Context&) const override {
    ++lists;
    if (onList) onList();
    std::vector<std::unique_ptr<platform::Process>> out;
    for (const auto& p : processes) out.push_back(std::make_unique<FakeProcess>(p));
    return out;
  }
};
