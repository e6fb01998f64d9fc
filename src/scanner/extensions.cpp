#include "scanner/extensions.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <utility>

namespace scanner {

namespace {

constexpr size_t kMaxNesting = 512;

enum class Kind { Null, Boolean, Number, String, Object, Array };

const char* kindName(Kind k) {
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

  // Runs the whole input through the reader; the decoding error, if any.
  core::Error Read(std::string_view json) {
    bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), this);
    if (!ok && err_.empty()) err_ = "malformed JSON";
    if (ok) return core::Error();
    return core::Errorf("unable to decode application/json: " + err_);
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
    top.pending = top.role == kIgnore ? kIgnore : schema_.member(top.role, val);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Kind::Array); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    return Fail(ex.what());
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

  bool Scalar(Kind kind, const std::string* text) {
    Role role = SlotRole();
    if (role == kIgnore) return true;
    std::string err = schema_.value(role, kind, text);
    return err.empty() ? true : Fail(err);
  }

  bool Open(Kind kind) {
    if (stack_.size() >= kMaxNesting) return Fail("nesting deeper than 512 levels");
    Role role = SlotRole();
    if (role != kIgnore) {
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
};

std::string wrongKind(Kind got, const char* want, const char* where) {
  return std::string("cannot read ") + kindName(got) + " as " + want + " (" + where + ")";
}

}  // namespace

core::Result<std::vector<std::string>> parseIdeExtensions(std::string_view json) {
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
        return kind == Kind::Array ? "" : wrongKind(kind, "an array", "extension list");
      case Entry:
        if (kind != Kind::Object) return wrongKind(kind, "an object", "extension entry");
        current.clear();
        return "";
      case Identifier:
        return kind == Kind::Object ? "" : wrongKind(kind, "an object", "identifier");
      case Id:
        if (kind != Kind::String) return wrongKind(kind, "a string", "identifier.id");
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

core::Result<std::vector<std::string>> parseBrowserExtensions(std::string_view json) {
  enum : Role { Root = 1, Extensions, Signature, MicrosoftSignature, SignatureIds, MicrosoftSignatureIds, Addons,
                Addon, AddonId, Ids, MicrosoftIds };
  std::vector<std::string> signatureIds, microsoftIds, addonIds;

  SchemaReader::Schema schema;
  schema.root = Root;
  schema.member = [](Role obj, const std::string& key) -> Role {
    switch (obj) {
      case Root:
        if (key == "extensions") return Extensions;
        if (key == "addons") return Addons;
        return kIgnore;
      case Extensions:
        if (key == "install_signature") return Signature;
        if (key == "microsoft_install_signature") return MicrosoftSignature;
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
        return kind == Kind::Object || kind == Kind::Null ? "" : wrongKind(kind, "an object", "document");
      case Extensions:
      case Signature:
      case MicrosoftSignature:
        return kind == Kind::Object || kind == Kind::Null ? "" : wrongKind(kind, "an object", "extensions");
      case SignatureIds:
      case MicrosoftSignatureIds: {
        // A list replaces what an earlier key of the same name gave; null clears it.
        if (kind != Kind::Array && kind != Kind::Null) return wrongKind(kind, "an array", "ids");
        (role == SignatureIds ? signatureIds : microsoftIds).clear();
        return "";
      }
      case Ids:
      case MicrosoftIds:
        if (kind != Kind::String && kind != Kind::Null) return wrongKind(kind, "a string", "ids");
        (role == Ids ? signatureIds : microsoftIds).push_back(text ? *text : std::string());
        return "";
      case Addons:
        if (kind != Kind::Array && kind != Kind::Null) return wrongKind(kind, "an array", "addons");
        addonIds.clear();
        return "";
      case Addon:
        if (kind != Kind::Object && kind != Kind::Null) return wrongKind(kind, "an object", "addons entry");
        addonIds.emplace_back();
        return "";
      case AddonId:
        if (kind == Kind::Null) return "";
        if (kind != Kind::String) return wrongKind(kind, "a string", "addons.id");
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
  ids.insert(ids.end(), addonIds.begin(), addonIds.end());
  return ids;
}

}  // namespace scanner
