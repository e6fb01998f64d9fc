// Captures the records of the process-wide logger for the life of the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace apptest {

struct Record {
  logging::Level level;
  std::string msg;
  std::vector<std::pair<std::string, std::string>> attrs;  // key and formatted value, in order

  std::string Attr(const std::string& key) const {
    for (const auto& [k, v] : attrs) {
      if (k == key) return v;
    }
    return "<missing>";
  }
};

class CaptureHandler : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(logging::Level level, std::string_view msg, const std::vector<logging::Attr>& fixed,
              std::initializer_list<logging::Attr> attrs) override {
    Record r{level, std::string(msg), {}};
    for (const auto& a : fixed) r.attrs.emplace_back(Key(a), Text(a.value));
    for (const auto& a : attrs) r.attrs.emplace_back(Key(a), Text(a.value));
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(std::move(r));
  }
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

 private:
  static std::string Key(const logging::Attr& a) {
    return std::holds_alternative<core::Error>(a.value) ? "err" : a.key;
  }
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
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

class LogCapture {
 public:
  LogCapture() : previous_(logging::Default()), handler_(std::make_shared<CaptureHandler>()) {
    logging::SetDefault(logging::Logger(handler_));
  }
  ~LogCapture() { logging::SetDefault(*previous_); }
  std::vector<Record> records() const { return handler_->records(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.msg);
    return out;
  }
  // The first record with `msg`, or a record whose message is "<none>".
  Record Find(const std::string& msg) const {
    for (const auto& r : records()) {
      if (r.msg == msg) return r;
    }
    return Record{logging::Level::Debug, "<none>", {}};
  }

 private:
  std::shared_ptr<const logging::Logger> previous_;
  std::shared_ptr<CaptureHandler> handler_;
};

}  // namespace apptest
