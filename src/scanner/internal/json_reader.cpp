#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "scanner/internal/config_readers.h"

namespace scanner::internal {
namespace {

using json = nlohmann::json;

bool NumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether the number `token` is too large for a double: the parser refuses the whole
// document for one.
bool Overflows(std::string_view token) {
  if (token.size() < 4) return false;  // the shortest overflow is "1e309"
  if (token.find_first_of("eE") == std::string_view::npos && token.size() < 309) return false;
  const std::string text(token);
  return std::isinf(std::strtod(text.c_str(), nullptr));
}

// The parser's events both builders take alike: a scalar goes to the builder's
// Scalar, the end of a container to its Close, and the first failure is kept.
template <class Builder>
class SaxEvents : public nlohmann::json_sax<json> {
 public:
  json& Root() { return root_; }
  const std::string& Err() const { return err_; }

  bool null() override { return Self().Scalar(json(nullptr)); }
  bool boolean(bool v) override { return Self().Scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return Self().Scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Self().Scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Self().Scalar(json(v)); }
  bool string(string_t& v) override { return Self().Scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return Fail("unexpected binary value"); }
  bool end_object() override { return Self().Close(); }
  bool end_array() override { return Self().Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return Fail(JsonParseErrorText(ex.what()));
  }

 protected:
  bool Fail(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
    return false;
  }

  json root_;

 private:
  Builder& Self() { return static_cast<Builder&>(*this); }

  std::string err_;
};

// Builds the parts of a JSON document that a reader uses from the parser's events,
// within kMaxDocumentNodes.
class BoundedBuilder : public SaxEvents<BoundedBuilder> {
  friend class SaxEvents<BoundedBuilder>;

 public:
  explicit BoundedBuilder(std::span<const JsonPath> keep) : keep_(keep) {}

  bool start_object(std::size_t) override { return Open(json::object(), true); }
  bool start_array(std::size_t) override { return Open(json::array(), false); }
  bool key(string_t& k) override {
    if (skipped_ == 0) key_ = std::move(k);
    return true;
  }

 private:
  // How much of a value is built: all of it, the members on the way to a kept path, or
  // nothing.
  enum class Mode { kAll, kSome, kSkip };
  struct Frame {
    json* node;
    Mode mode;
    bool isObject;
  };

  // The mode of the value about to arrive, from the kept paths.
  Mode ChildMode() const {
    if (stack_.empty()) return keep_.empty() ? Mode::kAll : Mode::kSome;
    const Frame& top = stack_.back();
    if (top.mode == Mode::kAll) return Mode::kAll;
    const size_t depth = path_.size() + 1;
    Mode best = Mode::kSkip;
    for (const JsonPath& p : keep_) {
      size_t len = 0;
      while (len < p.keys.size() && !p.keys[len].empty()) ++len;
      bool match = true;
      for (size_t i = 0; i < std::min(len, depth) && match; ++i) {
        const std::string_view key = i < path_.size() ? std::string_view(path_[i]) : Key(top);
        match = p.keys[i] == "*" || p.keys[i] == key;  // a list element's key is empty: only "*" matches it
      }
      if (!match) continue;
      if (depth >= len) return Mode::kAll;
      best = Mode::kSome;
    }
    return best;
  }

  std::string_view Key(const Frame& top) const { return top.isObject ? std::string_view(key_) : std::string_view(); }

  bool Count() {
    if (++nodes_ > kMaxDocumentNodes) return Fail(OverBudgetText("values", kMaxDocumentNodes));
    return true;
  }

  json* Put(json&& v) { return PlaceValue(root_, stack_.empty() ? nullptr : stack_.back().node, key_, std::move(v)); }

  bool Scalar(json&& v) {
    if (skipped_ > 0 || ChildMode() == Mode::kSkip) return true;
    if (!Count()) return false;
    Put(std::move(v));
    return true;
  }

  bool Open(json&& empty, bool isObject) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    const Mode mode = ChildMode();
    if (mode == Mode::kSkip) {
      skipped_ = 1;
      return true;
    }
    if (!Count()) return false;
    if (mode == Mode::kSome && !stack_.empty()) path_.emplace_back(Key(stack_.back()));
    json* node = Put(std::move(empty));
    stack_.push_back(Frame{node, mode, isObject});
    return true;
  }

  bool Close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    const Frame top = stack_.back();
    stack_.pop_back();
    if (top.mode == Mode::kSome && !stack_.empty()) path_.pop_back();
    return true;
  }

  std::span<const JsonPath> keep_;
  std::vector<Frame> stack_;
  std::vector<std::string> path_;  // keys of the open containers built in part, below the top
  std::string key_;                // the key of the value about to arrive in an object
  size_t skipped_ = 0;             // depth inside a container read past
  size_t nodes_ = 0;
};

// Builds, from the parser's events, only the values under the object keys a predicate
// accepts (each whole) and the containers on the way to them, within kMaxDocumentNodes.
// A container is built only when something kept turns up inside it, so a long history
// beside a server section costs no allocation.
class KeyedBuilder : public SaxEvents<KeyedBuilder> {
  friend class SaxEvents<KeyedBuilder>;

 public:
  explicit KeyedBuilder(bool (*keepKey)(std::string_view)) : keepKey_(keepKey) {}

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }

 private:
  struct Frame {
    bool isObject;
    bool keptWhole;    // inside a kept value: everything is built
    json* node;        // null until something kept is found inside
    std::string key;   // this container's key in its parent object
  };

  // Whether the value about to arrive is kept: inside a kept value, or under a key the
  // predicate accepts.
  bool Kept() const {
    if (stack_.empty()) return false;
    const Frame& top = stack_.back();
    return top.keptWhole || (top.isObject && keepKey_(key_));
  }

  bool Count() {
    if (++nodes_ > kMaxDocumentNodes) return Fail(OverBudgetText("values", kMaxDocumentNodes));
    return true;
  }

  // Builds the containers on the way to the value about to arrive; returns the one that
  // holds it.
  json* Materialise() {
    json* parent = nullptr;
    for (Frame& f : stack_) {
      if (f.node == nullptr) {
        f.node = PlaceValue(root_, parent, f.key, f.isObject ? json::object() : json::array());
        if (!Count()) return nullptr;
      }
      parent = f.node;
    }
    return parent;
  }

  json* Put(json&& v) {
    json* parent = stack_.back().keptWhole ? stack_.back().node : Materialise();
    if (parent == nullptr) return nullptr;
    return PlaceValue(root_, parent, key_, std::move(v));
  }

  bool Scalar(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);  // a document that is one value
      return true;
    }
    if (!Kept()) return true;
    if (!Count()) return false;
    return Put(std::move(v)) != nullptr;
  }

  bool Open(bool isObject) {
    if (stack_.empty()) {
      stack_.push_back(Frame{isObject, false, nullptr, {}});
      return true;
    }
    const bool kept = Kept();
    json* node = nullptr;
    if (kept) {
      if (!Count()) return false;
      node = Put(isObject ? json::object() : json::array());
      if (node == nullptr) return false;
    }
    // The next member's key() replaces key_: this container's may move into its frame.
    std::string key = stack_.back().isObject ? std::move(key_) : std::string();
    stack_.push_back(Frame{isObject, kept, node, std::move(key)});
    return true;
  }

  bool Close() {
    if (stack_.size() == 1 && stack_.back().node == nullptr) {
      root_ = stack_.back().isObject ? json::object() : json::array();
    }
    stack_.pop_back();
    return true;
  }

  bool (*keepKey_)(std::string_view);
  std::vector<Frame> stack_;
  std::string key_;
  size_t nodes_ = 0;
};

}  // namespace

json* PlaceValue(json& root, json* container, const std::string& key, json&& v) {
  if (container == nullptr) {
    root = std::move(v);
    return &root;
  }
  if (container->is_object()) {
    json& slot = (*container)[key];
    slot = std::move(v);
    return &slot;
  }
  container->push_back(std::move(v));
  return &container->back();
}

std::string OverBudgetText(std::string_view what, size_t limit) {
  return "document holds more than " + std::to_string(limit) + " " + std::string(what) + ", the limit";
}

core::Result<bool> CleanJSON(std::string_view t, char* out, int maxDepth) {
  bool changed = false;
  auto blank = [&](size_t i) {
    changed = true;
    if (out != nullptr) out[i] = ' ';
  };
  const size_t n = t.size();
  size_t pendingComma = std::string_view::npos;
  int depth = 0;
  size_t i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '"') {
      pendingComma = std::string_view::npos;
      const size_t start = ++i;
      while (i < n && t[i] != '"') {
        if (t[i] == '\\') ++i;
        ++i;
      }
      if (i - start > kMaxJsonTextBytes) {
        return core::Error::New("a text of more than " + std::to_string(kMaxJsonTextBytes) + " bytes, the limit");
      }
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && t[i] != '\n') blank(i++);
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      blank(i++);
      blank(i++);
      while (i < n && !(t[i] == '*' && i + 1 < n && t[i + 1] == '/')) {
        if (t[i] != '\n' && t[i] != '\r') blank(i);
        ++i;
      }
      if (i < n) {
        blank(i++);
        blank(i++);
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < n && NumberChar(t[end])) ++end;
      if (Overflows(t.substr(i, end - i))) {
        changed = true;
        if (out != nullptr) {
          for (size_t k = i; k < end; ++k) out[k] = k - i < 4 ? "null"[k - i] : ' ';
        }
      }
      pendingComma = std::string_view::npos;
      i = end;
      continue;
    }
    if ((c == '}' || c == ']') && pendingComma != std::string_view::npos) blank(pendingComma);
    pendingComma = c == ',' ? i : std::string_view::npos;
    if (c == '{' || c == '[') {
      if (++depth > maxDepth) {
        return core::Error::New("nesting exceeds the maximum depth of " + std::to_string(maxDepth));
      }
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
    ++i;
  }
  return changed;
}

namespace {

// Cleans `text` (CleanJSON) and feeds it to `builder`, returning what the builder built.
template <class Builder>
core::Result<nlohmann::json> ParseCleanedWith(std::string_view text, int maxDepth, Builder& builder) {
  std::string clean(text);
  auto checked = CleanJSON(clean, clean.data(), maxDepth);
  if (!checked.ok()) return checked.error();
  if (!json::sax_parse(clean.begin(), clean.end(), &builder)) {
    return core::Error::New(builder.Err().empty() ? std::string("malformed JSON") : builder.Err());
  }
  return std::move(builder.Root());
}

}  // namespace

core::Result<nlohmann::json> ParseBoundedJSON(std::string_view text, std::span<const JsonPath> keep, int maxDepth) {
  BoundedBuilder builder(keep);
  return ParseCleanedWith(text, maxDepth, builder);
}

core::Result<nlohmann::json> ParseKeyedJSON(std::string_view text, bool (*keepKey)(std::string_view), int maxDepth) {
  KeyedBuilder builder(keepKey);
  return ParseCleanedWith(text, maxDepth, builder);
}

}  // namespace scanner::internal
