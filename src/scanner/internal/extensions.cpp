#include "scanner/internal/extensions.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "backend/records.h"
#include "redact/redact.h"
#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/config_readers.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/places.h"
#include "scanner/internal/small_file.h"

namespace scanner {

namespace {

constexpr size_t kMaxNesting = 512;

enum class Kind { Null, Boolean, Number, String, Object, Array };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
  }
  return "value";
}

// The role of a value in the document being read. Each reader maps (role, key) and
// (role, element) to the role of the child, and acts on the values it cares about.
using Role = int;
constexpr Role kIgnore = 0;

// A streaming JSON reader that keeps no document tree: a stack of open containers
// with their roles, and callbacks into the schema of the file being read.
class SchemaReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  struct Schema {
    Role root;
    // The role of the value under `key` in an object of role `obj`.
    std::function<Role(Role obj, const std::string& key)> member;
    // The role of each element of an array of role `arr`.
    std::function<Role(Role arr)> element;
    // A value of `kind` arrives in a slot of `role`; `text` is set for strings.
    // Returns an error text when the kind is wrong there, else empty.
    std::function<std::string(Role role, Kind kind, const std::string* text)> value;
    // A container of `role` ends.
    std::function<void(Role role)> end;
  };

  explicit SchemaReader(Schema schema) : schema_(std::move(schema)) {}

  // Runs the whole input through the reader; the decoding error, if any. The text is
  // checked first (CleanJSON): a string past the readers' limit fails it, and a number
  // too large for a double, written as null in a copy, costs only its value.
  core::Error Read(std::string_view json) {
    auto mend = internal::CleanJSON(json, nullptr, int(kMaxNesting));
    if (!mend.ok()) return core::Error::New("unable to decode application/json: " + mend.error().Text());
    std::string mended;
    if (*mend) {
      mended.assign(json);
      (void)internal::CleanJSON(mended, mended.data(), int(kMaxNesting));
      json = mended;
    }
    bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), this);
    if (!ok && err_.empty()) err_ = "malformed JSON";
    if (ok) return core::Error();
    return core::Error::New("unable to decode application/json: " + err_);
  }

  bool null() override { return Scalar(Kind::Null, nullptr); }
  bool boolean(bool) override { return Scalar(Kind::Boolean, nullptr); }
  bool number_integer(number_integer_t) override { return Scalar(Kind::Number, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(Kind::Number, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Kind::Number, nullptr); }
  bool string(string_t& val) override { return Scalar(Kind::String, &val); }
  bool binary(binary_t&) override { return Fail("unexpected binary value"); }

  bool start_object(std::size_t) override { return Open(Kind::Object); }
  bool key(string_t& val) override {
    Frame& top = stack_.back();
    if (top.role != kIgnore && !Count()) return false;
    top.pending = top.role == kIgnore ? kIgnore : schema_.member(top.role, val);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Kind::Array); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    return Fail(core::RedactParserMessage(ex.what()));
  }

 private:
  struct Frame {
    Kind kind;
    Role role;
    Role pending = kIgnore;  // objects: role of the value after the last key
  };

  Role SlotRole() const {
    if (stack_.empty()) return schema_.root;
    const Frame& top = stack_.back();
    if (top.role == kIgnore) return kIgnore;
    return top.kind == Kind::Object ? top.pending : schema_.element(top.role);
  }

  // Counts one more key or value the schema takes: the reader keeps at most
  // kMaxDocumentNodes of them.
  bool Count() {
    if (++taken_ > internal::kMaxDocumentNodes) return Fail(internal::OverBudgetText("values", internal::kMaxDocumentNodes));
    return true;
  }

  bool Scalar(Kind kind, const std::string* text) {
    Role role = SlotRole();
    if (role == kIgnore) return true;
    if (!Count()) return false;
    std::string err = schema_.value(role, kind, text);
    return err.empty() ? true : Fail(err);
  }

  bool Open(Kind kind) {
    if (stack_.size() >= kMaxNesting) return Fail("nesting deeper than 512 levels");
    Role role = SlotRole();
    if (role != kIgnore) {
      if (!Count()) return false;
      std::string err = schema_.value(role, kind, nullptr);
      if (!err.empty()) return Fail(err);
    }
    stack_.push_back(Frame{kind, role});
    return true;
  }

  bool Close() {
    Role role = stack_.back().role;
    stack_.pop_back();
    if (role != kIgnore) schema_.end(role);
    return true;
  }

  bool Fail(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
    return false;
  }

  Schema schema_;
  std::vector<Frame> stack_;
  std::string err_;
  size_t taken_ = 0;
};

std::string WrongKind(Kind got, const char* want, const char* where) {
  return std::string("cannot read ") + KindName(got) + " as " + want + " (" + where + ")";
}

}  // namespace

core::Result<std::vector<std::string>> ParseIdeExtensions(std::string_view json) {
  enum : Role { List = 1, Entry, Identifier, Id };
  std::vector<std::string> ids;
  std::string current;

  SchemaReader::Schema schema;
  schema.root = List;
  schema.member = [](Role obj, const std::string& key) -> Role {
    if (obj == Entry && key == "identifier") return Identifier;
    if (obj == Identifier && key == "id") return Id;
    return kIgnore;
  };
  schema.element = [](Role arr) -> Role { return arr == List ? Entry : kIgnore; };
  schema.value = [&](Role role, Kind kind, const std::string* text) -> std::string {
    if (kind == Kind::Null) return "";  // null leaves everything as it is
    switch (role) {
      case List:
        return kind == Kind::Array ? "" : WrongKind(kind, "an array", "extension list");
      case Entry:
        if (kind != Kind::Object) return WrongKind(kind, "an object", "extension entry");
        current.clear();
        return "";
      case Identifier:
        return kind == Kind::Object ? "" : WrongKind(kind, "an object", "identifier");
      case Id:
        if (kind != Kind::String) return WrongKind(kind, "a string", "identifier.id");
        current = *text;
        return "";
    }
    return "";
  };
  schema.end = [&](Role role) {
    if (role == Entry && !current.empty()) ids.push_back(current);
  };

  SchemaReader reader(std::move(schema));
  if (core::Error err = reader.Read(json)) return err;
  return ids;
}

core::Result<std::vector<std::string>> ParseBrowserExtensions(std::string_view json) {
  enum : Role { Root = 1, Extensions, Signature, MicrosoftSignature, SignatureIds, MicrosoftSignatureIds, Addons,
                Addon, AddonId, Ids, MicrosoftIds, Settings };
  std::vector<std::string> signatureIds, microsoftIds, settingsIds, addonIds;

  SchemaReader::Schema schema;
  schema.root = Root;
  schema.member = [&](Role obj, const std::string& key) -> Role {
    switch (obj) {
      case Root:
        if (key == "extensions") return Extensions;
        if (key == "addons") return Addons;
        return kIgnore;
      case Extensions:
        if (key == "install_signature") return Signature;
        if (key == "microsoft_install_signature") return MicrosoftSignature;
        if (key == "settings") return Settings;
        return kIgnore;
      case Settings:
        // Every member of extensions.settings is an installed extension, named by its id.
        settingsIds.push_back(key);
        return kIgnore;
      case Signature:
        return key == "ids" ? SignatureIds : kIgnore;
      case MicrosoftSignature:
        return key == "ids" ? MicrosoftSignatureIds : kIgnore;
      case Addon:
        return key == "id" ? AddonId : kIgnore;
    }
    return kIgnore;
  };
  schema.element = [](Role arr) -> Role {
    switch (arr) {
      case SignatureIds: return Ids;
      case MicrosoftSignatureIds: return MicrosoftIds;
      case Addons: return Addon;
    }
    return kIgnore;
  };
  schema.value = [&](Role role, Kind kind, const std::string* text) -> std::string {
    switch (role) {
      case Root:
        return kind == Kind::Object || kind == Kind::Null ? "" : WrongKind(kind, "an object", "document");
      case Extensions:
      case Signature:
      case MicrosoftSignature:
        return kind == Kind::Object || kind == Kind::Null ? "" : WrongKind(kind, "an object", "extensions");
      case Settings:
        // A later key of the same name replaces what an earlier one gave.
        if (kind != Kind::Object && kind != Kind::Null) return WrongKind(kind, "an object", "extensions.settings");
        settingsIds.clear();
        return "";
      case SignatureIds:
      case MicrosoftSignatureIds: {
        // A list replaces what an earlier key of the same name gave; null clears it.
        if (kind != Kind::Array && kind != Kind::Null) return WrongKind(kind, "an array", "ids");
        (role == SignatureIds ? signatureIds : microsoftIds).clear();
        return "";
      }
      case Ids:
      case MicrosoftIds:
        if (kind != Kind::String && kind != Kind::Null) return WrongKind(kind, "a string", "ids");
        (role == Ids ? signatureIds : microsoftIds).push_back(text ? *text : std::string());
        return "";
      case Addons:
        if (kind != Kind::Array && kind != Kind::Null) return WrongKind(kind, "an array", "addons");
        addonIds.clear();
        return "";
      case Addon:
        if (kind != Kind::Object && kind != Kind::Null) return WrongKind(kind, "an object", "addons entry");
        addonIds.emplace_back();
        return "";
      case AddonId:
        if (kind == Kind::Null) return "";
        if (kind != Kind::String) return WrongKind(kind, "a string", "addons.id");
        addonIds.back() = *text;
        return "";
    }
    return "";
  };
  schema.end = [](Role) {};

  SchemaReader reader(std::move(schema));
  if (core::Error err = reader.Read(json)) return err;
  std::vector<std::string> ids = std::move(signatureIds);
  ids.insert(ids.end(), microsoftIds.begin(), microsoftIds.end());
  ids.insert(ids.end(), settingsIds.begin(), settingsIds.end());
  ids.insert(ids.end(), addonIds.begin(), addonIds.end());
  return ids;
}

namespace {

std::unordered_set<std::string> WantedExtensions(const backend::OSProbe& probe) {
  std::unordered_set<std::string> wanted;
  for (const auto& alias : probe.Aliases) wanted.insert(core::ToLower(alias));
  return wanted;
}

void AddPlugin(ScanState& s, const std::string& user, const std::string& appName, const std::string& id,
               std::string_view logMessage) {
  auto& plugins = s.userToAppToPlugins[TableKey(user)][appName];
  // Identifiers match without regard to case, so one spelled in another case is the
  // extension already recorded: the first spelling stays.
  for (const std::string& known : plugins) {
    if (core::EqualFold(known, id)) return;
  }
  if (plugins.insert(id).second) {
    logging::Debug(logMessage, {{"user", TableKey(user)}, {"app", appName}, {"id", id}});
  }
}

// Whether an identifier read from a file is among the wanted ones (held in lower
// case): the letter case of identifiers is not significant.
bool IsWanted(const std::unordered_set<std::string>& wanted, const std::string& id) {
  return wanted.count(core::ToLower(id)) != 0;
}

// Reads a found extensions file; nullopt when it is passed over: missing, denied, not
// a small regular file, or (with a warning record naming it) failing to be examined or
// read. One such file never costs the rest of the lookup.
std::optional<std::string> ReadExtensionsFile(ScanState& s, const std::string& path, std::string_view statFormat) {
  SmallFile file = ReadSmallFile(*s.fs, path);
  if (file.Failed()) {
    core::Error err = file.step == SmallFile::Step::kStatFailed
                          ? core::Wrap(std::string(statFormat) + " '" + path + "'", file.err)
                          : core::Wrap("unable to read extensions file '" + path + "'", file.err);
    logging::Warn("Unable to read extensions file. Skipping...", {{"path", path}, {"err", err}});
    return std::nullopt;
  }
  if (!file.Read()) return std::nullopt;
  return std::move(file.content);
}

void WarnUndecodable(const std::string& path, const core::Error& cause) {
  logging::Warn("Unable to decode extensions file. Skipping...",
                {{"path", path}, {"err", core::Wrap("unable to decode extensions file '" + path + "'", cause)}});
}

// A configured plugin path of `appName` as it stands for this profile; fails with
// "unable to normalize plugin path ..." around NormalizePath's error.
core::Result<std::string> NormalizePluginPath(const std::string& systemRoot, const std::string& profilePath,
                                              const std::string& configured, const std::string& appName) {
  auto normalized = NormalizePath(systemRoot, profilePath, configured);
  if (!normalized.ok()) {
    return core::Wrap("unable to normalize plugin path '" + configured + "' for app '" + appName + "'",
                      normalized.error());
  }
  return normalized;
}

}  // namespace

IDEExtensionsFound FindVSCodeBasedPlugins(ProfileScan& p, const backend::OSProbe& probe, const std::string& appName) {
  ScanState& s = p.s;
  const auto wanted = WantedExtensions(probe);
  IDEExtensionsFound found;
  // The extension lists to read, each with the application it belongs to.
  std::vector<Place> lists;
  for (const std::string& configured : probe.Paths) {
    auto normalized = NormalizePluginPath(p.systemRoot, p.profilePath, configured, appName);
    if (!normalized.ok()) {
      found.failures.push_back(p.Failure(normalized.error()));
      continue;
    }
    const std::string& path = *normalized;
    if (path.find('*') == std::string::npos) {
      lists.push_back(Place{path, appName});
      continue;
    }
    auto star = StarPathOf(configured);
    if (!star) {
      logging::Debug("Unsupported file path format for plugins. Skipping...", {{"path", path}});
      continue;
    }
    for (Place& place : ExpandStarPath(*s.fs, p.mcpWalks, p.apps, p.systemRoot, p.profilePath, *star)) {
      if (!star->rest.empty()) {
        lists.push_back(std::move(place));
        continue;
      }
      const FolderLayout* layout = LayoutOf(*s.fs, p.mcpWalks, place.path);
      if (layout == nullptr) continue;
      for (const auto& [folder, id] : LayoutProfiles(*s.fs, p.mcpWalks, *layout, place.path)) {
        lists.push_back(Place{JoinPath(folder, std::string(layout->extensionList)), place.app});
      }
    }
  }
  for (const Place& list : lists) {
    p.Pause();
    auto content = ReadExtensionsFile(s, list.path, "unable to get stat info on file");
    if (!content) continue;
    auto ids = ParseIdeExtensions(*content);
    if (!ids.ok()) {
      WarnUndecodable(list.path, ids.error());
      continue;
    }
    std::vector<std::string>& own = found.idsByApp[list.app];
    for (auto& id : *ids) {
      if (IsWanted(wanted, id)) AddPlugin(s, p.user, list.app, id, "Adding plugin");
      own.push_back(id);
      found.ids.push_back(std::move(id));
    }
  }
  return found;
}

LookupFailures FindBrowserPlugins(ProfileScan& p, const backend::OSProbe& probe, const std::string& appName) {
  ScanState& s = p.s;
  const auto wanted = WantedExtensions(probe);
  LookupFailures failures;
  for (const std::string& configured : probe.Paths) {
    p.Pause();
    auto normalized = NormalizePluginPath(p.systemRoot, p.profilePath, configured, appName);
    if (!normalized.ok()) {
      failures.push_back(p.Failure(normalized.error()));
      continue;
    }
    const std::string& pattern = *normalized;
    size_t star = pattern.find('*');
    if (star == std::string::npos) {
      logging::Debug("Unsupported browser plugin path. Skipping...", {{"path", pattern}});
      continue;
    }
    const std::string fileName = BaseName(pattern);
    const std::string profileRoot = CleanPath(pattern.substr(0, star));

    auto rootInfo = s.fs->Stat(profileRoot);
    if (!rootInfo.ok()) {
      if (!platform::IsNotExistOrPermission(rootInfo.error())) {
        failures.push_back(p.Failure(core::Wrap("unable to get stat info for '" + profileRoot + "'", rootInfo.error())));
      }
      continue;
    }
    auto entries = s.fs->ReadDir(profileRoot);
    if (!entries.ok()) {
      if (!platform::IsNotExistOrPermission(entries.error())) {
        failures.push_back(p.Failure(core::Wrap("unable to read directory '" + profileRoot + "'", entries.error())));
      }
      continue;
    }
    // A Chromium-family profile keeps part of its extension records in "Secure
    // Preferences" beside "Preferences": both are read.
    const bool preferences = core::EqualFold(fileName, "Preferences");
    std::vector<std::string> candidates;
    for (const auto& e : *entries) {
      if (e.type != platform::FileType::kDirectory) continue;
      if (appName == "firefox" || core::EqualFold(e.name, "Default") ||
          core::HasPrefix(core::ToLower(e.name), "profile ")) {
        const std::string folder = JoinPath(profileRoot, e.name);
        candidates.push_back(JoinPath(folder, fileName));
        if (preferences) candidates.push_back(JoinPath(folder, "Secure Preferences"));
      }
    }
    for (const auto& candidate : candidates) {
      auto content = ReadExtensionsFile(s, candidate, "unable to get stat info for");
      if (!content) continue;
      auto ids = ParseBrowserExtensions(*content);
      if (!ids.ok()) {
        WarnUndecodable(candidate, ids.error());
        continue;
      }
      for (const auto& id : *ids) {
        if (IsWanted(wanted, id)) AddPlugin(s, p.user, appName, id, "Adding web extension");
      }
    }
  }
  return failures;
}

}  // namespace scanner
