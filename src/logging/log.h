// The process-wide structured logger: a fixed message plus key/value attributes at
// one of four levels, written by a handler that serialises whole records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/duration.h"
#include "core/error.h"

namespace logging {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// An attribute value. Errors are written under the key "err" whatever key they were given.
using Value = std::variant<std::string, int64_t, uint64_t, double, bool, core::Error, std::vector<std::string>,
                           core::Duration>;

struct Attr {
  std::string key;
  Value value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v ? v : "")) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  Attr(std::string k, core::Error v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::vector<std::string> v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, core::Duration v) : key(std::move(k)), value(v) {}
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
  Attr(std::string k, I v) : key(std::move(k)) {
    if constexpr (std::is_signed_v<I>) value = int64_t(v);
    else value = uint64_t(v);
  }
  // An error given without a key.
  Attr(core::Error v) : key("err"), value(std::move(v)) {}  // NOLINT: implicit by design
};

// The atomic level variable: records below it are dropped before formatting.
class LevelVar {
 public:
  explicit LevelVar(Level l = Level::kInfo) : level_(int(l)) {}
  Level Get() const { return Level(level_.load(std::memory_order_relaxed)); }
  void Set(Level l) { level_.store(int(l), std::memory_order_relaxed); }

 private:
  std::atomic<int> level_;
};

// Receives whole records. Implementations serialise their own writes.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  // `fixed` are the logger's own attributes; they come before the record's.
  virtual void Handle(Level level, std::string_view msg, const std::vector<Attr>& fixed,
                      std::initializer_list<Attr> attrs) = 0;
};

// Writes bytes somewhere; returns an error when the write failed.
using Writer = std::function<core::Error(std::string_view)>;

// A handler producing one text line per record:
//   "Dec  4 09:05:07 INF Message key=value err=\"some text\""
// with ANSI colours, local time, and the level read from `level` for every record.
std::shared_ptr<Handler> NewTextHandler(Writer out, std::shared_ptr<LevelVar> level, bool colours = true);

// Whether records written to standard error carry colours: only on a terminal that shows
// them, and never when NO_COLOR is set to a non-empty value. Pure.
bool ColoursWanted(bool terminalShowsColours, const std::optional<std::string>& noColor);
// ColoursWanted for this process's standard error and environment. Does I/O (console mode).
bool StderrColours();

// The text of a value as written after "key=": quoted with escapes when needed.
std::string FormatValue(const Value& v);

class Logger {
 public:
  // A logger without a handler drops everything.
  explicit Logger(std::shared_ptr<Handler> handler = nullptr, std::vector<Attr> fixed = {})
      : handler_(std::move(handler)), fixed_(std::move(fixed)) {}

  // A logger with the same handler and these attributes added to its fixed ones.
  Logger With(std::initializer_list<Attr> attrs) const;

  bool Enabled(Level level) const { return handler_ && handler_->Enabled(level); }
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    if (Enabled(level)) handler_->Handle(level, msg, fixed_, attrs);
  }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kDebug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kWarn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kError, msg, attrs); }

 private:
  std::shared_ptr<Handler> handler_;
  std::vector<Attr> fixed_;
};

// The process-wide logger. Before any set-up it writes text records at information
// level to standard error.
std::shared_ptr<const Logger> Default();
// Replaces the process-wide logger (safe while other threads log).
void SetDefault(Logger logger);

inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Debug(msg, attrs); }
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Info(msg, attrs); }
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Warn(msg, attrs); }
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Default()->Error(msg, attrs); }

// Writes to standard error (unbuffered, whole buffer per call).
core::Error WriteStderr(std::string_view bytes);

}  // namespace logging
