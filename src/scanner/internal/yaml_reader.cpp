#include <map>
#include <istream>
#include <streambuf>
#include <utility>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "scanner/internal/config_readers.h"

namespace scanner::internal {
namespace {

using json = nlohmann::json;

// The text as a stream, without a copy.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Builds the JSON form of a YAML document from the parser's events, within
// kMaxDocumentNodes values: an alias copies its anchor's value and counts every value
// it copies, so a chain of anchors each repeating the one before ("billion laughs")
// stops at the budget instead of expanding.
class YamlBuilder : public YAML::EventHandler {
 public:
  // Thrown from the event callbacks to stop the parse at the first fault.
  struct Failure {
    std::string msg;
  };

  explicit YamlBuilder(int maxDepth) : maxDepth_(maxDepth) {}

  json& Root() { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Add(json(nullptr), 1, anchor); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      Add(json(nullptr), 1, YAML::NullAnchor);
      return;
    }
    Add(json(it->second.first), it->second.second, YAML::NullAnchor);
  }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    Add(json(value), 1, anchor);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(json::array(), anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    Open(json::object(), anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    json* node;
    bool isMap;
    bool expectKey = true;  // maps only: the next node is a key
    std::string key;
    YAML::anchor_t anchor;
    size_t nodesAtStart;  // the count before this container
  };

  void Count(size_t n) {
    nodes_ += n;
    if (nodes_ > kMaxDocumentNodes) throw Failure{OverBudgetText("values", kMaxDocumentNodes)};
  }

  // Whether the next node is a mapping key; a key that is not a scalar fails.
  bool TakesKey(const json& v) {
    if (stack_.empty()) return false;
    Frame& top = stack_.back();
    if (!top.isMap || !top.expectKey) return false;
    if (v.is_string()) top.key = v.get<std::string>();
    else if (v.is_null()) top.key = "null";
    else throw Failure{"mapping key is not a scalar"};
    top.expectKey = false;
    return true;
  }

  json* Put(json&& v) {
    if (stack_.empty()) return PlaceValue(root_, nullptr, {}, std::move(v));
    Frame& top = stack_.back();
    top.expectKey = true;
    return PlaceValue(root_, top.node, top.key, std::move(v));
  }

  void Remember(YAML::anchor_t anchor, const json& v, size_t nodes) {
    if (anchor == YAML::NullAnchor) return;
    Count(nodes);  // the copy kept for the aliases
    anchors_[anchor] = {v, nodes};
  }

  void Add(json&& v, size_t nodes, YAML::anchor_t anchor) {
    if (TakesKey(v)) {
      if (anchor != YAML::NullAnchor) anchors_[anchor] = {v, 1};
      return;
    }
    Count(nodes);
    json* placed = Put(std::move(v));
    Remember(anchor, *placed, nodes);
  }

  void Open(json&& empty, YAML::anchor_t anchor) {
    if (TakesKey(empty)) return;  // fails: a collection is not a key
    if (int(stack_.size()) + 1 > maxDepth_) {
      throw Failure{"nesting exceeds the maximum depth of " + std::to_string(maxDepth_)};
    }
    const size_t before = nodes_;
    Count(1);
    json* node = Put(std::move(empty));
    stack_.push_back(Frame{node, node->is_object(), true, {}, anchor, before});
  }

  void Close() {
    if (stack_.empty()) return;
    const Frame top = std::move(stack_.back());
    stack_.pop_back();
    Remember(top.anchor, *top.node, nodes_ - top.nodesAtStart);
  }

  int maxDepth_;
  json root_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::pair<json, size_t>> anchors_;  // value and its count of values
  size_t nodes_ = 0;
};

// yaml-cpp's scanner keeps every token of a flow collection ("[a, b, ...]") until the
// collection ends, as it may yet turn out to be a mapping key: a collection holds at most
// this many entries and nested collections, so that those tokens stay few.
constexpr size_t kMaxFlowEntries = 4096;

// Whether a flow collection of `t` holds more than kMaxFlowEntries entries, counted by
// their commas and opening brackets outside quotes and comments. A quote or comment
// starts a token only after a space, a line break or a flow indicator.
bool FlowTooLong(std::string_view t) {
  int depth = 0;
  size_t entries = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const bool tokenStart = i == 0 || std::string_view(" \t\r\n[{,:").find(t[i - 1]) != std::string_view::npos;
    if (tokenStart && c == '#') {
      while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
    } else if (tokenStart && (c == '"' || c == '\'')) {
      for (++i; i < t.size() && t[i] != c; ++i) {
        if (c == '"' && t[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
      ++entries;
    } else if ((c == ']' || c == '}') && depth > 0) {
      if (--depth == 0) entries = 0;
    } else if (c == ',' && depth > 0) {
      ++entries;
    }
    if (entries > kMaxFlowEntries) return true;
  }
  return false;
}

}  // namespace

core::Result<nlohmann::json> YamlToJSON(std::string_view text, int maxDepth) {
  if (!ValidUTF8(text)) return core::Error::New("invalid UTF-8");
  if (FlowTooLong(text)) {
    return core::Error::New("a flow collection of more than " + std::to_string(kMaxFlowEntries) +
                            " entries, the limit");
  }
  YamlBuilder builder(maxDepth);
  try {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const YamlBuilder::Failure& f) {
    return core::Error::New(f.msg);
  } catch (const std::exception& e) {
    return core::Error::New(e.what());
  }
  return std::move(builder.Root());
}

std::string JsonParseErrorText(std::string_view what) {
  if (what.substr(0, 1) == "[") {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  size_t excerpt = what.find("; last read:");
  if (excerpt != std::string_view::npos) what = what.substr(0, excerpt);
  return std::string(what);
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace scanner::internal
