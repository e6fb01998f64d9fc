/*
 * Builds a made-up multi-user machine on disk: home folders holding MCP configuration files,
 * skills, editor extensions, browser profiles and projects. GenerateMachine writes the system
 * files, then hands one Rng and one Tree down through WriteProfile to the smaller writers. The Rng
 * supplies names, sizes and choices, so adding, dropping or moving a draw changes what is
 * generated after it. The Tree's running count tells the writers when a budget is used up; budgets
 * are tested between whole units, so the requested number of entries is a target that can be
 * passed. The stamp goes in last, and MachineMatches compares it to recognise a finished tree.
 */
#include "bench/synthetic_machine.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

namespace fs = std::filesystem;

// splitmix64: small, fast and the same on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The step is odd and the addition wraps at 64 bits, so the state visits every value before it
    // repeats, and a seed of 0 works like any other. The lines below only mix a copy; the state
    // itself moves by this addition alone.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi].
  uint64_t Range(uint64_t lo, uint64_t hi) { return lo + Next() % (hi - lo + 1); }
  // Next() % 100 gives 0 to 99, so 0 percent is never true and 100 always is. One draw is used
  // whatever the answer.
  bool Chance(int percent) { return Next() % 100 < uint64_t(percent); }
  template <typename T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Next() % N];
  }
  // Takes one draw per digit, so changing a length at one call shifts all later draws.
  std::string Hex(int digits) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out += kHex[Next() % 16];
    return out;
  }

 private:
  uint64_t state_;
};

// Pick indexes by the declared size. If a word is removed and the 32 stays, the last element is a
// null pointer, which Word would then turn into a string. Changing the list also changes which
// word a given draw selects.
const std::array<const char*, 32> kWords = {
    "alpha", "beacon", "cinder", "delta",  "ember",  "falcon", "garnet", "harbor", "indigo", "jasper", "kestrel",
    "lumen", "marble", "nectar", "onyx",   "pepper", "quartz", "raven",  "sable",  "tundra", "umber",  "vertex",
    "willow", "xenon", "yarrow", "zephyr", "copper", "meadow", "orbit",  "prism",  "ripple", "summit"};
const std::array<const char*, 10> kPublishers = {"acme",  "nimbus", "orbitsoft", "lumenlabs", "cobalt",
                                                 "quartz", "tidal", "fable",     "sparrow",   "harbor"};
const std::array<const char*, 12> kUsers = {"alice", "bruno", "chen",  "dara",  "emeka", "farah",
                                            "gus",   "hana",  "ivo",   "jules", "kofi",  "lena"};
const std::array<const char*, 4> kCodeHosts = {"github.com", "gitlab.com", "bitbucket.org", "codeberg.org"};

// Creates files and folders and counts them. Folders are made one level at a time,
// parents first, so that every entry is counted once.
class Tree {
 public:
  // The parent must exist: create_directory makes one level and throws otherwise. It returns false
  // when the folder is already there, so a repeated name is not counted again.
  void Dir(const fs::path& p) {
    if (fs::create_directory(p)) ++folders;
  }
  void File(const fs::path& p, std::string_view content) {
    // Binary mode keeps "\n" as a single byte on every platform, so the content lands exactly as
    // it was built.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    // Closing flushes the buffer, so a full disk may only show up here. The stream is therefore
    // tested after the close, and a file that failed is not counted.
    out.close();
    if (!out) throw std::runtime_error("unable to write '" + p.string() + "'");
    ++files;
  }
  // Writers save this value on entry and subtract it later to learn how many entries they have
  // made themselves.
  uint64_t Count() const { return files + folders; }

  uint64_t files = 0;
  uint64_t folders = 0;
};

std::string Word(Rng& r) { return r.Pick(kWords); }

// The pieces joined in order. The random draws of a generator are made in a braced
// list or in separate statements: the order in which function arguments and the
// operands of + are evaluated is not fixed, and the tree must not depend on it.
std::string Cat(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

std::string Version(Rng& r) {
  // Three draws, giving versions from 0.0.0 to 4.30.12.
  return Cat({std::to_string(r.Range(0, 4)), ".", std::to_string(r.Range(0, 30)), ".", std::to_string(r.Range(0, 12))});
}

std::string JsSource(Rng& r) {
  std::ostringstream out;
  out << "'use strict';\n";
  const uint64_t n = r.Range(3, 25);
  for (uint64_t i = 0; i < n; ++i) {
    // Draws inside a << chain run left to right since C++17, unlike the operands of +. The index i
    // ends the function name, so two functions in a file never share one even when the words
    // repeat.
    out << "export function " << Word(r) << "_" << Word(r) << i << "(a, b) {\n  return a * " << r.Range(1, 99)
        << " + b;\n}\n";
  }
  return out.str();
}

std::string Markdown(Rng& r, const std::string& title) {
  std::ostringstream out;
  out << "# " << title << "\n\n";
  const uint64_t n = r.Range(2, 12);
  for (uint64_t i = 0; i < n; ++i) out << "The " << Word(r) << " handles the " << Word(r) << " of the " << Word(r) << ".\n";
  return out.str();
}

std::string PackageJSON(Rng& r, const std::string& name, const std::string& version, const std::string& publisher) {
  std::ostringstream out;
  out << "{\n  \"name\": \"" << name << "\",\n  \"version\": \"" << version << "\",\n";
  // An empty publisher means a plain npm package or a project; extensions pass one and get the
  // publisher and engines fields as well.
  if (!publisher.empty()) out << "  \"publisher\": \"" << publisher << "\",\n  \"engines\": {\"vscode\": \"^1.80.0\"},\n";
  out << "  \"main\": \"./out/extension.js\",\n  \"dependencies\": {";
  const uint64_t n = r.Range(0, 6);
  for (uint64_t i = 0; i < n; ++i) out << (i ? ", " : "") << "\"" << Word(r) << "-" << Word(r) << "\": \"^" << Version(r) << "\"";
  out << "}\n}\n";
  return out.str();
}

// Server records in JSON: a local command with secrets to redact, a remote one, a container.
std::string JSONServers(Rng& r, const std::string& tag, uint64_t lo, uint64_t hi) {
  const uint64_t count = r.Range(lo, hi);
  std::ostringstream out;
  for (uint64_t i = 0; i < count; ++i) {
    // The index keeps the keys of one object distinct when the same word is drawn twice.
    const std::string name = tag + "-" + Word(r) + "-" + std::to_string(i);
    out << "    \"" << name << "\": ";
    // Each record kind ends in a comma, the last record included. The result is therefore only a
    // fragment: the caller must put it where trailing commas are accepted or add one more record
    // after it.
    switch (r.Next() % 3) {
      case 0:
        out << "{\"command\": \"npx\", \"args\": [\"-y\", \"@" << Word(r) << "/mcp-" << Word(r)
            << "\", \"--api-key\", \"k-" << r.Hex(12) << "\"], \"env\": {\"" << "TOKEN_" << i << "\": \"" << r.Hex(16)
            << "\"}},\n";
        break;
      case 1:
        out << "{\"type\": \"http\", \"url\": \"https://mcp." << Word(r) << ".example.net/v" << i << "\"},\n";
        break;
      default:
        out << "{\"command\": \"docker\", \"args\": [\"run\", \"-i\", \"--rm\", \"" << Word(r) << "/server:"
            << Version(r) << "\"]},\n";
        break;
    }
  }
  return out.str();
}

// JSON with comments and trailing commas, servers under `key`.
std::string JSONCFile(Rng& r, const std::string& key, const std::string& tag, uint64_t lo, uint64_t hi) {
  // JSONServers is the only operand here that draws, so the evaluation order of + does not matter.
  return "{\n  // servers for " + tag + "\n  \"" + key + "\": {\n" + JSONServers(r, tag, lo, hi) +
         "  }, /* the end */\n}\n";
}

std::string YAMLFile(Rng& r, const std::string& tag, uint64_t lo, uint64_t hi) {
  const uint64_t count = r.Range(lo, hi);
  std::ostringstream out;
  out << "# assistant servers\nmcpServers:\n";
  for (uint64_t i = 0; i < count; ++i) {
    // Servers form a list with the name as a field, whereas the JSON files use the name as the
    // key.
    out << "  - name: " << tag << "-" << Word(r) << "-" << i << "\n";
    if (r.Chance(50)) {
      // The quotes make the port a YAML string like the other arguments, not a number.
      out << "    command: uvx\n    args: [" << Word(r) << "-server, --port, \"" << r.Range(3000, 9000) << "\"]\n";
    } else {
      out << "    url: https://" << Word(r) << ".example.org/mcp\n";
    }
  }
  return out.str();
}

std::string TOMLFile(Rng& r, const std::string& tag, uint64_t lo, uint64_t hi) {
  // Drawn in its own statement because the expression below draws a word too; this fixes which of
  // the two comes first.
  std::string servers = JSONServers(r, tag, lo, hi);
  // The servers are JSON text inside a TOML multi-line literal string, so a reader has to parse
  // TOML first and then the string's content, trailing commas included.
  return "# settings\nmodel = \"" + Word(r) + "\"\n\nmcpServers = '''\n{ \"mcpServers\": {\n" + servers + "} }\n'''\n";
}

std::string SkillFile(Rng& r, const std::string& name) {
  std::ostringstream out;
  out << "---\nname: " << name << "\ndescription: Helps with " << Word(r) << " and " << Word(r) << "\n";
  // Half of the skills name a repository in the front matter. The Source line in the body is
  // written for all of them and has its own host and words, so the two normally differ.
  if (r.Chance(50)) out << "repo: https://" << r.Pick(kCodeHosts) << "/" << Word(r) << "/" << name << "\n";
  out << "---\n\n# " << name << "\n\nSource: https://" << r.Pick(kCodeHosts) << "/" << Word(r) << "/" << Word(r)
      << "-skills.git\n" << Markdown(r, "Usage");
  return out.str();
}

// A folder of small files and nested folders until `budget` entries were made.
void FillSources(Tree& t, Rng& r, const fs::path& dir, uint64_t budget, const char* ext) {
  const uint64_t start = t.Count();
  std::vector<fs::path> folders{dir};
  while (t.Count() - start < budget) {
    // The parent is any folder made so far, which yields a tree of uneven depth. The reference is
    // only good until push_back below, which may move the vector's elements, so `sub` is built
    // from it first.
    const fs::path& parent = folders[r.Next() % folders.size()];
    // Chance comes first, so its draw is made even when the limit of 400 folders is reached; from
    // then on only files are added.
    if (r.Chance(15) && folders.size() < 400) {
      fs::path sub = parent / (Word(r) + std::to_string(folders.size()));
      t.Dir(sub);
      folders.push_back(sub);
    } else {
      const std::string name = Cat({Word(r), "_", r.Hex(4), ext});
      t.File(parent / name, JsSource(r));
    }
  }
}

// One npm package: its manifest, an entry file, a lib folder, sometimes nested packages.
void WritePackage(Tree& t, Rng& r, const fs::path& modules, int depth) {
  const std::string name = Cat({Word(r), "-", Word(r), "-", r.Hex(3)});
  const fs::path p = modules / name;
  t.Dir(p);
  const std::string version = Version(r);
  t.File(p / "package.json", PackageJSON(r, name, version, ""));
  t.File(p / "index.js", JsSource(r));
  if (r.Chance(60)) t.File(p / "README.md", Markdown(r, name));
  t.Dir(p / "lib");
  // The manifest, entry file and lib folder are written regardless of any budget, so one call adds
  // at least five entries, counting the package folder and one lib file.
  const uint64_t n = r.Range(1, 8);
  for (uint64_t i = 0; i < n; ++i) {
    // The index keeps file names distinct within the folder, so no file is overwritten and counted
    // twice.
    const std::string file = Word(r) + std::to_string(i) + ".js";
    t.File(p / "lib" / file, JsSource(r));
  }
  // Only top-level packages can hold nested ones, which ends the recursion after one level. At
  // depth 1 the test stops before Chance and uses no draw.
  if (depth == 0 && r.Chance(20)) {
    t.Dir(p / "node_modules");
    const uint64_t m = r.Range(1, 3);
    for (uint64_t i = 0; i < m; ++i) WritePackage(t, r, p / "node_modules", depth + 1);
  }
}

// What WriteExtensions must remember of each extension to list it in extensions.json once all of
// them are written.
struct Extension {
  std::string id;
  std::string folder;
};

// One editor extension folder; `mcp` adds MCP configuration files to it.
Extension WriteExtension(Tree& t, Rng& r, const fs::path& extensions, const std::string& id, bool mcp) {
  const std::string version = Version(r);
  Extension ext{id, id + "-" + version};
  const fs::path p = extensions / ext.folder;
  // The id is split at its first dot: "acme.aicompanion" gives publisher "acme" and, below,
  // package name "aicompanion". Without a dot both would be the whole id, since npos + 1 wraps to
  // 0.
  const std::string publisher = id.substr(0, id.find('.'));
  t.Dir(p);
  t.File(p / "package.json", PackageJSON(r, id.substr(id.find('.') + 1), version, publisher));
  t.File(p / "README.md", Markdown(r, id));
  t.File(p / "CHANGELOG.md", Markdown(r, "Changes"));
  t.File(p / "LICENSE.txt", "MIT License\n");
  t.File(p / ".vsixmanifest", "<PackageManifest Version=\"2.0.0\"/>\n");
  t.Dir(p / "out");
  const uint64_t js = r.Range(3, 25);
  for (uint64_t i = 0; i < js; ++i) {
    const std::string file = Word(r) + std::to_string(i) + ".js";
    t.File(p / "out" / file, JsSource(r));
  }
  t.Dir(p / "media");
  const uint64_t media = r.Range(1, 6);
  for (uint64_t i = 0; i < media; ++i) t.File(p / "media" / (Word(r) + std::to_string(i) + ".svg"), "<svg/>\n");
  if (r.Chance(70)) {
    t.Dir(p / "node_modules");
    const uint64_t pkgs = r.Range(1, 14);
    for (uint64_t i = 0; i < pkgs; ++i) WritePackage(t, r, p / "node_modules", 0);
  }
  // Wanted extensions always get these files and skip the draw; about 4 in 100 of the others get
  // them by chance.
  if (mcp || r.Chance(4)) {
    t.Dir(p / "resources");
    t.File(p / "resources" / "mcp.json", JSONCFile(r, "mcpServers", publisher, 1, 3));
    t.File(p / "resources" / "example-mcp.json", JSONCFile(r, "mcpServers", "example", 1, 1));
    if (r.Chance(50)) t.File(p / "resources" / "assistant.yaml", YAMLFile(r, publisher, 1, 2));
  }
  return ext;
}

// An editor's extension folder: the wanted extensions, then others until `budget`.
void WriteExtensions(Tree& t, Rng& r, const fs::path& dir, const std::vector<std::string>& wanted, uint64_t budget) {
  const uint64_t start = t.Count();
  t.Dir(dir);
  std::vector<Extension> exts;
  // Wanted extensions are written before the budget is looked at, so they exist even when it is 0.
  for (const auto& id : wanted) exts.push_back(WriteExtension(t, r, dir, id, true));
  int n = 0;
  while (t.Count() - start < budget) {
    // The running number makes each filler id unique, so no two of them share a folder.
    const std::string id = Cat({r.Pick(kPublishers), ".", Word(r), "-", Word(r), std::to_string(n++)});
    exts.push_back(WriteExtension(t, r, dir, id, false));
  }
  std::ostringstream list;
  list << "[";
  for (size_t i = 0; i < exts.size(); ++i) {
    list << (i ? "," : "") << "{\"identifier\":{\"id\":\"" << exts[i].id << "\",\"uuid\":\"" << r.Hex(32)
         << "\"},\"version\":\"1.0.0\",\"relativeLocation\":\"" << exts[i].folder << "\"}";
  }
  list << "]\n";
  // Written after the loop because it lists every extension; it is one entry on top of the budget.
  t.File(dir / "extensions.json", list.str());
}

// One project: sources, a git folder, dependencies and its MCP files and skills.
void WriteProject(Tree& t, Rng& r, const fs::path& p, uint64_t budget) {
  const uint64_t start = t.Count();
  t.Dir(p);
  t.File(p / "README.md", Markdown(r, p.filename().string()));
  const std::string version = Version(r);
  t.File(p / "package.json", PackageJSON(r, p.filename().string(), version, ""));
  // The configuration files and git skeleton below are made whatever the budget, so a very small
  // one is passed before any sources are written.
  t.Dir(p / ".embercode");
  t.File(p / ".embercode" / "mcp.json", JSONCFile(r, "servers", "project", 1, 3));
  if (r.Chance(50)) {
    t.Dir(p / ".quill");
    t.File(p / ".quill" / "mcp.json", JSONCFile(r, "mcpServers", "quill", 1, 2));
  }
  t.Dir(p / ".mcp");
  t.File(p / ".mcp" / "servers.yaml", YAMLFile(r, "proj", 1, 3));
  t.Dir(p / "config");
  t.File(p / "config" / "mcp-servers.toml", TOMLFile(r, "cfg", 1, 2));
  t.File(p / "config" / "app.json", "{\"port\": 8080}\n");
  t.Dir(p / ".agents");
  t.Dir(p / ".agents" / "skills");
  const uint64_t skills = r.Range(0, 2);
  for (uint64_t i = 0; i < skills; ++i) {
    const std::string name = "project-" + Word(r) + "-" + std::to_string(i);
    t.Dir(p / ".agents" / "skills" / name);
    t.File(p / ".agents" / "skills" / name / "SKILL.md", SkillFile(r, name));
  }
  const fs::path git = p / ".git";
  t.Dir(git);
  t.File(git / "HEAD", "ref: refs/heads/main\n");
  t.File(git / "config", "[core]\n\trepositoryformatversion = 0\n");
  t.Dir(git / "objects");
  std::vector<fs::path> objectDirs;
  for (uint64_t i = 0; i < 16; ++i) {
    // Two draws may give the same two digits. Dir then counts nothing, and the folder simply
    // appears twice in the list and is picked more often.
    objectDirs.push_back(git / "objects" / r.Hex(2));
    t.Dir(objectDirs.back());
  }
  // Git objects take at most a sixth of the budget, and stop sooner if the project has already
  // reached it.
  for (uint64_t i = 0; i < budget / 6 && t.Count() - start < budget; ++i) {
    const fs::path object = objectDirs[r.Next() % objectDirs.size()] / r.Hex(38);
    t.File(object, r.Hex(64));
  }
  t.Dir(p / "src");
  // The min keeps the unsigned subtraction from wrapping when the budget is already passed. With a
  // budget of 600 and 150 entries made, sources get (600 - 150) / 3 = 150 and packages fill the
  // remainder.
  FillSources(t, r, p / "src", (budget - std::min(budget, t.Count() - start)) / 3, ".ts");
  t.Dir(p / "node_modules");
  while (t.Count() - start < budget) WritePackage(t, r, p / "node_modules", 0);
}

std::string WorkspaceFile(const std::string& uri) { return "{\n  \"folder\": \"" + uri + "\"\n}\n"; }

// Expects home/.config to exist. The index decides which extra extension ids are planted, so
// profiles differ in a known way.
void WriteBrowsers(Tree& t, Rng& r, const fs::path& home, int index) {
  const fs::path chromium = home / ".config" / "brightium";
  t.Dir(chromium);
  for (const char* profile : {"Default", "Profile 1", "Profile 3", "System Profile", "Guest Profile"}) {
    t.Dir(chromium / profile);
    std::ostringstream prefs;
    prefs << "{\"browser\":{\"window_placement\":{\"left\":" << r.Range(0, 200) << "}},\"extensions\":{";
    prefs << "\"settings\":{";
    const uint64_t n = r.Range(2, 20);
    std::vector<std::string> ids;
    for (uint64_t i = 0; i < n; ++i) {
      std::string id;
      // Ids are 32 letters from a to p, the form Chromium uses for extension ids.
      for (int c = 0; c < 32; ++c) id += char('a' + r.Next() % 16);
      ids.push_back(id);
      prefs << (i ? "," : "") << "\"" << id << "\":{\"state\":1,\"path\":\"" << id << "/1.0_0\"}";
    }
    // The planted ids are added after the settings were written, so they appear only in the
    // install_signature list. This one depends on the index plus the drawn count: index 1 with 5
    // ids gives 6, which is even, so it is added.
    if ((index + int(ids.size())) % 2 == 0) ids.push_back("aibcdefghijklmnopabcdefghijklmno");
    if (index % 3 == 0) ids.push_back("copilotabcdefghijklmnopabcdefghi");
    prefs << "},\"install_signature\":{\"expire_date\":\"2027-01-01\",\"ids\":[";
    for (size_t i = 0; i < ids.size(); ++i) prefs << (i ? "," : "") << "\"" << ids[i] << "\"";
    prefs << "],\"signature\":\"" << r.Hex(64) << "\"}},\"profile\":{\"name\":\"" << profile << "\"}}\n";
    t.File(chromium / profile / "Preferences", prefs.str());
    t.File(chromium / profile / "History", r.Hex(200));
  }
  const fs::path firefox = home / ".mozilla" / "firefox";
  t.Dir(home / ".mozilla");
  t.Dir(firefox);
  t.File(firefox / "profiles.ini", "[Profile0]\nName=default\n");
  // A braced list is evaluated left to right, so the two folder names draw in a fixed order.
  for (const std::string& profile : {r.Hex(8) + ".default-release", r.Hex(8) + ".dev-edition-default"}) {
    t.Dir(firefox / profile);
    std::ostringstream addons;
    addons << "{\"schemaVersion\":35,\"addons\":[";
    const uint64_t n = r.Range(1, 12);
    for (uint64_t i = 0; i < n; ++i) {
      addons << (i ? "," : "") << "{\"id\":\"" << Word(r) << i << "@" << Word(r) << ".org\",\"type\":\"extension\"}";
    }
    // The leading comma is valid because n is at least 1, so a record always stands before it.
    if (index % 2 == 1) addons << ",{\"id\":\"ai-sidebar@example.org\",\"type\":\"extension\"}";
    addons << "]}\n";
    t.File(firefox / profile / "extensions.json", addons.str());
    t.File(firefox / profile / "prefs.js", "user_pref(\"a\", 1);\n");
  }
}

void WriteSkills(Tree& t, Rng& r, const fs::path& dir, const std::string& tag) {
  const uint64_t n = r.Range(2, 6);
  for (uint64_t i = 0; i < n; ++i) {
    const std::string name = tag + "-" + Word(r) + "-" + std::to_string(i);
    t.Dir(dir / name);
    t.File(dir / name / "SKILL.md", SkillFile(r, name));
    if (r.Chance(50)) {
      t.Dir(dir / name / "scripts");
      t.File(dir / name / "scripts" / "run.sh", "#!/bin/sh\necho run\n");
    }
  }
}

// One user profile of about `budget` entries.
void WriteProfile(Tree& t, Rng& r, const fs::path& home, int index, uint64_t budget) {
  const uint64_t start = t.Count();
  auto used = [&] { return t.Count() - start; };
  // Gives 0 once the budget is passed; a plain unsigned subtraction would wrap to a huge number
  // and the session loop would not stop.
  auto left = [&] { return budget > used() ? budget - used() : 0; };
  t.Dir(home);
  t.File(home / ".bashrc", "export PATH=$HOME/bin:$PATH\n");
  // Parents stand before their children, as Dir makes one level only. The writers called below
  // rely on these folders.
  for (const char* d : {".config", ".local", ".local/share", ".agents", ".agents/skills", ".embercode",
                        ".embercode/skills", ".quill", ".relay", ".tern", "projects"}) {
    t.Dir(home / d);
  }

  // Installed applications.
  if (index % 2 == 0) {
    t.Dir(home / ".local/share/ModelStudio");
    t.File(home / ".local/share/ModelStudio/settings.json", "{}\n");
  }
  if (index % 3 == 0) t.Dir(home / ".local/share/quill-editor-2.1.0");

  // Editor settings with MCP files in the three formats.
  t.Dir(home / ".config/EmberCode");
  t.Dir(home / ".config/EmberCode/User");
  t.File(home / ".config/EmberCode/User/mcp.json", JSONCFile(r, "servers", "ember", 1, 4));
  t.File(home / ".config/EmberCode/User/settings.json", "{\"editor.fontSize\": 13}\n");
  // The fixed "last" record absorbs the trailing comma that JSONServers leaves, which makes this
  // file strict JSON.
  t.File(home / ".quill/mcp.json", "{\n" + JSONServers(r, "quill", 1, 3) + "  \"last\": {\"command\": \"q\"}\n}\n");
  t.Dir(home / ".relay/config");
  t.File(home / ".relay/config/mcp.json", JSONCFile(r, "mcpServers", "relay", 1, 3));
  // Cut off in the middle of an object, while the next file has no bytes at all. Both still count
  // as entries.
  t.File(home / ".relay/config/broken-mcp.json", "{ \"mcpServers\": { \"x\": ");
  t.File(home / ".relay/config/empty-server.json", "");
  t.Dir(home / ".tern/config");
  t.File(home / ".tern/config/mcp-servers.toml", TOMLFile(r, "tern", 1, 3));
  t.Dir(home / ".tern/profiles");
  t.File(home / ".tern/profiles/assistant.yaml", YAMLFile(r, "tern", 1, 3));

  WriteSkills(t, r, home / ".embercode/skills", "ember");
  WriteSkills(t, r, home / ".agents/skills", "agent");
  WriteBrowsers(t, r, home, index);

  // The bulk: extensions, projects, the other editor's extensions, assistant sessions.
  const uint64_t bulk = left();
  std::vector<std::string> wanted;
  // The two conditions spread the wanted extensions over the profiles: index 0 and 2 get both, 1
  // gets neither, 3 only the second and 4 only the first.
  if (index % 2 == 0) wanted.push_back("acme.aicompanion");
  if (index % 3 != 1) wanted.push_back("nimbus.codepilot");
  WriteExtensions(t, r, home / ".embercode/extensions", wanted, bulk * 55 / 100);
  WriteExtensions(t, r, home / ".quill/extensions", {}, bulk * 4 / 100);

  const fs::path emberStorage = home / ".config/EmberCode/User/workspaceStorage";
  const fs::path quillStorage = home / ".config/Quill/User/workspaceStorage";
  t.Dir(emberStorage);
  t.Dir(home / ".config/Quill");
  t.Dir(home / ".config/Quill/User");
  t.Dir(quillStorage);
  const uint64_t projects = 6;
  const uint64_t perProject = bulk * 33 / 100 / projects;
  for (uint64_t k = 0; k < projects; ++k) {
    const fs::path p = home / "projects" / (Word(r) + "-" + std::to_string(k));
    WriteProject(t, r, p, perProject);
    const fs::path ws = emberStorage / r.Hex(32);
    t.Dir(ws);
    t.File(ws / "workspace.json", WorkspaceFile((k % 3 == 2 ? "workspace://" : "file://") + p.string()));
    t.File(ws / "state.db", r.Hex(128));
    if (k % 2 == 0) {
      const fs::path qws = quillStorage / r.Hex(32);
      t.Dir(qws);
      t.File(qws / "workspace.json", WorkspaceFile("file://" + p.string()));
    }
  }
  t.Dir(emberStorage / r.Hex(32));  // an empty window: no workspace file
  // The first profile also has a window opened on the home folder itself, which contains all of
  // its projects.
  if (index == 0) {
    const fs::path ws = emberStorage / r.Hex(32);
    t.Dir(ws);
    t.File(ws / "workspace.json", WorkspaceFile("file://" + home.string()));
  }

  // Assistant session logs fill what is left.
  const fs::path sessions = home / ".relay/sessions";
  t.Dir(sessions);
  int month = 0;
  while (left() > 0) {
    // The number runs from 10 to 99 and then starts again at 10. A folder met a second time is not
    // counted again, but its new files are, so the loop still reaches the budget.
    const fs::path m = sessions / ("2026-" + std::to_string(10 + month++ % 90));
    t.Dir(m);
    // The budget is tested before each file too, so the logs stop exactly at it instead of
    // finishing a batch of 200.
    for (int i = 0; i < 200 && left() > 0; ++i) {
      const std::string file = "session-" + r.Hex(8) + ".json";
      t.File(m / file, "{\"turns\": " + std::to_string(r.Range(1, 80)) + "}\n");
    }
  }
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Holds the options and the root as text, with nothing about the generators themselves. The root
// is compared as spelled, so "m" and "./m" give different stamps.
std::string MachineStamp(const std::string& root, const MachineOptions& o) {
  return "seed=" + std::to_string(o.seed) + "\nprofiles=" + std::to_string(o.profiles) +
         "\nentries=" + std::to_string(o.entries) + "\nfirst-user=" + o.firstUser + "\nroot=" + root + "\n";
}

bool MachineMatches(const std::string& root, const MachineOptions& options) {
  std::error_code ec;
  // The error_code form reports a missing root or stamp as false instead of throwing.
  if (!fs::is_regular_file(fs::path(root) / kStampFile, ec)) return false;
  return ReadText(fs::path(root) / kStampFile) == MachineStamp(root, options);
}

core::Result<MachineSummary> GenerateMachine(const std::string& rootText, const MachineOptions& options) {
  try {
    const fs::path root(rootText);
    fs::create_directories(root);
    // Tested before anything is written. A run that failed partway leaves "home" without a stamp:
    // MachineMatches rejects such a tree and this check refuses to build over it, so it has to be
    // removed first.
    if (fs::exists(root / kStampFile) || fs::exists(root / "home")) {
      return core::Error::New("'" + rootText + "' already holds a machine");
    }
    Rng r(options.seed);
    Tree t;
    MachineSummary summary;
    // Parents first again. The root itself was made by create_directories and is not in the count,
    // and neither is the stamp.
    for (const char* d : {"etc", "opt", "opt/ModelStudio-1.2.0", "opt/ModelStudio-1.2.0/bin", "home"}) {
      t.Dir(root / d);
    }
    t.File(root / "opt/ModelStudio-1.2.0/bin/modelstudio", "#!/bin/sh\n");
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    for (int i = 0; i < options.profiles; ++i) {
      // The twelve names are reused with a number: index 11 is "lena", 12 is "alice1" and 24 is
      // "alice2". The first-user option replaces the name at index 0 only.
      std::string name = kUsers[size_t(i) % kUsers.size()];
      if (i >= int(kUsers.size())) name += std::to_string(i / int(kUsers.size()));
      if (i == 0 && !options.firstUser.empty()) name = options.firstUser;
      summary.users.push_back(name);
      passwd += name + ":x:" + std::to_string(1000 + i) + ":" + std::to_string(1000 + i) + "::/home/" + name +
                ":/bin/bash\n";
    }
    passwd += "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    t.File(root / "etc/passwd", passwd);
    // The machine's own identifier: a discover run on it needs none from the host.
    t.File(root / "etc/machine-id", "0b5c8e2d4f6a1c3e5a7b9d0f2e4c6a8b\n");

    for (int i = 0; i < options.profiles; ++i) {
      // The share is worked out anew for each profile, so an overshoot is spread over those that
      // follow. With 10000 entries, 3 profiles and 100 made, the first gets 9900 / 3 = 3300; if it
      // uses 3500, the next gets 6400 / 2 = 3200. The divisor is at least 1 because i stays below
      // profiles.
      const uint64_t remaining = options.entries > t.Count() ? options.entries - t.Count() : 0;
      WriteProfile(t, r, root / "home" / summary.users[size_t(i)], i, remaining / uint64_t(options.profiles - i));
    }
    // Written after everything else, so a stamp with the full text means that generation reached
    // its end.
    std::ofstream stamp(root / kStampFile, std::ios::binary);
    stamp << MachineStamp(rootText, options);
    stamp.close();
    if (!stamp) return core::Error::New("unable to write the stamp file");
    summary.files = t.files;
    summary.folders = t.folders;
    return summary;
  } catch (const std::exception& e) {
    // Failures from the filesystem library and from Tree::File arrive here as exceptions and leave
    // as an Error; entries already written stay on disk.
    return core::Error::New(std::string("unable to generate the machine: ") + e.what());
  }
}

}  // namespace bench
