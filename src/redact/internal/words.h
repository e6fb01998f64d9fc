// The words of a command line as its program receives them: by CommandLineToArgvW's
// rules after cmd's "^" escapes when the line shows a Windows sign, by shell quoting
// otherwise. Each word knows where its bytes came from, so a value is replaced in the
// text as written and the quotes and escapes around it stay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "redact/internal/text.h"

namespace redact::internal {

// The arguments of a text read as a command line. An argument without quotes or
// escapes is a piece of the text itself; any other is gathered into `buf_`, with the
// place of each of its bytes in `at_`. Places are offsets in the whole text being
// redacted: those of the text split, or of the argument it was read from.
class SplitText {
 public:
  // Where the bytes of the split text lie: from `base` on, or those of argument
  // `item` of `parent` when an argument is read again.
  struct Places {
    const SplitText* parent = nullptr;
    size_t item = 0;
    size_t base = 0;
    size_t operator()(size_t k) const { return parent ? parent->Place(item, k) : base + k; }
  };

  SplitText(std::string_view s, Places places) : s_(s), places_(places) {}

  size_t Count() const { return items_.size(); }
  // Whether argument i was written with quotes or escapes.
  bool Quoted(size_t i) const { return !items_[i].plain; }
  std::string_view Text(size_t i) const {
    const Item& it = items_[i];
    return it.plain ? s_.substr(it.from, it.to - it.from) : std::string_view(buf_).substr(it.from, it.to - it.from);
  }
  // The place of byte k of argument i.
  size_t Place(size_t i, size_t k) const {
    const Item& it = items_[i];
    return it.plain ? places_(it.from + k) : at_[it.from + k];
  }

  void AddPlain(size_t from, size_t to) { items_.push_back({true, from, to}); }
  void Begin() { items_.push_back({false, buf_.size(), buf_.size()}); }
  // Byte c of the current gathered argument, from place k of the split text.
  void Push(char c, size_t k) { PushPlaced(c, places_(k)); }
  void PushPlaced(char c, size_t place) {
    buf_.push_back(c);
    at_.push_back(place);
    items_.back().to = buf_.size();
  }
  size_t PlaceOf(size_t k) const { return places_(k); }

 private:
  struct Item {
    bool plain;
    size_t from, to;
  };
  std::string_view s_;
  Places places_;
  std::string buf_;
  std::vector<size_t> at_;
  std::vector<Item> items_;
};

// The next unescaped quote `q` at or after `from`; a failed search is remembered, so
// that many unmatched quotes cost one scan.
class QuoteFinder {
 public:
  explicit QuoteFinder(std::string_view s) : s_(s) {}
  size_t Find(char q, size_t from, bool backslashEscapes);

 private:
  std::string_view s_;
  size_t noDouble_ = npos;
  size_t noSingle_ = npos;
};

// Whether a text is a Windows command line: a drive path ("C:\"), a ".exe" program,
// cmd's "^" escaping of quotes, or a "\\server\share" word.
bool LooksWindows(std::string_view s);

// Splits `s` into `out` by the platform's rules (see the file comment).
void SplitWords(std::string_view s, SplitText& out);

}  // namespace redact::internal
