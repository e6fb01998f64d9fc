// Replaces the process-wide logger for the life of the object and keeps every record
// (debug included) as one formatted line without colours.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

class LogCapture {
 public:
  LogCapture() : previous_(*logging::Default()), sink_(std::make_shared<Sink>()) {
    logging::SetDefault(logging::Logger(sink_));
  }
  ~LogCapture() { logging::SetDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(sink_->mu);
    return sink_->lines;
  }
  // Number of records whose line contains every one of `parts`.
  int Count(std::initializer_list<std::string_view> parts) const {
    int n = 0;
    for (const std::string& line : Lines()) {
      bool all = true;
      for (std::string_view p : parts) all = all && line.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }
  std::string All() const {
    std::string s;
    for (const std::string& l : Lines()) s += l;
    return s;
  }

 private:
  struct Sink : logging::Handler {
    mutable std::mutex mu;
    std::vector<std::string> lines;
    bool Enabled(logging::Level) const override { return true; }
    void Handle(logging::Level level, std::string_view msg, const std::vector<logging::Attr>& fixed,
                std::initializer_list<logging::Attr> attrs) override {
      std::string line = logging::FormatRecord(level, msg, fixed, attrs, false);
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(std::move(line));
    }
  };
  logging::Logger previous_;
  std::shared_ptr<Sink> sink_;
};
