#include "redact/redact.h"

#include <utility>

#include "redact/internal/arguments.h"
#include "redact/internal/names.h"
#include "redact/internal/structure.h"
#include "redact/internal/text.h"
#include "redact/internal/values.h"

namespace core {
namespace {

using redact::internal::ArgumentWords;
using redact::internal::IsBlank;
using redact::internal::IsQuote;
using redact::internal::npos;
using redact::internal::Span;

// The elements of an argument list as words: a value is the rest of its element (a
// pair of quotes around it stays).
class ListWords : public ArgumentWords {
 public:
  explicit ListWords(const std::vector<std::string>& args) : args_(args), spans_(args.size()) {}
  size_t Count() const override { return args_.size(); }
  std::string_view Word(size_t i) const override { return args_[i]; }
  bool Quoted(size_t) const override { return false; }

  void Value(size_t i, size_t offset) override {
    auto [from, to] = Unquoted(args_[i], offset, args_[i].size());
    Add(i, from, to);
  }
  void Range(size_t i, size_t from, size_t to) override { Add(i, from, to); }

  bool Header(size_t i, size_t offset) override {
    const std::string_view a = args_[i];
    auto [from, to] = Unquoted(a, offset, a.size());
    const size_t colon = a.substr(from, to - from).find(':');
    if (colon == npos) {
      Add(i, from, to);
      return false;
    }
    size_t v = from + colon + 1;
    while (v < to && IsBlank(a[v])) ++v;
    if (v < to) {
      if (!redact::internal::IsKeptValue(a.substr(v, to - v))) Add(i, v, to);
      return false;
    }
    return to == a.size();
  }

  // The spans found in element i.
  std::vector<Span>& SpansOf(size_t i) { return spans_[i]; }

 private:
  static std::pair<size_t, size_t> Unquoted(std::string_view a, size_t from, size_t to) {
    if (from > to) return {to, to};
    if (to - from >= 2 && IsQuote(a[from]) && a[to - 1] == a[from]) return {from + 1, to - 1};
    return {from, to};
  }
  void Add(size_t i, size_t from, size_t to) {
    if (from < to) spans_[i].push_back({from, to});
  }

  const std::vector<std::string>& args_;
  std::vector<std::vector<Span>> spans_;
};

// `text` with every span replaced.
std::string Apply(std::string_view text, std::vector<Span> spans) {
  spans = redact::internal::Normalise(std::move(spans));
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + spans.size() * kRedacted.size());
  size_t at = 0;
  for (const Span& s : spans) {
    out.append(text.substr(at, s.from - at));
    out.append(kRedacted);
    at = s.to;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

bool IsSecretName(std::string_view name) { return redact::internal::IsSecretName(name); }

std::string RedactText(std::string_view text) {
  std::vector<Span> spans;
  redact::internal::TextSpans(text, spans);
  return Apply(text, std::move(spans));
}

std::vector<std::string> RedactArgs(const std::vector<std::string>& args) {
  ListWords words(args);
  redact::internal::ApplyArgumentRules(words, false, redact::internal::Pending::kNone);
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    std::vector<Span>& spans = words.SpansOf(i);
    redact::internal::TextSpans(args[i], spans);
    out.push_back(Apply(args[i], std::move(spans)));
  }
  return out;
}

std::string RedactParserMessage(std::string_view message) {
  const size_t excerpt = message.find("; last read:");
  return RedactText(message.substr(0, excerpt));
}

std::map<std::string, std::string> RedactEnv(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : env) out.emplace(name, std::string(kRedacted));
  return out;
}

}  // namespace core
