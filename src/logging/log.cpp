#include "logging/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/strings.h"
#include "logging/internal/format.h"
#include "logging/internal/local_time.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace logging {
namespace {

const char* kReset = "\033[0m";
const char* kDim = "\033[2m";

const char* LevelText(Level l) {
  if (l >= Level::kError) return "ERR";
  if (l >= Level::kWarn) return "WRN";
  if (l >= Level::kInfo) return "INF";
  return "DBG";
}

const char* LevelColour(Level l) {
  if (l >= Level::kError) return "\033[91m";
  if (l >= Level::kWarn) return "\033[93m";
  if (l >= Level::kInfo) return "\033[92m";
  return "\033[94m";
}

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 when invalid.
int32_t DecodeRune(std::string_view s, size_t i, size_t& size) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int32_t r;
  size_t n;
  if (c < 0x80) {
    size = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    r = c & 0x1F;
    n = 2;
  } else if ((c & 0xF0) == 0xE0) {
    r = c & 0x0F;
    n = 3;
  } else if ((c & 0xF8) == 0xF0) {
    r = c & 0x07;
    n = 4;
  } else {
    size = 1;
    return -1;
  }
  if (i + n > s.size()) {
    size = 1;
    return -1;
  }
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      size = 1;
      return -1;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  static const int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    size = 1;
    return -1;
  }
  size = n;
  return r;
}

bool IsUnicodeSpace(int32_t r) {
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

bool IsUnicodePrint(int32_t r) {
  if (r < 0xA0) return r >= 0x20 && r < 0x7F;
  if (r == 0xAD) return false;                      // soft hyphen (format)
  if (r >= 0x200B && r <= 0x200F) return false;     // zero-width and direction marks
  if (r >= 0x202A && r <= 0x202E) return false;     // embedding controls
  if (r >= 0x2060 && r <= 0x206F) return false;     // invisible operators
  if (r == 0xFEFF) return false;                    // byte-order mark
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;         // non-characters
  if (r >= 0xE000 && r <= 0xF8FF) return false;     // private use
  return !IsUnicodeSpace(r);
}

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    size_t size;
    int32_t r = DecodeRune(s, i, size);
    if (r < 0 || IsUnicodeSpace(r) || !IsUnicodePrint(r)) return true;
    i += size;
  }
  return false;
}

void AppendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  out += prefix;
  for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b < 0x20 || b == 0x7F) AppendHex(out, "\\x", b, 2);
          else out += char(b);
      }
      ++i;
      continue;
    }
    size_t size;
    int32_t r = DecodeRune(s, i, size);
    if (r < 0) {
      AppendHex(out, "\\x", b, 2);
    } else if (IsUnicodePrint(r)) {
      out.append(s.substr(i, size));
    } else if (r < 0x10000) {
      AppendHex(out, "\\u", uint32_t(r), 4);
    } else {
      AppendHex(out, "\\U", uint32_t(r), 8);
    }
    i += size;
  }
  out += '"';
  return out;
}

std::string Plain(std::string_view s) { return NeedsQuoting(s) ? Quote(s) : std::string(s); }

void AppendAttr(std::string& line, const Attr& a, bool colours) {
  const bool isErr = std::holds_alternative<core::Error>(a.value);
  const std::string& key = isErr ? std::string("err") : a.key;
  line += ' ';
  if (colours) line += isErr ? "\033[91m" : kDim;
  line += Plain(key);
  line += '=';
  if (colours && !isErr) line += kReset;
  line += FormatValue(a.value);
  if (colours && isErr) line += kReset;
}

std::string TimeStamp() {
  const std::tm tm = internal::LocalTm(std::time(nullptr));
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

class TextHandler : public Handler {
 public:
  TextHandler(Writer out, std::shared_ptr<LevelVar> level, bool colours)
      : out_(std::move(out)), level_(std::move(level)), colours_(colours) {}

  bool Enabled(Level level) const override { return int(level) >= int(level_->Get()); }

  void Handle(Level level, std::string_view msg, const std::vector<Attr>& fixed,
              std::initializer_list<Attr> attrs) override {
    std::string line = internal::FormatRecord(level, msg, fixed, attrs, colours_);
    std::lock_guard<std::mutex> lock(mu_);
    (void)out_(line);  // a failed write loses the record; logging never stops the program
  }

 private:
  std::mutex mu_;
  Writer out_;
  std::shared_ptr<LevelVar> level_;
  bool colours_;
};

std::atomic<std::shared_ptr<const Logger>>& DefaultSlot() {
  static std::atomic<std::shared_ptr<const Logger>> slot(
      std::make_shared<const Logger>(NewTextHandler(WriteStderr, std::make_shared<LevelVar>(Level::kInfo), StderrColours())));
  return slot;
}

}  // namespace

std::string FormatValue(const Value& v) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return Plain(s); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", d);
      return buf;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const core::Error& e) const { return Plain(e.Text()); }
    std::string operator()(const std::vector<std::string>& list) const {
      return Plain("[" + core::Join(list, " ") + "]");
    }
    std::string operator()(core::Duration d) const { return Plain(core::FormatDuration(d)); }
  };
  return std::visit(Visitor{}, v);
}

std::string internal::FormatRecord(Level level, std::string_view msg, const std::vector<Attr>& fixed,
                                   std::initializer_list<Attr> attrs, bool colours) {
  std::string line;
  line.reserve(128);
  if (colours) line += kDim;
  line += TimeStamp();
  if (colours) line += kReset;
  line += ' ';
  if (colours) line += LevelColour(level);
  line += LevelText(level);
  if (colours) line += kReset;
  line += ' ';
  line += msg;
  for (const Attr& a : fixed) AppendAttr(line, a, colours);
  for (const Attr& a : attrs) AppendAttr(line, a, colours);
  line += '\n';
  return line;
}

std::shared_ptr<Handler> NewTextHandler(Writer out, std::shared_ptr<LevelVar> level, bool colours) {
  return std::make_shared<TextHandler>(std::move(out), std::move(level), colours);
}

bool ColoursWanted(bool terminalShowsColours, const std::optional<std::string>& noColor) {
  return terminalShowsColours && (!noColor || noColor->empty());
}

bool StderrColours() { return ColoursWanted(platform::StderrShowsColours(), platform::LookupEnv("NO_COLOR")); }

Logger Logger::With(std::initializer_list<Attr> attrs) const {
  std::vector<Attr> fixed = fixed_;
  fixed.insert(fixed.end(), attrs.begin(), attrs.end());
  return Logger(handler_, std::move(fixed));
}

std::shared_ptr<const Logger> Default() { return DefaultSlot().load(); }

void SetDefault(Logger logger) { DefaultSlot().store(std::make_shared<const Logger>(std::move(logger))); }

core::Error WriteStderr(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stderr) != bytes.size()) {
    return core::Error::New("unable to write to standard error");
  }
  std::fflush(stderr);
  return core::Error();
}

}  // namespace logging
