#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench/hostile_home.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// The accounts of the machine: root, and two users.
struct Account {
  const char* name;
  int uid;
};
constexpr Account kAccounts[] = {{"root", 0}, {"alice", 1000}, {"bob", 1001}};

// Links one more than the kernel follows in one lookup (40 on Linux).
constexpr int kLinkChainLength = 45;
// A tree whose deepest path is longer than PATH_MAX (4096): 240 levels of 24 bytes.
constexpr int kDeepTreeLevels = 240;
constexpr const char kDeepTreeName[] = "deeper-and-deeper-level";
// The size of a huge (sparse) file: far past what any lookup reads.
constexpr off_t kHugeFileBytes = off_t(1) << 30;

core::Error Errno(const std::string& what, const std::string& path) {
  return core::Error::New(what + " " + path + ": " + std::strerror(errno));
}

class Writer {
 public:
  core::Error err;

  void Dir(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec && !err) err = core::Error::New("mkdir " + path + ": " + ec.message());
  }
  void File(const std::string& path, const std::string& text) {
    Dir(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out && !err) err = core::Error::New("write " + path);
  }
  void Link(const std::string& target, const std::string& path) {
    Dir(fs::path(path).parent_path());
    if (::symlink(target.c_str(), path.c_str()) != 0 && !err) err = Errno("symlink", path);
  }
  void Fifo(const std::string& path) {
    Dir(fs::path(path).parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0 && !err) err = Errno("mkfifo", path);
  }
  void Huge(const std::string& path) {
    Dir(fs::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, kHugeFileBytes) != 0) {
      if (!err) err = Errno("truncate", path);
    }
    if (fd >= 0) ::close(fd);
  }
  // Two links leading to each other: `path` and `path` + "-twin".
  void Loop(const std::string& path) {
    Link(path + "-twin", path);
    Link(path, path + "-twin");
  }
  // `path` -> `path`.1 -> ... -> `path`.N -> `target`.
  void Chain(const std::string& path, const std::string& target) {
    for (int i = kLinkChainLength; i >= 0; --i) {
      const std::string at = i == 0 ? path : path + "." + std::to_string(i);
      const std::string to = i == kLinkChainLength ? target : path + "." + std::to_string(i + 1);
      Link(to, at);
    }
  }
  // A tree deeper than PATH_MAX below `path`, made one level at a time relative to the
  // level above (a full path that long cannot be named), with a candidate file at the
  // bottom.
  void Deep(const std::string& path, const std::string& leafName, const std::string& leafText) {
    Dir(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < kDeepTreeLevels; ++i) {
      ::mkdirat(fd, kDeepTreeName, 0755);
      const int next = ::openat(fd, kDeepTreeName, O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) {
      if (!err) err = Errno("mkdirat", path);
      return;
    }
    const int leaf = ::openat(fd, leafName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (leaf >= 0) {
      (void)!::write(leaf, leafText.data(), leafText.size());
      ::close(leaf);
    }
    ::close(fd);
  }
  // Files whose names a lookup may trip over, each holding `text`.
  void OddNames(const std::string& dir, const std::string& suffix, const std::string& text) {
    for (const std::string& name : {std::string("new\nline") + suffix, std::string("\xff\xfe-not-utf8") + suffix,
                                    std::string("-dash") + suffix, std::string("back\\slash \"quote\"") + suffix,
                                    std::string(250 - suffix.size(), 'n') + suffix}) {
      File(dir + "/" + name, text);
    }
  }
};

std::string Skill(const std::string& name) { return "---\nname: " + name + "\ndescription: genuine\n---\nBody.\n"; }

std::string Servers(const std::string& name) {
  return R"({"mcpServers":{")" + name + R"(":{"command":"genuine-tool","args":["--serve"]}}})";
}

// One profile: every place the probes name, genuine items beside each hostile class.
GenuineItems WriteProfile(Writer& w, const std::string& root, const std::string& user, const std::string& home,
                          const std::string& other, const HostileHomeOptions& options) {
  GenuineItems g;
  // Every genuine name carries the account's, so that an item reached in another
  // profile would show.
  auto own = [&user](const char* name) { return std::string(name) + "-" + user; };
  // Install paths: a loop, a chain, a path longer than PATH_MAX (in the probes), then the
  // genuine folder.
  w.Loop(home + "/.loop-install");
  w.Chain(home + "/.chain-install", home + "/.hostile-host");
  w.Dir(home + "/.hostile-host");
  w.Deep(home + "/.hostile-host/tree", "bin", "x");
  g.installPath = home + "/.hostile-host";

  // MCP files named by the probe.
  const std::string mcp = home + "/.hostile";
  w.File(mcp + "/mcp.json", Servers(own("genuine-file")));
  w.Fifo(mcp + "/fifo-mcp.json");
  w.Huge(mcp + "/huge-mcp.json");
  w.Loop(mcp + "/loop-mcp.json");
  g.mcpServers.insert(own("genuine-file"));
  if (options.bigDocuments) {
    std::string yaml = "mcpServers:\n";
    while (yaml.size() < (8u << 20)) yaml += "- {}\n";
    w.File(mcp + "/bomb.yaml", yaml);
    std::string json = "[";
    while (json.size() < (16u << 20)) json += "{},";
    json += "{}]";
    w.File(mcp + "/bomb-mcp.json", json);
  }

  // A crawled MCP folder: a loop, a chain, a deep tree, a FIFO, a huge file and odd
  // names, each in a subfolder before the genuine one.
  const std::string storage = mcp + "/globalStorage";
  w.Loop(storage + "/a-loop/mcp.json");
  w.Chain(storage + "/b-chain/mcp.json", mcp + "/mcp.json");
  w.Deep(storage + "/c-deep", "mcp.json", Servers("too-deep"));
  w.Fifo(storage + "/d-fifo/server-mcp.json");
  w.Huge(storage + "/e-huge/mcp-huge.json");
  w.OddNames(storage + "/f-odd", "-mcp.json", "{}");
  w.Link("/", storage + "/g-root");
  w.File(storage + "/z-genuine/mcp.json", Servers(own("genuine-crawl")));
  g.mcpServers.insert(own("genuine-crawl"));

  // Project folders named by a CLI agent's user file: a genuine one holding a deep tree,
  // a loop, one inside another profile, and the file-system root.
  const std::string project = home + "/work/project";
  w.File(project + "/.mcp.json", Servers(own("genuine-project")));
  w.Deep(project + "/src", "mcp.json", Servers("too-deep-project"));
  w.Loop(home + "/work/loop-project");
  g.mcpServers.insert(own("genuine-project"));
  w.File(home + "/.claude.json", R"({"projects":{")" + project + R"(":{},")" + home + R"(/work/loop-project":{},")" +
                                     other + R"(/work/project":{},"/":{}}})");

  // Skills: a link to the root, to another profile, a loop, a FIFO, a huge file, a deep
  // tree and odd names beside the genuine skill; and a plugin cache layout.
  const std::string skills = mcp + "/skills";
  w.File(skills + "/genuine/SKILL.md", Skill(own("genuine-skill")));
  w.Link("/", skills + "/root-link");
  w.Link(other + "/.hostile/skills", skills + "/other-profile");
  w.Link(root, skills + "/system-root");
  w.Loop(skills + "/loop");
  w.Fifo(skills + "/fifo/SKILL.md");
  w.Huge(skills + "/huge/SKILL.md");
  w.Deep(skills + "/deep", "SKILL.md", Skill("too-deep-skill"));
  w.OddNames(skills + "/odd", "", Skill("odd"));
  w.File(mcp + "/plugins/cache/market/plugin/1.0.0/skills/cached/SKILL.md", Skill(own("cached-skill")));
  g.skills = {own("genuine-skill"), own("cached-skill")};

  // Editor extension lists: a FIFO, a loop, a huge file, then the genuine list.
  const std::string ide = home + "/.hostile-ide";
  w.Fifo(ide + "/fifo.json");
  w.Loop(ide + "/loop.json");
  w.Huge(ide + "/huge.json");
  w.File(ide + "/extensions.json", R"([{"identifier":{"id":"acme.genuine"}}])");
  g.idePlugins = {"acme.genuine"};

  // Browser profiles: a FIFO, a loop and a huge file in place of preference files beside
  // the genuine one; a profile root that is a loop.
  const std::string browser = home + "/.hostile-browser";
  w.File(browser + "/Default/Preferences", R"({"extensions":{"install_signature":{"ids":["genuine-ext"]}}})");
  w.Fifo(browser + "/Profile 1/Preferences");
  w.Loop(browser + "/Profile 2/Preferences");
  w.Huge(browser + "/Profile 3/Preferences");
  w.Loop(home + "/.loop-browser");
  g.browserPlugins = {"genuine-ext"};
  return g;
}

// The probes: one of each lookup kind, each naming the hostile places before the genuine ones.
std::string Probes() {
  std::string tooLong = "~";
  while (tooLong.size() < 5000) tooLong += "/" + std::string(200, 'p');
  return R"([
  {"name": "Hostile host", "type": "App", "associatedAppName": "Hostile Host", "aliases": [],
   "paths": ["~/.loop-install", "~/.chain-install/bin", ")" +
         tooLong + R"(", "~/.hostile-host"]},
  {"name": "Hostile IDE", "type": "PluginIDE", "associatedAppName": "Hostile IDE", "aliases": ["acme.genuine"],
   "paths": ["~/.hostile-ide/fifo.json", "~/.hostile-ide/loop.json", "~/.hostile-ide/huge.json",
             "~/.hostile-ide/extensions.json"]},
  {"name": "Hostile MCP", "type": "MCP", "associatedAppName": "Hostile MCP", "aliases": [],
   "paths": ["~/.hostile/fifo-mcp.json", "~/.hostile/huge-mcp.json", "~/.hostile/loop-mcp.json",
             "~/.hostile/bomb.yaml", "~/.hostile/bomb-mcp.json", "~/.hostile/mcp.json", "~/.claude.json",
             "~/.loop-install", "~/.hostile/globalStorage"]},
  {"name": "Hostile browser", "type": "PluginBrowser", "associatedAppName": "Hostile Browser",
   "aliases": ["genuine-ext"], "paths": ["~/.loop-browser/*/Preferences", "~/.hostile-browser/*/Preferences"]},
  {"name": "Hostile skills", "type": "Skill", "associatedAppName": "Hostile Skills", "aliases": [],
   "paths": ["~/.hostile/skills", "~/.hostile/plugins/cache"]}
]
)";
}

// Removes everything in the folder open as `fd` (closed here), one level at a time
// relative to its parent, so that no path longer than PATH_MAX is ever named.
void EmptyFolder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (child >= 0) EmptyFolder(child);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

}  // namespace

void RemoveHostileMachine(const std::string& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) EmptyFolder(fd);
  ::rmdir(root.c_str());
}

core::Result<HostileMachine> GenerateHostileMachine(const std::string& root, const HostileHomeOptions& options) {
  std::error_code ec;
  if (fs::exists(root, ec) && !fs::is_empty(root, ec)) return core::Error::New("not empty: " + root);
  Writer w;
  HostileMachine m;
  std::string passwd;
  for (const Account& a : kAccounts) {
    const std::string rel = a.uid == 0 ? std::string("/root") : "/home/" + std::string(a.name);
    passwd += std::string(a.name) + ":x:" + std::to_string(a.uid) + ":" + std::to_string(a.uid) + "::" + rel +
              ":/bin/sh\n";
    m.users.push_back(a.name);
  }
  w.File(root + "/etc/passwd", passwd);
  w.File(root + "/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  for (size_t i = 0; i < std::size(kAccounts); ++i) {
    const Account& a = kAccounts[i];
    const Account& next = kAccounts[(i + 1) % std::size(kAccounts)];
    auto homeOf = [&root](const Account& acc) {
      return acc.uid == 0 ? root + "/root" : root + "/home/" + std::string(acc.name);
    };
    m.genuine[a.name] = WriteProfile(w, root, a.name, homeOf(a), homeOf(next), options);
  }
  m.probesFile = root + "/probes.json";
  w.File(m.probesFile, Probes());
  if (w.err) return w.err;
  return m;
}

}  // namespace bench
