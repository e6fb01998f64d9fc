// End-to-end runs of the Windows executable under Wine, against the development backend
// over HTTPS on 127.0.0.1 (Wine programs share the host's network). Each test builds a
// fixture profile inside the Wine prefix (C:\users\<name>\...: editor extensions with MCP
// configurations, a workspace storage pointing to a project, skills, a Chromium-family and a
// Firefox profile) and an installed application under C:\Program Files, copies the exe into
// the prefix and runs it with the Wine runner, then removes what it built.
//
// Environment: TAVENRICK_WINE_EXE (the built exe), TAVENRICK_WINE_RUN (a script that runs a
// Windows program in the prefix, e.g. build-windows/wine-run.sh) and WINEPREFIX (that prefix).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "backend.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string UnixUser() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

// Where the Wine runner, the exe and the prefix are; Skip() when one is not given.
struct WineSetup {
  std::string run = Env("TAVENRICK_WINE_RUN");
  std::string exe = Env("TAVENRICK_WINE_EXE");
  std::string prefix = Env("WINEPREFIX");
  std::string fakeWsl = Env("TAVENRICK_WINE_FAKE_WSL");  // the stand-in for wsl.exe (fake_wsl.cpp)
  bool Usable() const { return !run.empty() && !exe.empty() && !prefix.empty() && fs::exists(exe); }
};

// Top-level entries of examples/sample-home: the fixture's part of the Wine profile.
std::vector<std::string> SampleHomeEntries() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(EXAMPLES_DIR) / "sample-home")) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

// The sample probes, with the installed application looked for under C:\Program Files as a
// backend sends it for Windows.
void WindowsProbes(json& probes) {
  for (auto& p : probes) {
    if (p.value("associatedAppName", "") == "ModelStudio") p["paths"] = json::array({"\\Program Files\\ModelStudio*"});
  }
}

class WineWorld {
 public:
  explicit WineWorld(Options opts = {}) : backend_(WithWindowsProbes(std::move(opts))) {
    user_ = UnixUser();
    drive_ = fs::path(wine_.prefix) / "drive_c";
    profile_ = drive_ / "users" / user_;
    // The exe gets a folder of its own, so that its self-removal can be watched.
    std::mt19937_64 rng(std::random_device{}());
    exeDir_ = drive_ / ("tavenrick-e2e-" + std::to_string(rng() % 1000000000));
    fs::create_directories(exeDir_);
    exe_ = exeDir_ / "tavenrick-discovery.exe";
    fs::copy_file(wine_.exe, exe_);
    BuildProfile();

    env_["TAVENRICK_REPORT_JITTER"] = "0s";
    env_["TAVENRICK_TEST_RETRY_PAUSE"] = "100ms";
    env_["TAVENRICK_TEST_ATTEMPT_TIMEOUT"] = "10s";
    env_["TAVENRICK_TEST_TLS_TIMEOUT"] = "3s";
    // A backend that keeps failing ends a run within seconds, not the default 15 minutes.
    env_["TAVENRICK_RETRY_BUDGET"] = "30s";
    env_["WINEDEBUG"] = "-all";
    // Wine gives the program its own SystemDrive, profile and known folders.
    for (const char* k : {"SystemDrive", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "TAVENRICK_CONFIG",
                          "TAVENRICK_CONFIG_NAME", "TAVENRICK_LOG_LEVEL", "TAVENRICK_VERSION", "TAVENRICK_NO_LOG_FILE",
                          "TAVENRICK_PERSIST", "TAVENRICK_SCAN_THROTTLE", "TAVENRICK_TOKEN_FILE", "TAVENRICK_CA",
                          "TAVENRICK_START_SPREAD", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
      env_[k] = std::nullopt;
    }
  }

  ~WineWorld() {
    if (process_.pid > 0) {
      kill(process_.pid, SIGKILL);
      testchild::Wait(process_, 5000ms);
    }
    if (helper_.pid > 0) {
      Wine({"taskkill", "/f", "/im", "modelhost app.exe"});
      if (!testchild::Wait(helper_, 10000ms)) {
        kill(helper_.pid, SIGKILL);
        testchild::Wait(helper_, 5000ms);
      }
    }
    if (!storeKey_.empty()) Wine({"reg", "delete", storeKey_, "/f"});
    if (lxssAdded_) Wine({"reg", "delete", kLxssKey, "/f"});
    if (!profileKey_.empty()) {
      Wine({"reg", "add", profileKey_, "/v", "ProfileImagePath", "/t", profileImageType_, "/d", profileImagePath_, "/f"});
    }
    std::error_code ec;
    // Removal scripts of earlier runs may still be going: wait for them before cleaning up.
    Eventually([&] { return !fs::exists(exe_); }, 1s);
    fs::remove_all(exeDir_, ec);
    for (const auto& name : created_) fs::remove_all(name, ec);
    fs::remove_all(DataDir(), ec);
  }

  bool Ready() const { return backend_.Up() && !user_.empty(); }
  Backend& Server() { return backend_; }
  std::string User() const { return user_; }
  std::string DataDir() const { return profile_ / "AppData/Local/tavenrick"; }
  std::string Exe() const { return exe_; }
  std::string Log() const { return ReadText(DataDir() + "/tavenrick.discover.log"); }
  testchild::EnvChanges& EnvChanges() { return env_; }
  const WineSetup& Setup() const { return wine_; }

  // The Windows name of a host path: C: for the prefix's drive, Z: (the host's root) otherwise.
  std::string WinPath(const fs::path& p) const {
    std::string text = p.lexically_normal().string();
    const std::string drive = drive_.lexically_normal().string();
    std::string out;
    if (text.rfind(drive + "/", 0) == 0) {
      out = "C:\\" + text.substr(drive.size() + 1);
    } else {
      out = "Z:" + text;
    }
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }
  std::string ProfileWin() const { return "C:\\users\\" + user_; }

  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"discover", "--ca", WinPath(backend_.CA()), "--token-file",
                                     WinPath(backend_.TokenFile())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The arguments of a discover run that trusts what the system trusts (no --ca).
  std::vector<std::string> ArgsWithoutCA(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"discover", "--token-file", WinPath(backend_.TokenFile())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::vector<std::string> Command(const std::vector<std::string>& args) const {
    std::vector<std::string> cmd = {wine_.run, exe_};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
  }

  testchild::Outcome Run(const std::vector<std::string>& args) { return testchild::Run(Command(args), env_, 180s); }
  void Start(const std::vector<std::string>& args) { process_ = testchild::Spawn(Command(args), env_); }
  testchild::Child& Process() { return process_; }

  // Starts a copy of Wine's cmd.exe as C:\Program Files\ModelHost\modelhost app.exe, which
  // keeps running (it pings the loopback address for two minutes) until the world ends.
  // True once it has started.
  bool StartModelHost() {
    const fs::path dir = drive_ / "Program Files/ModelHost";
    if (!fs::exists(dir)) created_.push_back(dir);
    fs::create_directories(dir);
    fs::copy_file(drive_ / "windows/system32/cmd.exe", dir / "modelhost app.exe", fs::copy_options::overwrite_existing);
    const fs::path ready = exeDir_ / "modelhost.started";  // a path without blanks: no quotes needed
    helper_ = testchild::Spawn({wine_.run, WinPath(dir / "modelhost app.exe"), "/c",
                                "echo started> " + WinPath(ready) + " & ping -n 120 127.0.0.1 > nul"},
                               env_);
    return Eventually([&] { return fs::exists(ready); }, 30s);
  }

  // Points the registry's profile-list entry of this user at a folder that does not exist, so
  // that the profile list yields nothing and the profiles are read from C:\users instead; the
  // entry is restored when the world ends. True when the entry was found and changed.
  bool HideProfileFromProfileList() {
    const std::string list = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    auto o = Wine({"reg", "query", list, "/s"});
    std::string key;
    std::istringstream lines(o.out);
    const std::regex value("\\s*ProfileImagePath\\s+(REG_(?:EXPAND_)?SZ)\\s+(.*?)\\s*");
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("HKEY_", 0) == 0) key = line;
      if (std::regex_match(line, m, value) && Lower(m[2].str()) == Lower(ProfileWin())) {
        profileImageType_ = m[1].str();
        profileImagePath_ = m[2].str();
        break;
      }
    }
    if (profileImagePath_.empty()) return false;
    auto changed = Wine({"reg", "add", key, "/v", "ProfileImagePath", "/t", "REG_SZ", "/d",
                         ProfileWin() + "-removed", "/f"});
    if (changed.status != 0) return false;
    profileKey_ = key;
    return true;
  }

  // Marks a host path for removal when the world ends.
  void RemoveAtEnd(const fs::path& p) { created_.push_back(p); }
  fs::path Drive() const { return drive_; }
  fs::path Profile() const { return profile_; }

  // A Windows program of the prefix (reg, cmd, ...), its standard output.
  testchild::Outcome Wine(const std::vector<std::string>& args) {
    std::vector<std::string> cmd = {wine_.run};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return testchild::Run(cmd, env_, 60s);
  }

  // Puts the certificate of the PEM file `pem` into the current user's ROOT certificate store
  // of the prefix (the registry form Windows keeps: a key named by the SHA-1 thumbprint whose
  // "Blob" holds the certificate as a serialized property, id 32); removed when the world ends.
  // True when reg.exe added it.
  bool TrustInSystemStore(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    if (!cert) return false;
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert.get(), &der);
    if (len <= 0) return false;
    std::string blob;
    for (uint32_t v : {32u, 1u, uint32_t(len)}) {
      for (int i = 0; i < 4; ++i) blob += char((v >> (8 * i)) & 0xff);
    }
    blob.append(reinterpret_cast<const char*>(der), size_t(len));
    OPENSSL_free(der);
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int shaLen = 0;
    if (X509_digest(cert.get(), EVP_sha1(), sha1, &shaLen) != 1) return false;
    auto hex = [](const unsigned char* p, size_t n) {
      static const char* digits = "0123456789ABCDEF";
      std::string out;
      for (size_t i = 0; i < n; ++i) out += {digits[p[i] >> 4], digits[p[i] & 15]};
      return out;
    };
    const std::string key = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + hex(sha1, shaLen);
    auto added = Wine({"reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d",
                       hex(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()), "/f"});
    if (added.status != 0) return false;
    storeKey_ = key;
    return true;
  }

  // Puts the stand-in for wsl.exe into the prefix's System32 folder with its replies, by
  // first argument ("--list", "ps", "which", "wslpath"): the bytes it writes and its exit
  // status. Removed when the world ends. False when there is no stand-in or Wine has a
  // wsl.exe of its own.
  struct WslReply {
    std::string out;
    int status = 0;
  };
  bool InstallFakeWsl(const std::map<std::string, WslReply>& replies) {
    const fs::path system32 = drive_ / "windows/system32";
    if (wine_.fakeWsl.empty() || !fs::exists(wine_.fakeWsl) || fs::exists(system32 / "wsl.exe")) return false;
    const fs::path dir = system32 / "fake-wsl";
    fs::remove_all(dir);
    created_.push_back(system32 / "wsl.exe");
    created_.push_back(dir);
    fs::copy_file(wine_.fakeWsl, system32 / "wsl.exe");
    fs::create_directories(dir);
    for (const auto& [first, reply] : replies) {
      WriteText(dir / (first + ".out"), reply.out);
      if (reply.status != 0) WriteText(dir / (first + ".status"), std::to_string(reply.status));
    }
    return true;
  }
  // The calls the stand-in for wsl.exe logged, one per line, in order.
  std::vector<std::string> WslCalls() const {
    std::vector<std::string> out;
    std::istringstream lines(ReadText((drive_ / "windows/system32/fake-wsl/calls.log").string()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }
  // Registers WSL distributions in the user's hive as Windows keeps them (a key per
  // distribution, named by a GUID, under Lxss; DefaultDistribution names one); removed when
  // the world ends. True when reg.exe added every value.
  struct Distribution {
    std::string id, name, basePath;
    int state = 1, version = 2;
  };
  bool RegisterDistributions(const std::vector<Distribution>& list, const std::string& defaultId) {
    lxssAdded_ = true;
    bool ok = Wine({"reg", "add", kLxssKey, "/v", "DefaultDistribution", "/t", "REG_SZ", "/d", defaultId, "/f"})
                  .status == 0;
    for (const auto& d : list) {
      const std::string key = std::string(kLxssKey) + "\\" + d.id;
      for (const auto& value : std::vector<std::vector<std::string>>{
               {"DistributionName", "REG_SZ", d.name},
               {"BasePath", "REG_SZ", d.basePath},
               {"State", "REG_DWORD", std::to_string(d.state)},
               {"Version", "REG_DWORD", std::to_string(d.version)}}) {
        ok = Wine({"reg", "add", key, "/v", value[0], "/t", value[1], "/d", value[2], "/f"}).status == 0 && ok;
      }
    }
    return ok;
  }
  static constexpr const char* kLxssKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

  std::string Describe(const testchild::Outcome& o) const {
    std::string out = "status: " + (o.status ? std::to_string(*o.status) : std::string("none")) +
                      "\nstdout: " + o.out + "\nstderr: " + o.err + "\nlog:\n" + Log() + "\nrequests:\n";
    for (const auto& r : backend_.Received()) out += "  " + r.method + " " + r.endpoint + " -> " + r.answer + "\n";
    return out;
  }

 private:
  static Options WithWindowsProbes(Options opts) {
    auto more = opts.probes;
    opts.probes = [more](json& probes) {
      WindowsProbes(probes);
      if (more) more(probes);
    };
    return opts;
  }

  // The sample profile of examples/ inside the Wine user's profile, its workspace storage
  // pointing at the project with a Windows path, and the application under Program Files.
  void BuildProfile() {
    for (const auto& name : SampleHomeEntries()) {
      const fs::path target = profile_ / name;
      if (fs::exists(target)) continue;  // never taken over, never removed
      fs::copy(fs::path(EXAMPLES_DIR) / "sample-home" / name, target, fs::copy_options::recursive);
      created_.push_back(target);
    }
    for (const auto& e : fs::recursive_directory_iterator(profile_ / ".config")) {
      if (e.path().filename() != "workspace.json.in") continue;
      // As the editor writes it: the drive letter in lower case, its colon percent-encoded.
      const std::string project = "file:///c%3A/users/" + user_ + "/projects/webapp";
      WriteText(e.path().parent_path() / "workspace.json", json{{"folder", project}}.dump());
    }
    // Other templates name the home; a Windows path with forward slashes reads the same.
    for (const auto& name : SampleHomeEntries()) {
      const fs::path in = profile_ / name;
      if (in.extension() != ".in" || !fs::is_regular_file(in)) continue;
      const fs::path out = profile_ / in.stem();
      if (fs::exists(out)) continue;
      WriteText(out, std::regex_replace(ReadText(in.string()), std::regex("@HOME@"), "C:/users/" + user_));
      created_.push_back(out);
    }
    const fs::path app = drive_ / "Program Files/ModelStudio-1.2.0";
    if (!fs::exists(app)) {
      fs::create_directories(app / "bin");
      WriteText(app / "bin/modelstudio.exe", "MZ");
      created_.push_back(app);
    }
    fs::remove_all(DataDir());
  }

  WineSetup wine_;
  Backend backend_;
  std::string user_;
  fs::path drive_;
  fs::path profile_;
  fs::path exeDir_;
  fs::path exe_;
  std::vector<fs::path> created_;
  testchild::EnvChanges env_;
  testchild::Child process_;
  testchild::Child helper_;
  std::string storeKey_;          // the certificate added by TrustInSystemStore
  bool lxssAdded_ = false;        // RegisterDistributions wrote the Lxss key
  std::string profileKey_;        // the profile-list entry changed by HideProfileFromProfileList
  std::string profileImagePath_;  // its value before, and its type
  std::string profileImageType_;
};

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WineSetup().Usable()) GTEST_SKIP() << "TAVENRICK_WINE_EXE, TAVENRICK_WINE_RUN and WINEPREFIX name no exe";
  }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The value of a registry string as reg.exe prints it.
std::string RegistryString(WineWorld& w, const std::string& key, const std::string& value) {
  auto o = w.Wine({"reg", "query", key, "/v", value});
  std::smatch m;
  std::regex line(value + "\\s+REG_SZ\\s+(\\S+)");
  return std::regex_search(o.out, m, line) ? m[1].str() : "";
}

json AcceptedReport(const ReceivedList& all) {
  for (const auto& r : OfEndpoint(all, "agentdiscovery")) {
    if (r.answer == "204") return json::parse(r.body, nullptr, false);
  }
  return nullptr;
}

std::set<std::string> Names(const json& list, const std::string& key = "name") {
  std::set<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) out.insert(e.value(key, ""));
  return out;
}

TEST_F(Wine, CompleteDiscoverRunReportsTheProfileAndRemovesItself) {
  Options opts;
  // Wine's services.exe always runs in the prefix: it is matched by its name.
  opts.probes = [](json& probes) {
    for (auto& p : probes) {
      if (p.value("type", "") == "Process") p["aliases"].push_back("services");
    }
  };
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  const std::string guid = RegistryString(w, "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  // A program started from C:\Program Files\ModelHost\ under another name: matched through
  // the folder it runs from.
  ASSERT_TRUE(w.StartModelHost());
  auto o = w.Run(w.Args());
  ASSERT_EQ(o.status, 0) << w.Describe(o);

  const auto all = w.Server().Received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().endpoint, "my-zuno");
  auto pings = PingStatuses(all);
  ASSERT_GE(pings.size(), 2u) << w.Describe(o);
  EXPECT_EQ(pings.front(), "Alive");
  EXPECT_EQ(pings.back(), "Stopped");
  EXPECT_EQ(all.back().endpoint, "agentping") << "the stop ping comes last";
  json ping = json::parse(OfEndpoint(all, "agentping").front().body, nullptr, false);
  EXPECT_THAT(ping.dump(), HasSubstr("(windows/amd64)"));

  auto reports = OfEndpoint(all, "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u) << w.Describe(o);
  json report = json::parse(reports[0].body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << reports[0].body;
  EXPECT_EQ(report.value("OS", ""), "windows");
  // The user as Windows names it, "DOMAIN\user", lower-cased.
  EXPECT_THAT(report.value("username", ""), ::testing::MatchesRegex(".+\\\\" + w.User())) << report.dump(2);
  ASSERT_FALSE(guid.empty());
  EXPECT_EQ(report.value("machineID", ""), guid);
  // The processes of this user that the probes name.
  EXPECT_EQ(report.value("runningProcesses", json::array()), json::array({"modelhost", "services"})) << report.dump(2);

  // Exactly the fixture's findings, with Windows paths.
  EXPECT_EQ(Names(report.value("installedApps", json::array())),
            (std::set<std::string>{"brightium", "embercode", "firefox", "modelstudio", "quill", "relay", "tern"}))
      << report.dump(2);
  auto studio = App(report, "modelstudio");
  ASSERT_TRUE(studio) << report.dump(2);
  EXPECT_EQ(studio->value("pathInstall", ""), "C:\\Program Files\\ModelStudio-1.2.0");
  auto quill = App(report, "quill");
  ASSERT_TRUE(quill);
  EXPECT_EQ(quill->value("pathInstall", ""), w.ProfileWin() + "\\.local\\share\\quill-editor-0.9");

  auto ember = App(report, "embercode");
  ASSERT_TRUE(ember) << report.dump(2);
  EXPECT_EQ(ember->value("plugins", json::array()), json::array({"acme.aicompanion", "nimbus.codepilot"}));
  std::set<std::string> types;
  for (const auto& s : ember->value("MCPServers", json::array())) types.insert(s.value("type", ""));
  EXPECT_EQ(types, (std::set<std::string>{"Remote", "Container", "Local"})) << ember->dump(2);
  // The project named by the editor's workspace storage is read too.
  std::set<std::string> servers;
  for (const auto& app : report.value("installedApps", json::array())) {
    for (const auto& m : app.value("MCPServers", json::array())) servers.insert(m.value("name", ""));
  }
  EXPECT_TRUE(servers.count("webapp-tests")) << report.dump(2);
  EXPECT_EQ(Names(ember->value("skills", json::array())), (std::set<std::string>{"pdf-tools", "release-notes"}))
      << ember->dump(2);
  bool linked = false;
  for (const auto& s : ember->value("skills", json::array())) {
    if (s.value("repo", "") == "https://github.com/acme-labs/agent-skills") linked = true;
  }
  EXPECT_TRUE(linked) << ember->dump(2);
  auto brightium = App(report, "brightium");
  ASSERT_TRUE(brightium);
  EXPECT_EQ(brightium->value("plugins", json::array()).size(), 2u) << brightium->dump(2);
  auto firefox = App(report, "firefox");
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->value("plugins", json::array()), json::array({"ai-sidebar@example.org"}));
  // Every path the report names is a Windows path inside the fixture.
  for (const auto& app : report.value("installedApps", json::array())) {
    std::vector<std::string> paths;
    if (app.contains("pathInstall")) paths.push_back(app.value("pathInstall", ""));
    for (const auto& skill : app.value("skills", json::array())) paths.push_back(skill.value("path", ""));
    for (const auto& p : paths) {
      EXPECT_TRUE(p.rfind(w.ProfileWin() + "\\", 0) == 0 || p.rfind("C:\\Program Files\\", 0) == 0) << p;
    }
  }

  // The log bundle: a tar.gz whose members lie under one top folder, named with "\".
  auto bundles = OfEndpoint(all, "logbundle");
  ASSERT_EQ(bundles.size(), 1u) << w.Describe(o);
  json bundle = json::parse(bundles[0].body, nullptr, false);
  const std::string name = bundle.value("name", "");
  EXPECT_THAT(name, ::testing::MatchesRegex("discover_logs_[0-9-]{10}_[0-9-]{8}\\.tar\\.gz"));
  auto members = ArchiveMembers(DecodeBase64(bundle.value("data", "")));
  EXPECT_TRUE(members.ok);
  const std::string top = name.substr(0, name.size() - std::string(".tar.gz").size());
  std::set<std::string> files;
  for (const auto& m : members.names) {
    EXPECT_EQ(m.rfind(top + "\\", 0), 0u) << m;
    if (m.rfind(top, 0) == 0 && m.size() > top.size() + 1) files.insert(m.substr(top.size() + 1));
  }
  for (const char* f : {"tavenrick.discover.log", "connection.log", "proxy.log", "certificates.log",
                        "network_security.log", "processes.log", "interfaces.log", "proxy_env.log"}) {
    EXPECT_EQ(files.count(f), 1u) << f << " not in " << ::testing::PrintToString(members.names);
  }

  // The exe and its data folder are removed by the detached cmd.exe script.
  EXPECT_TRUE(Eventually([&] { return !fs::exists(w.Exe()) && !fs::exists(w.DataDir()); }, 60s))
      << "still there: " << (fs::exists(w.Exe()) ? w.Exe() : w.DataDir());
}

// Also: with no usable profile-list entry, the profiles are the folders of C:\users.
TEST_F(Wine, PersistKeepsTheInstallation) {
  WineWorld w;
  ASSERT_TRUE(w.Ready());
  ASSERT_TRUE(w.HideProfileFromProfileList());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  auto reports = OfEndpoint(w.Server().Received(), "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u);
  json report = json::parse(reports[0].body, nullptr, false);
  EXPECT_EQ(Names(report.value("installedApps", json::array())),
            (std::set<std::string>{"brightium", "embercode", "firefox", "modelstudio", "quill", "relay", "tern"}))
      << report.dump(2);
  auto quill = App(report, "quill");
  ASSERT_TRUE(quill);
  // Under the users folder as the tool names it (the system drive joined with "Users"), not
  // as the registry spells it.
  EXPECT_EQ(quill->value("pathInstall", ""), "C:\\Users\\" + w.User() + "\\.local\\share\\quill-editor-0.9");
  const std::string log = w.Log();
  EXPECT_THAT(log, HasSubstr("Successfully uploaded logs"));
  // The diagnostics ran the Windows commands; one that Wine lacks is recorded like any failure.
  const std::string proxy = ReadText(w.DataDir() + "/proxy.log");
  EXPECT_THAT(proxy, HasSubstr("Command: netsh.exe winhttp show proxy"));
  EXPECT_THAT(proxy, HasSubstr("Command: reg.exe query HKLM\\Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings /s"));
  // Wine has no route.exe: its section holds the runner's error.
  const std::string connection = ReadText(w.DataDir() + "/connection.log");
  EXPECT_THAT(connection, HasSubstr("===== Route Selection: 127.0.0.1 =====\nCommand: route.exe print 127.0.0.1\n"));
  EXPECT_THAT(connection, HasSubstr("ERROR:\nexec: \"route.exe\": executable file not found"));
  const std::string security = ReadText(w.DataDir() + "/network_security.log");
  EXPECT_THAT(security, HasSubstr("===== Network Configuration ====="));
  EXPECT_THAT(security, HasSubstr("Command: ipconfig.exe /all"));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(fs::exists(w.Exe()));
  EXPECT_TRUE(fs::exists(w.DataDir() + "/tavenrick.discover.log"));
}

// Without --ca the backend's certificate is checked against the system's certificate store:
// a CA in the store's roots is trusted, and the run completes.
TEST_F(Wine, WithoutCAFileTheSystemRootStoreIsTrusted) {
  WineWorld w;
  ASSERT_TRUE(w.Ready());
  ASSERT_TRUE(w.TrustInSystemStore(ReadText(w.Server().CA())));
  auto o = w.Run(w.ArgsWithoutCA({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  EXPECT_TRUE(AcceptedReport(w.Server().Received()).is_object()) << w.Describe(o);
  // The diagnostics' own TLS check trusts the same store.
  const std::string connection = ReadText(w.DataDir() + "/connection.log");
  EXPECT_THAT(connection, HasSubstr("===== TLS Connection =====\nStatus: SUCCESS\n")) << connection;
}

// A backend whose CA is in no store is refused: the run fails before any request is answered.
TEST_F(Wine, WithoutCAFileAnUnknownIssuerIsRefused) {
  WineWorld w;
  ASSERT_TRUE(w.Ready());
  auto o = w.Run(w.ArgsWithoutCA());
  EXPECT_EQ(o.status, 1) << w.Describe(o);
  EXPECT_TRUE(w.Server().Received().empty()) << w.Describe(o);
  EXPECT_THAT(w.Log(), HasSubstr("SSL certificate problem: unable to get local issuer certificate"));
}

// Folder names outside the ANSI code page (Cyrillic, CJK) everywhere a path is taken: an MCP
// file's folder and a skill folder in the profile, the installed
// application, the data folder (XDG_DATA_HOME) and the token file (an argument). Every
// finding names its exact path; the log file is where the data folder says.
TEST_F(Wine, NamesOutsideTheCodePageAreReadAndReported) {
  Options opts;
  opts.probes = [](json& probes) {
    for (auto& p : probes) {
      if (p.value("associatedAppName", "") == "ModelStudio") p["paths"] = json::array({"\\Program Files\\Студия-工作室*"});
    }
  };
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  const std::string folder = "настройки-設定";
  const std::string skill = "отчёт-报告";
  const fs::path profile = w.Profile();
  const fs::path skillDir = profile / ".embercode/skills" / skill;
  w.RemoveAtEnd(skillDir);
  WriteText(skillDir / "SKILL.md", "---\nname: report-writer\ndescription: Reports.\n---\n");
  const fs::path mcpDir = profile / ".relay" / folder;
  w.RemoveAtEnd(mcpDir);
  WriteText(mcpDir / "assistant-mcp.yaml",
            "name: Relay assistant\nmcpServers:\n  - name: unicode-tool\n    command: node\n    args: [\"серверы/工具.js\"]\n");
  const fs::path app = w.Drive() / "Program Files/Студия-工作室 1.0";
  w.RemoveAtEnd(app);
  WriteText(app / "bin/modelstudio.exe", "MZ");
  const fs::path data = w.Drive() / "данные-データ";
  const fs::path tokenDir = w.Drive() / "ключ-鍵";
  w.RemoveAtEnd(data);
  w.RemoveAtEnd(tokenDir);
  fs::create_directories(tokenDir);
  fs::copy_file(w.Server().TokenFile(), tokenDir / "tavenrick.token");
  w.EnvChanges()["XDG_DATA_HOME"] = "C:\\данные-データ";

  auto o = w.Run({"discover", "--ca", w.WinPath(w.Server().CA()), "--token-file", "C:\\ключ-鍵\\tavenrick.token",
                  "--persist"});
  const std::string log = ReadText(data / "tavenrick/tavenrick.discover.log");
  ASSERT_EQ(o.status, 0) << w.Describe(o) << "\nlog in the data folder:\n" << log;
  EXPECT_THAT(log, HasSubstr("Token verified"));
  const json report = AcceptedReport(w.Server().Received());
  ASSERT_TRUE(report.is_object()) << w.Describe(o) << "\nlog in the data folder:\n" << log;
  auto studio = App(report, "modelstudio");
  ASSERT_TRUE(studio) << report.dump(2);
  EXPECT_EQ(studio->value("pathInstall", ""), "C:\\Program Files\\Студия-工作室 1.0");
  auto ember = App(report, "embercode");
  ASSERT_TRUE(ember) << report.dump(2);
  std::map<std::string, std::string> skills;
  for (const auto& sk : ember->value("skills", json::array())) skills[sk.value("name", "")] = sk.value("path", "");
  EXPECT_EQ(skills["report-writer"], w.ProfileWin() + "\\.embercode\\skills\\" + skill + "\\SKILL.md") << ember->dump(2);
  // The MCP file in a folder of such a name, its server's arguments as written.
  auto relay = App(report, "relay");
  ASSERT_TRUE(relay) << report.dump(2);
  json tool;
  for (const auto& m : relay->value("MCPServers", json::array())) {
    if (m.value("name", "") == "unicode-tool") tool = m;
  }
  ASSERT_TRUE(tool.is_object()) << relay->dump(2) << "\nlog in the data folder:\n" << log;
  EXPECT_EQ(tool.value("args", json::array()), json::array({"серверы/工具.js"}));
  // Nothing was made under a name spelled in another code page.
  for (const auto& e : fs::directory_iterator(w.Drive())) {
    EXPECT_EQ(e.path().filename().string().find("Ð"), std::string::npos) << e.path();
  }
}

TEST_F(Wine, MissingTokenFileEndsWithStatusOne) {
  WineWorld w;
  ASSERT_TRUE(w.Ready());
  auto o = w.Run({"discover", "--ca", w.WinPath(w.Server().CA()), "--token-file", "C:\\no-such\\tavenrick.token"});
  EXPECT_EQ(o.status, 1) << w.Describe(o);
  EXPECT_TRUE(w.Server().Received().empty());
  EXPECT_THAT(w.Log(), HasSubstr("Token file does not exist"));
  EXPECT_TRUE(fs::exists(w.Exe()));
}

// A configuration file in the machine-wide folder that its owner, a user, could have
// planted is passed over with a warning naming it and its owner; the run goes on. (Wine
// stores no descriptor for a file made from outside; it reports one made from the Unix
// owner and mode, whose owner is the prefix's user.)
TEST_F(Wine, AConfigFileAUserMayHavePlantedIsPassedOver) {
  WineWorld w;
  ASSERT_TRUE(w.Ready());
  const fs::path shared = w.Drive() / "ProgramData" / "Tavenrick";
  const bool made = fs::create_directories(shared);
  if (made) w.RemoveAtEnd(shared);
  const fs::path planted = shared / "tavenrick.yaml";
  w.RemoveAtEnd(planted);
  std::ofstream(planted) << "log-level: bogus\n";
  auto o = w.Run({"discover", "--ca", w.WinPath(w.Server().CA()), "--token-file", w.WinPath(w.Server().TokenFile()),
                  "--persist"});
  EXPECT_EQ(o.status, 0) << w.Describe(o);
  const std::string log = w.Log();
  EXPECT_THAT(log, HasSubstr("Ignoring config file that others may change")) << log;
  // The path's separators are escaped as the log's format escapes them.
  EXPECT_THAT(log, HasSubstr("refusing C:")) << log;
  EXPECT_THAT(log, testing::ContainsRegex("Tavenrick\\\\+tavenrick\\.yaml: ")) << log;
}

TEST_F(Wine, RefusingBackendFailsTheRunAndKeepsTheInstallation) {
  Options opts;
  opts.faults = {{"agentconfig", {{"status", 401}, {"body", "token revoked"}}}};
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  auto o = w.Run(w.Args());
  EXPECT_EQ(o.status, 1) << w.Describe(o);
  const auto all = w.Server().Received();
  EXPECT_EQ(OfEndpoint(all, "agentconfig").size(), 1u) << "a refusal is not retried";
  EXPECT_TRUE(OfEndpoint(all, "agentping").empty());
  EXPECT_THAT(w.Log(), HasSubstr("unauthorized"));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(w.Exe()));
  EXPECT_TRUE(fs::exists(w.DataDir()));
}

// While one run holds the machine-wide mutex, a second one ends at once with status 0,
// sends nothing and logs nothing.
TEST_F(Wine, SecondInstanceEndsAtOnce) {
  Options opts;
  opts.faults = {{"agentping", {{"delay", "8s"}, {"count", 1}}}};
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  w.Start(w.Args({"--persist"}));
  ASSERT_TRUE(Eventually([&] { return !OfEndpoint(w.Server().Received(), "agentping").empty(); }, 90s))
      << "the first run's ping never arrived";
  const size_t before = w.Server().Received().size();
  const size_t logSize = w.Log().size();
  auto second = w.Run(w.Args({"--persist"}));
  EXPECT_EQ(second.status, 0) << w.Describe(second);
  EXPECT_EQ(w.Server().Received().size(), before) << "the second instance sent requests";
  EXPECT_EQ(Count(w.Log(), "Token verified"), 1u) << "the second instance ran:\n" << w.Log().substr(logSize);
  auto first = testchild::Wait(w.Process(), 150000ms);
  EXPECT_EQ(first, 0) << w.Log();
  EXPECT_EQ(OfEndpoint(w.Server().Received(), "agentdiscovery").size(), 1u);
}

// A free TCP port on 127.0.0.1 (free when asked; the backend takes it right after).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// The backend redirects the configuration request once (to its own address): the redirected
// request keeps its credentials and the run completes.
TEST_F(Wine, RedirectedConfigurationRequestIsFollowed) {
  Options opts;
  opts.port = FreePort();
  ASSERT_GT(opts.port, 0);
  opts.faults = {{"agentconfig", {{"redirect", "127.0.0.1:" + std::to_string(opts.port)}, {"count", 1}}}};
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  const auto configs = OfEndpoint(w.Server().Received(), "agentconfig");
  ASSERT_EQ(configs.size(), 2u) << w.Describe(o);
  EXPECT_THAT(configs[0].answer, ::testing::StartsWith("307"));
  EXPECT_EQ(configs[1].answer, "200");
  EXPECT_THAT(configs[1].headers.dump(), HasSubstr("Bearer ")) << "the credentials survive the redirect";
  EXPECT_EQ(OfEndpoint(w.Server().Received(), "agentdiscovery").size(), 1u);
}

TEST_F(Wine, FaultsOfTheLinuxPlanAreRiddenOut) {
  Options opts;
  // The Linux suite's error burst, and a connection reset in the configuration fetch.
  opts.faults = ErrorBurstFaults();
  opts.faults["osprobes"] = {{"reset", true}, {"count", 1}};
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  const auto all = w.Server().Received();
  EXPECT_EQ(OfEndpoint(all, "osprobes").size(), 2u);
  EXPECT_EQ(OfEndpoint(all, "agentdiscovery").size(), 4u) << w.Describe(o);
  EXPECT_TRUE(AcceptedReport(all).is_object());
  const std::string log = w.Log();
  EXPECT_EQ(Count(log, "Retry attempt failed"), 3u) << log;
  EXPECT_THAT(log, HasSubstr("Communication with zuno restored"));
  const auto pings = PingStatuses(all);
  ASSERT_FALSE(pings.empty());
  EXPECT_EQ(pings.back(), "Stopped");
}

// `text` as UTF-16LE bytes (ASCII input), as wsl.exe writes its listings.
std::string Utf16(const std::string& text) {
  std::string out;
  for (char c : text) out += {c, '\0'};
  return out;
}

// An application that is not installed on Windows, whose alias the lookup inside WSL finds.
void ModelRunnerProbe(json& probes) {
  probes.push_back({{"type", "App"},
                    {"associatedAppName", "ModelRunner"},
                    {"aliases", json::array({"modelrunner"})},
                    {"paths", json::array({"\\Program Files\\ModelRunner*"})}});
}

// What wsl.exe says to the lookups of a user with two distributions, one of them stopped:
// the running list names only Ubuntu (UTF-16LE); the process listing and the alias lookup
// pass through Linux's own output (UTF-8).
std::map<std::string, WineWorld::WslReply> TwoDistributionsOneStopped() {
  return {{"--list", {Utf16("Ubuntu\r\n")}},
          {"ps", {"/init\n-bash\n/usr/local/bin/modelhost-runner serve --port 8080\n"}},
          {"which", {"/usr/local/bin/modelrunner\n"}},
          {"wslpath", {""}}};
}

const std::vector<WineWorld::Distribution> kDistributions = {
    {"{6f1e8a52-0c3b-4d4e-9a5e-1b2c3d4e5f60}", "Ubuntu", "C:\\WSL\\Ubuntu", 1, 2},
    {"{8a2b9c63-1d4c-4e5f-8b6f-2c3d4e5f6071}", "Debian", "C:\\WSL\\Debian", 1, 1},
};

// The user's hive registers two distributions and wsl.exe names one running: the lookups
// inside WSL run through wsl.exe and what they find is reported for the user.
TEST_F(Wine, WslLookupsOfTheUsersRunningDistribution) {
  Options opts;
  opts.probes = ModelRunnerProbe;
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  if (!w.InstallFakeWsl(TwoDistributionsOneStopped())) GTEST_SKIP() << "no stand-in for wsl.exe";
  ASSERT_TRUE(w.RegisterDistributions(kDistributions, kDistributions[0].id));
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  const auto calls = w.WslCalls();
  ASSERT_FALSE(calls.empty()) << w.Describe(o);
  EXPECT_EQ(calls.front(), "--list --running --quiet");
  EXPECT_THAT(calls, ::testing::Contains("ps -eo cmd= -ww --no-headers"));
  EXPECT_THAT(calls, ::testing::Contains("which -a modelrunner"));
  EXPECT_THAT(calls, ::testing::Contains("wslpath -w \\Program Files\\ModelRunner*"));
  const json report = AcceptedReport(w.Server().Received());
  ASSERT_TRUE(report.is_object()) << w.Describe(o);
  // modelhost-runner inside WSL matches the probe's modelhost, for the configured user.
  EXPECT_THAT(report.value("runningProcesses", json::array()), ::testing::Contains("modelhost")) << report.dump(2);
  auto runner = App(report, "modelrunner");
  ASSERT_TRUE(runner) << report.dump(2);
  EXPECT_EQ(runner->value("pathInstall", ""), "/usr/local/bin/modelrunner");
  // The hive's distributions, as the debug record lists them.
  const std::string log = w.Log();
  EXPECT_THAT(log, HasSubstr("WSL distributions of user")) << log;
  EXPECT_THAT(log, HasSubstr("Ubuntu (WSL 2, state 1, default) in C:")) << log;
  EXPECT_THAT(log, HasSubstr("Debian (WSL 1, state 1) in C:")) << log;
}

// wsl.exe is asked only where it can answer: a user whose hive registers no distribution
// never runs it, and no lookup inside WSL is made.
TEST_F(Wine, WslIsNotRunForAUserWithoutDistributions) {
  Options opts;
  opts.probes = ModelRunnerProbe;
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  if (!w.InstallFakeWsl(TwoDistributionsOneStopped())) GTEST_SKIP() << "no stand-in for wsl.exe";
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  EXPECT_TRUE(w.WslCalls().empty()) << ::testing::PrintToString(w.WslCalls());
  const json report = AcceptedReport(w.Server().Received());
  ASSERT_TRUE(report.is_object()) << w.Describe(o);
  EXPECT_FALSE(App(report, "modelrunner")) << report.dump(2);
}

// Registered distributions, but wsl.exe lists none, as it answers LocalSystem (the message,
// UTF-16LE, and a failing status): asked once, and no lookup inside WSL follows.
TEST_F(Wine, WslListingNoDistributionsEndsTheWslLookups) {
  Options opts;
  opts.probes = ModelRunnerProbe;
  WineWorld w(opts);
  ASSERT_TRUE(w.Ready());
  auto replies = TwoDistributionsOneStopped();
  replies["--list"] = {Utf16("Windows Subsystem for Linux has no installed distributions.\r\n"
                             "Distributions can be installed by visiting the Microsoft Store:\r\n"
                             "https://aka.ms/wslstore\r\n"),
                       -1};
  if (!w.InstallFakeWsl(replies)) GTEST_SKIP() << "no stand-in for wsl.exe";
  ASSERT_TRUE(w.RegisterDistributions(kDistributions, kDistributions[0].id));
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << w.Describe(o);
  EXPECT_EQ(w.WslCalls(), std::vector<std::string>{"--list --running --quiet"});
  const json report = AcceptedReport(w.Server().Received());
  ASSERT_TRUE(report.is_object()) << w.Describe(o);
  EXPECT_FALSE(App(report, "modelrunner")) << report.dump(2);
  EXPECT_THAT(report.value("runningProcesses", json::array()), ::testing::Not(::testing::Contains("modelhost")));
}

}  // namespace
