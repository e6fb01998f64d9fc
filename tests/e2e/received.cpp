#include "received.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

std::vector<Received> ReadReceived(const std::string& stateDir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(stateDir + "/requests", ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());  // names start with a zero-padded sequence number
  std::vector<Received> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json rec = nlohmann::json::parse(text.str(), nullptr, false);
    if (!rec.is_object()) continue;
    Received r;
    r.file = std::filesystem::path(f).filename().string();
    r.endpoint = rec.value("endpoint", "");
    r.method = rec.value("method", "");
    r.answer = rec.value("answer", "");
    r.headers = rec.value("headers", nlohmann::json::object());
    r.body = rec.value("body", "");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Received> OfEndpoint(const std::vector<Received>& all, std::string_view endpoint) {
  std::vector<Received> out;
  for (const auto& r : all) {
    if (r.endpoint == endpoint) out.push_back(r);
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return std::string();
    bits = (bits << 6) | unsigned(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(char((bits >> count) & 0xFF));
    }
  }
  return out;
}

Members ArchiveMembers(const std::string& bytes) {
  Members m;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    return m;
  }
  struct archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    m.names.emplace_back(archive_entry_pathname(entry));
    if (archive_read_data_skip(a) != ARCHIVE_OK) break;
  }
  m.ok = rc == ARCHIVE_EOF;
  archive_read_free(a);
  return m;
}

}  // namespace e2e
