// Replaces the process-wide logger for the life of the object and keeps every record, debug
// included; the earlier logger comes back at the end.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "logging/internal/format.h"
#include "logging/log.h"

// One captured record: its level, its message, its attributes with their values as text,
// and the whole record as the text handler writes it (without colours).
struct LogRecord {
  logging::Level level = logging::Level::kDebug;
  std::string msg;
  std::vector<std::pair<std::string, std::string>> attrs;  // key and value, in order
  std::string line;

  // The value of attribute `key`, or "<missing>".
  std::string Attr(const std::string& key) const {
    for (const auto& [k, v] : attrs) {
      if (k == key) return v;
    }
    return "<missing>";
  }
};

class LogCapture {
 public:
  LogCapture() : previous_(logging::Default()), handler_(std::make_shared<Handler>()) {
    logging::SetDefault(logging::Logger(handler_));
  }
  ~LogCapture() { logging::SetDefault(*previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard<std::mutex> lock(handler_->mu);
    return handler_->records;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.msg);
    return out;
  }
  // The first record with message `msg`, or a record whose message is "<none>".
  LogRecord Find(const std::string& msg) const {
    for (const auto& r : records()) {
      if (r.msg == msg) return r;
    }
    return LogRecord{logging::Level::kDebug, "<none>", {}, {}};
  }
  // The first record with message `msg` and attribute "path" equal to `path`, or a record
  // whose message is "<none>".
  LogRecord Find(const std::string& msg, const std::string& path) const {
    for (const auto& r : records()) {
      if (r.msg == msg && r.Attr("path") == path) return r;
    }
    return LogRecord{logging::Level::kDebug, "<none>", {}, {}};
  }
  // True when a record has the message `msg`.
  bool Has(std::string_view msg) const {
    for (const auto& r : records()) {
      if (r.msg == msg) return true;
    }
    return false;
  }
  // Every record as one line ("<time> <LEVEL> <message> key=value...\n").
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.line);
    return out;
  }
  // All lines, one after the other.
  std::string Text() const {
    std::string s;
    for (const auto& r : records()) s += r.line;
    return s;
  }
  // Number of records whose line holds every one of `parts`.
  int Count(std::initializer_list<std::string_view> parts) const {
    int n = 0;
    for (const auto& r : records()) {
      bool all = true;
      for (std::string_view p : parts) all = all && r.line.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }
  // True when any record holds `text` anywhere.
  bool Mentions(std::string_view text) const { return Count({text}) > 0; }

 private:
  struct Handler final : logging::Handler {
    mutable std::mutex mu;
    std::vector<LogRecord> records;
    bool Enabled(logging::Level) const override { return true; }
    void Handle(logging::Level level, std::string_view msg, const std::vector<logging::Attr>& fixed,
                std::initializer_list<logging::Attr> attrs) override {
      LogRecord r{level, std::string(msg), {}, logging::internal::FormatRecord(level, msg, fixed, attrs, false)};
      for (const auto& a : fixed) r.attrs.emplace_back(Key(a), Text(a.value));
      for (const auto& a : attrs) r.attrs.emplace_back(Key(a), Text(a.value));
      std::lock_guard<std::mutex> lock(mu);
      records.push_back(std::move(r));
    }
    static std::string Key(const logging::Attr& a) {
      return std::holds_alternative<core::Error>(a.value) ? "err" : a.key;
    }
    // Values unquoted, so that a test compares them with the text the code logged.
    static std::string Text(const logging::Value& v) {
      if (auto* s = std::get_if<std::string>(&v)) return *s;
      if (auto* e = std::get_if<core::Error>(&v)) return e->Text();
      if (auto* list = std::get_if<std::vector<std::string>>(&v)) {
        std::string out = "[";
        for (size_t i = 0; i < list->size(); ++i) out += (i ? " " : "") + (*list)[i];
        return out + "]";
      }
      return logging::FormatValue(v);
    }
  };
  std::shared_ptr<const logging::Logger> previous_;
  std::shared_ptr<Handler> handler_;
};
