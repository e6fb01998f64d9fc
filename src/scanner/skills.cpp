#include "scanner/skills.h"

#include <re2/re2.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "backend/records.h"
#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/walk.h"
#include "scanner/paths.h"

namespace scanner {

namespace {

constexpr int kMaxNesting = 512;

// ---------------------------------------------------------------------------------
// Front matter decoding

enum class YamlKind { Null, Scalar, Collection };

// Collects the top-level keys of the first YAML document from the parser's events,
// without building a node tree (so aliases are never expanded).
class SkillInfoCollector : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    Remember(anchor, YamlKind::Null, "");
    Value(YamlKind::Null, "");
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) Value(YamlKind::Null, "");
    else Value(it->second.first, it->second.second);
  }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    Remember(anchor, YamlKind::Scalar, value);
    Value(YamlKind::Scalar, value);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Remember(anchor, YamlKind::Collection, "");
    Open(/*isMap=*/false);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    Remember(anchor, YamlKind::Collection, "");
    Open(/*isMap=*/true);
  }
  void OnMapEnd() override { Close(); }

  // Thrown from the event callbacks to stop the parse at the first decoding error.
  struct Failure {
    std::string msg;
  };

  const yamlSkillInfo& Info() const { return info_; }

 private:
  struct Frame {
    bool isMap;
    bool expectKey = true;   // maps only: the next node is a key
    std::string* field = nullptr;  // top-level map only: where the pending value goes
    bool fieldNamed = false;       // the pending key is one of the three
    std::string key;
  };

  void Remember(YAML::anchor_t anchor, YamlKind kind, const std::string& text) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = {kind, text};
  }

  // A complete node (scalar, null or alias) at the current position.
  void Value(YamlKind kind, const std::string& text) {
    if (stack_.empty()) {
      // The document itself.
      if (kind == YamlKind::Scalar) Fail("front matter is a text, not a mapping");
      else if (kind == YamlKind::Collection) Fail("front matter is not a mapping");
      return;
    }
    NodeDone(kind, text);
  }

  // Accounts for a finished node inside the innermost open collection.
  void NodeDone(YamlKind kind, const std::string& text) {
    Frame& top = stack_.back();
    if (!top.isMap) return;
    if (top.expectKey) {
      top.expectKey = false;
      top.fieldNamed = false;
      top.field = nullptr;
      if (stack_.size() == 1 && kind != YamlKind::Collection) {
        top.key = text;
        if (core::EqualFold(text, "name")) top.field = &info_.name;
        else if (core::EqualFold(text, "description")) top.field = &info_.description;
        else if (core::EqualFold(text, "repo")) top.field = &info_.repo;
        top.fieldNamed = top.field != nullptr;
      }
      return;
    }
    top.expectKey = true;
    if (!top.fieldNamed) return;
    if (kind == YamlKind::Collection) {
      Fail("value of '" + top.key + "' is not a text");
      return;
    }
    if (kind == YamlKind::Scalar) *top.field = text;  // null leaves the field as it is
  }

  void Open(bool isMap) {
    if (stack_.empty() && !isMap) Fail("front matter is a list, not a mapping");
    if (int(stack_.size()) >= kMaxNesting) Fail("front matter nests deeper than 512 levels");
    stack_.push_back(Frame{.isMap = isMap});
  }

  void Close() {
    if (stack_.empty()) return;
    stack_.pop_back();
    if (!stack_.empty()) NodeDone(YamlKind::Collection, "");
  }

  [[noreturn]] void Fail(std::string msg) { throw Failure{std::move(msg)}; }

  yamlSkillInfo info_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::pair<YamlKind, std::string>> anchors_;
};

// ---------------------------------------------------------------------------------
// Repository links

const RE2& repoLinkPattern() {
  static const RE2 re(R"re((?i)\b(?:https?://)?(?:www\.)?(?:github\.com|gitlab\.com|bitbucket\.org|codeberg\.org|git\.sr\.ht|sr\.ht)/[^\s<>"']+)re",
                      RE2::Latin1);
  return re;
}

constexpr std::array<std::string_view, 6> kRepoHosts = {"github.com", "gitlab.com", "bitbucket.org",
                                                        "codeberg.org", "git.sr.ht", "sr.ht"};
constexpr std::array<std::string_view, 2> kPlaceholderOwners = {"user", "owner"};
constexpr std::array<std::string_view, 12> kRepoPathSegments = {
    "-", "blob", "tree", "raw", "commits", "commit", "tags", "branches", "releases", "issues", "merge_requests", "wikis"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view s) {
  for (auto v : set) {
    if (v == s) return true;
  }
  return false;
}

std::string_view trimCutset(std::string_view s, std::string_view cutset, bool left) {
  if (left) {
    while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  }
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-decoding; nullopt on a malformed escape.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
    out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

struct ParsedURL {
  std::string host;
  std::string path;  // percent-decoded
};

// A URL reference parser for the parts the link search needs: scheme, authority
// and path. nullopt when the text is not a valid URL reference.
std::optional<ParsedURL> parseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  ParsedURL out;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!unescape(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  bool hasScheme = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      hasScheme = true;
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!core::HasPrefix(rest, "/")) {
    if (hasScheme) return out;  // opaque: no host, no path
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((hasScheme || !core::HasPrefix(rest, "///")) && core::HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return std::nullopt;  // invalid port
      }
    }
    auto host = unescape(authority);
    if (!host) return std::nullopt;
    out.host = std::move(*host);
  }
  auto path = unescape(rest);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  return out;
}

// The text before the first "@", split at "/", pieces trimmed of blanks, empty ones dropped.
std::vector<std::string> splitRepoPath(std::string_view s) {
  s = s.substr(0, s.find('@'));
  std::vector<std::string> out;
  for (auto& piece : core::Split(s, "/")) {
    std::string_view t = core::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string dropGitSuffix(std::string s) {
  if (core::HasSuffix(s, ".git")) s.resize(s.size() - 4);
  return s;
}

enum class LinkOutcome { Found, Stop, Next };

LinkOutcome linkFromMatch(std::string_view match, std::string& link) {
  std::string_view t = core::TrimSpace(match);
  t = trimCutset(t, "`<>\"'()[]{}", /*left=*/true);
  t = trimCutset(t, ".,;:!?", /*left=*/false);
  std::string candidate(t);
  if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;

  auto url = parseURL(candidate);
  if (!url || url->host.empty()) return LinkOutcome::Stop;
  std::string_view host = url->host;
  if (core::HasPrefix(host, "www.")) host.remove_prefix(4);
  std::string lowerHost = core::ToLower(host);
  if (!contains(kRepoHosts, lowerHost)) return LinkOutcome::Next;

  std::string_view path = trimCutset(url->path, "/", /*left=*/true);
  if (path.empty()) return LinkOutcome::Stop;
  auto segments = splitRepoPath(path);
  if (segments.size() < 2 || contains(kPlaceholderOwners, segments[0])) return LinkOutcome::Stop;

  if (lowerHost == "gitlab.com") {
    std::vector<std::string> project;
    for (auto& seg : segments) {
      if (contains(kRepoPathSegments, seg)) break;
      project.push_back(seg);
    }
    if (project.size() < 2) return LinkOutcome::Stop;
    link = "https://" + lowerHost + "/" + dropGitSuffix(core::Join(project, "/"));
    return LinkOutcome::Found;
  }
  link = "https://" + lowerHost + "/" + segments[0] + "/" + dropGitSuffix(segments[1]);
  return LinkOutcome::Found;
}

}  // namespace

std::string getSkillData(std::string_view text) {
  size_t pos = 0;
  bool open = false;
  size_t start = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      logging::Debug("no newline");
      return "";
    }
    std::string_view line = core::TrimSpace(text.substr(pos, nl - pos));
    if (line == "---") {
      if (open) return std::string(text.substr(start, pos - start));
      open = true;
      start = nl + 1;
    }
    pos = nl + 1;
  }
  return "";
}

core::Result<yamlSkillInfo> decodeSkillInfo(std::string_view frontMatter) {
  SkillInfoCollector collector;
  try {
    std::istringstream in{std::string(frontMatter)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(collector);
  } catch (const SkillInfoCollector::Failure& f) {
    return core::Error::New(f.msg);
  } catch (const YAML::Exception& e) {
    return core::Error::New(std::string("yaml: ") + e.what());
  } catch (const std::exception& e) {
    return core::Error::New(std::string("yaml: ") + e.what());
  }
  return collector.Info();
}

std::string findRepoLink(std::string_view text) {
  const RE2& re = repoLinkPattern();
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  re2::StringPiece match;
  while (pos <= text.size() && re.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
    std::string link;
    switch (linkFromMatch(std::string_view(match.data(), match.size()), link)) {
      case LinkOutcome::Found:
        return link;
      case LinkOutcome::Stop:
        return "";
      case LinkOutcome::Next:
        break;
    }
    pos = size_t(match.data() - text.data()) + std::max<size_t>(match.size(), 1);
  }
  return "";
}

}  // namespace scanner

// ---------------------------------------------------------------------------------
// The lookup

namespace scanner {

bool skipUnreadableKind(const std::string& path, const platform::FileInfo& info) {
  if (info.type != platform::FileType::Regular) {
    logging::Debug("Not a regular file. Skipping...", {{"path", path}});
    return true;
  }
  if (info.size > kMaxReadBytes) {
    logging::Debug("File too large. Skipping...", {{"path", path}, {"size", info.size}});
    return true;
  }
  return false;
}

bool passOverReadError(const core::Error& err) {
  return platform::IsNotExistOrPermission(err) || err.Is(platform::ErrNotRegular()) ||
         err.Is(platform::ErrTooLarge());
}

namespace {

bool IsSkillFile(std::string_view name) { return core::EqualFold(name, "SKILL.md"); }

// Collects the skill files below `root` (or `root` itself when it is a file), walking
// in lexical order without following links and pausing a tenth of the throttle at
// every entry. Missing and denied entries are passed over.
core::Error collectSkillFiles(Scanner& s, const std::string& root, internal::WalkMemory& walks,
                              std::vector<std::string>& out) {
  auto crawlError = [&](const std::string& path, const core::Error& err) {
    return core::Wrap("unable to crawl path '" + root + "'",
                      core::Wrap("unable to get stat info on path '" + path + "'", err));
  };
  auto atEntry = [&](const std::string&) {
    s.pause(s.scanThrottle / 10);
    return s.passCtx.Err();
  };
  if (core::Error err = s.passCtx.Err()) return crawlError(root, err);
  s.pause(s.scanThrottle / 10);
  std::vector<std::string> found;
  if (core::Error err = walks.Walk(*s.fs, root, IsSkillFile, atEntry, crawlError, found)) return err;
  for (std::string& file : found) {
    if (!s.ignoreList->Contains(file)) out.push_back(std::move(file));
  }
  return core::Error();
}

}  // namespace

core::Error findAppSkills(Scanner& s, const backend::OSProbe& probe, const std::string& appName,
                          const std::string& user, const std::string& systemRoot, const StringSet& workspaceFolders,
                          const std::string& profilePath, internal::WalkMemory* memory) {
  internal::WalkMemory once;
  internal::WalkMemory& walks = memory != nullptr ? *memory : once;
  StringSet homeRelative;
  StringSet roots;

  for (const std::string& configured : probe.Paths) {
    std::string p = configured;
    std::string prefix;
    bool wildcard = !p.empty() && p.back() == '*';
    if (wildcard) {
      size_t sep = p.find_last_of("/\\");
      std::string last = sep == std::string::npos ? p : p.substr(sep + 1);
      prefix = core::ToLower(std::string_view(last).substr(0, last.size() - 1));
      p = sep == std::string::npos ? "." : p.substr(0, sep);
    }
    std::string slashed = p;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (core::HasPrefix(slashed, "~/")) homeRelative.insert(slashed.substr(2));

    auto normalized = normalizePath(systemRoot, profilePath, p);
    if (!normalized.ok()) {
      return core::Wrap("unable to normalize skills path '' for app '" + appName + "'", normalized.error());
    }
    std::string root = *normalized;
    if (wildcard) {
      const auto& entries = walks.List(*s.fs, root);
      if (!entries.ok()) {
        if (!entries.error().Is(platform::ErrPermission())) {
          logging::Debug("Unable to read directory for wildcard matching",
                         {{"path", root}, {"match", prefix}, {entries.error()}});
        }
        continue;
      }
      std::string found;
      for (const auto& e : *entries) {
        if (core::HasPrefix(core::ToLower(e.name), prefix)) {
          found = e.name;
          break;
        }
      }
      if (found.empty()) continue;
      root = JoinPath(root, found);
    }
    if (!s.ignoreList->Contains(root)) roots.insert(root);
  }

  for (const auto& rel : homeRelative) {
    for (const auto& folder : workspaceFolders) roots.insert(JoinPath(folder, rel));
  }

  for (const auto& root : roots) {
    std::vector<std::string> files;
    if (core::Error err = collectSkillFiles(s, root, walks, files)) return err;

    for (const auto& file : files) {
      s.pause(s.scanThrottle);
      auto info = s.fs->Stat(file);
      if (!info.ok()) {
        if (platform::IsNotExistOrPermission(info.error())) continue;
        return core::Wrap("unable to get stat info for '" + file + "'", info.error());
      }
      if (skipUnreadableKind(file, *info)) continue;
      auto content = s.fs->ReadFile(file, kMaxReadBytes);
      if (!content.ok()) {
        if (passOverReadError(content.error())) continue;
        return core::Wrap("unable to read skill file '" + file + "'", content.error());
      }
      if (content->empty()) {
        logging::Debug("Skill file is empty. Ignoring", {{"path", file}});
        s.ignoreList->Set(file, kIgnoreEmptyFor);
        continue;
      }
      logging::Debug("Attempting to extract skill contents", {{"appName", appName}, {"user", user}, {"path", file}});
      std::string frontMatter = getSkillData(*content);
      if (frontMatter.empty()) continue;
      auto skill = decodeSkillInfo(frontMatter);
      if (!skill.ok()) return core::Wrap("unable to decode skill file '" + file + "'", skill.error());
      if (skill->name.empty()) continue;
      std::string link = findRepoLink(*content);

      auto& skills = s.userToAppToSkills[user][appName];
      if (skills.count(skill->name) == 0) {
        logging::Debug("Adding skill", {{"user", user}, {"app", appName}, {"name", skill->name}, {"repo", link}});
        auto record = std::make_shared<backend::AgentDiscoveredSkill>();
        record->Name = skill->name;
        record->Path = file;
        record->Repo = link;
        skills.emplace(skill->name, std::move(record));
      }
    }
  }
  return core::Error();
}

}  // namespace scanner
