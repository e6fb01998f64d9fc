#include "logging/internal/name_fixup.h"

#include <algorithm>
#include <cstdio>

namespace logging::internal {

namespace {

uint32_t Le16(const std::string& b, size_t at) {
  return uint32_t(static_cast<unsigned char>(b[at])) | uint32_t(static_cast<unsigned char>(b[at + 1])) << 8;
}

// Fixed parts of the ZIP headers that carry a name: the signature, where the name's length
// is stored, and where the name starts.
struct ZipHeader {
  std::string_view signature;
  size_t nameLength;
  size_t name;
};
constexpr ZipHeader kLocalHeader{std::string_view("PK\x03\x04", 4), 26, 30};
constexpr ZipHeader kCentralHeader{std::string_view("PK\x01\x02", 4), 28, 46};

}  // namespace

bool TarStream::Write(const char* data, size_t len) {
  while (len > 0) {
    const size_t take = std::min(len, kRecord - record_.size());
    record_.append(data, take);
    data += take;
    len -= take;
    if (record_.size() == kRecord && !Record()) return false;
  }
  return true;
}

bool TarStream::Flush() {
  bool ok = pax_.empty() || Emit(pax_);
  pax_.clear();
  if (!record_.empty()) ok = Emit(record_) && ok;
  record_.clear();
  return ok;
}

bool TarStream::Emit(const std::string& bytes) { return out_(bytes); }

uint64_t TarStream::Octal(std::string_view field) {
  uint64_t v = 0;
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    for (size_t i = 1; i < field.size(); ++i) v = (v << 8) | static_cast<unsigned char>(field[i]);
    return v;
  }
  for (char c : field) {
    if (c >= '0' && c <= '7') v = v * 8 + uint64_t(c - '0');
    else if (c != ' ' || v != 0) break;
  }
  return v;
}

void TarStream::Backslashes(std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to && i < text.size(); ++i) {
    if (text[i] == '/') text[i] = '\\';
  }
}

void TarStream::PatchHeader() {
  Backslashes(record_, 0, 100);     // name
  Backslashes(record_, 345, 500);  // prefix
  std::fill(record_.begin() + 148, record_.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : record_) sum += c;
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum & 0777777u);
  std::copy(field, field + 6, record_.begin() + 148);
  record_[154] = '\0';
  record_[155] = ' ';
}

// Pax records "LEN key=value\n": the values of "path" take backslashes.
void TarStream::PatchPax() {
  size_t at = 0;
  while (at < pax_.size()) {
    size_t space = pax_.find(' ', at);
    if (space == std::string::npos) break;
    uint64_t len = 0;
    for (size_t i = at; i < space; ++i) {
      if (pax_[i] < '0' || pax_[i] > '9' || len > pax_.size()) return;
      len = len * 10 + uint64_t(pax_[i] - '0');
    }
    if (len == 0 || at + len > pax_.size()) return;
    if (pax_.compare(space + 1, 5, "path=") == 0) Backslashes(pax_, space + 6, at + len - 1);
    at += len;
  }
}

bool TarStream::Record() {
  bool ok = true;
  if (dataLeft_ > 0) {
    --dataLeft_;
    if (inPax_) {
      pax_ += record_;
      if (dataLeft_ == 0) {
        PatchPax();
        ok = Emit(pax_);
        pax_.clear();
        inPax_ = false;
      }
    } else {
      ok = Emit(record_);
    }
  } else if (record_.find_first_not_of('\0') == std::string::npos) {
    ok = Emit(record_);  // end-of-archive records
  } else {
    const uint64_t size = Octal(std::string_view(record_).substr(124, 12));
    const char type = record_[156];
    if (windowsNames_) PatchHeader();
    dataLeft_ = (size + kRecord - 1) / kRecord;
    inPax_ = windowsNames_ && (type == 'x') && size <= kMaxPax;
    ok = Emit(record_);
  }
  record_.clear();
  return ok;
}

void ZipStream::LocalHeaderAt(uint64_t offset) {
  if (windowsNames_) locals_.push_back(offset);
}

void ZipStream::CentralDirectoryAt(uint64_t offset) {
  if (!windowsNames_) return;
  inCentral_ = true;
  central_ = offset;
}

bool ZipStream::Write(const char* data, size_t len) {
  if (!windowsNames_) return len == 0 || out_(std::string_view(data, len));
  held_.append(data, len);
  return Drain();
}

bool ZipStream::Flush() {
  bool ok = held_.empty() || out_(held_);
  heldAt_ += held_.size();
  held_.clear();
  return ok;
}

bool ZipStream::Drain() {
  for (;;) {
    // The next header to look at: the first local header or the next central one.
    const bool central = inCentral_ && (locals_.empty() || central_ < locals_.front());
    if (!central && locals_.empty()) return Flush();
    const uint64_t mark = central ? central_ : locals_.front();
    if (mark < heldAt_) {  // already passed on: nothing to do there
      if (central) inCentral_ = false;
      else locals_.erase(locals_.begin());
      continue;
    }
    if (mark > heldAt_) {
      const size_t n = size_t(std::min<uint64_t>(mark - heldAt_, held_.size()));
      if (n > 0 && !out_(std::string_view(held_).substr(0, n))) return false;
      held_.erase(0, n);
      heldAt_ += n;
      if (heldAt_ < mark) return true;
    }
    const ZipHeader& h = central ? kCentralHeader : kLocalHeader;
    if (held_.size() < h.signature.size()) return true;
    if (held_.compare(0, h.signature.size(), h.signature) != 0) {
      // Past the last central directory header (or not a header at all): leave it be.
      if (central) inCentral_ = false;
      else locals_.erase(locals_.begin());
      continue;
    }
    if (held_.size() < h.name) return true;
    const size_t nameEnd = h.name + Le16(held_, h.nameLength);
    if (held_.size() < nameEnd) return true;
    for (size_t i = h.name; i < nameEnd; ++i) {
      if (held_[i] == '/') held_[i] = '\\';
    }
    if (central) {
      central_ = mark + nameEnd + Le16(held_, 30) + Le16(held_, 32);  // extra field and comment follow
    } else {
      locals_.erase(locals_.begin());
    }
    if (!out_(std::string_view(held_).substr(0, nameEnd))) return false;
    held_.erase(0, nameEnd);
    heldAt_ += nameEnd;
  }
}

}  // namespace logging::internal
