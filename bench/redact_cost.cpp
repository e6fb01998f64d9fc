// The redactor's throughput on a realistic process listing of 10 MB, read as one text,
// and on texts built to be its worst cases, each of those at two sizes to show that the
// cost grows linearly. Exits 1 when the listing runs below the floor given as the first
// argument (default 30 MB/s) or a worst case costs more than three times as much for
// twice the input; a second argument measures only the cases whose name holds it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "redact/redact.h"

namespace {

// Processor time of this process: other work on the machine does not count.
double CPUSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

constexpr size_t kListingSize = 10 << 20;
constexpr size_t kWorstSize = 4 << 20;  // and twice that

std::string Repeat(const std::string& head, const std::string& unit, size_t size) {
  std::string s = head;
  while (s.size() < size) s += unit;
  return s;
}

// Lines of a process listing as "ps -eo pid,user,args" prints them on a developer's
// machine: long browser and editor command lines, language servers, containers, MCP
// servers (some with credentials), daemons.
std::string Listing(size_t size) {
  const char* lines[] = {
      "/usr/lib/firefox/firefox -contentproc -childID 7 -isForBrowser -prefsLen 31342 -prefMapSize 244898 "
      "-jsInitLen 277276 -parentBuildID 20241118 -appDir /usr/lib/firefox/browser {3e0f2a5c-9a1b-4c53-8f2d} 1234 true tab",
      "/opt/google/chrome/chrome --type=renderer --crashpad-handler-pid=2210 --enable-crash-reporter=,stable "
      "--display-capture-permissions-policy-allowed --change-stack-guard-on-fork=enable --lang=en-US "
      "--num-raster-threads=4 --enable-main-frame-before-activation --renderer-client-id=12 "
      "--time-ticks-at-unix-epoch=-1702884000012345 --launch-time-ticks=123456789 --shared-files=v8_context_snapshot_data:100 "
      "--field-trial-handle=3,i,1234567890123456789,9876543210987654321,262144 --variations-seed-version=20241217-050123.456000",
      "/usr/share/code/code --type=utility --utility-sub-type=node.mojom.NodeService --lang=en-US --service-sandbox-type=none "
      "--enable-crash-reporter=0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d,no_channel --user-data-dir=/home/jane/.config/Code "
      "--standard-schemes=vscode-webview,vscode-file --secure-schemes=vscode-webview,vscode-file --shared-files",
      "node /home/jane/.vscode/extensions/ms-python.vscode-pylance-2024.12.1/dist/server.bundle.js --cancellationReceive="
      "file:4d2c1b0a9f8e7d6c5b4a39281706f5e4d3c2b1a0 --node-ipc --clientProcessId=2211",
      "npx -y @modelcontextprotocol/server-github",
      "node /home/jane/.npm/_npx/3b1f2a/node_modules/.bin/mcp-server-filesystem /home/jane/projects /home/jane/notes",
      "docker run -i --rm -e GITHUB_PERSONAL_ACCESS_TOKEN=ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8 -e GITHUB_TOOLSETS=repos "
      "ghcr.io/github/github-mcp-server:v0.26.0",
      "python -m vllm.entrypoints.openai.api_server --model meta-llama/Llama-3.1-8B-Instruct --port 8000 --max-model-len 8192 "
      "--api-key abc123def456",
      "/usr/bin/ollama serve",
      "uvx mcp-server-fetch --user-agent ModelContextProtocol/1.0 --ignore-robots-txt",
      "mcp-remote https://mcp.example.com/sse --header Authorization:Bearer_x --transport sse-only",
      "/usr/lib/systemd/systemd --user",
      "/usr/bin/gnome-shell",
      "/usr/libexec/gsd-keyboard",
      "/usr/bin/pipewire",
      "sshd: jane@pts/0",
      "-bash",
      "tmux new-session -s work",
      "/usr/bin/python3 /usr/bin/networkd-dispatcher --run-startup-triggers",
      "java -Xmx2g -Dfile.encoding=UTF-8 -Djavax.net.ssl.trustStorePassword=changeit -jar /opt/app/app-2.3.1.jar --spring.profiles.active=prod",
      "kubectl port-forward svc/grafana 3000:80 -n monitoring",
      "postgres: 15/main: checkpointer",
      "/usr/sbin/mysqld --basedir=/usr --datadir=/var/lib/mysql --plugin-dir=/usr/lib/mysql/plugin --log-error=/var/log/mysql/error.log",
      "node server.js --port 3000 --db postgresql://app:S3cretPw@db.internal:5432/app?sslmode=require",
  };
  std::string s;
  s.reserve(size + 1024);
  unsigned pid = 1000;
  size_t k = 0;
  while (s.size() < size) {
    s += std::to_string(pid++) + " jane     ";
    s += lines[k++ % std::size(lines)];
    s += '\n';
  }
  return s;
}

struct Case {
  const char* name;
  std::string head, unit;
};

double MBps(const std::string& text) {
  const double start = CPUSeconds();
  const std::string out = core::RedactText(text);
  const double seconds = CPUSeconds() - start;
  return double(text.size()) / (1 << 20) / std::max(seconds, 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
  const double floor = argc > 1 ? std::atof(argv[1]) : 30.0;
  const std::string only = argc > 2 ? argv[2] : "";  // measure only the cases whose name holds this
  bool ok = true;
  if (std::string("process listing").find(only) != std::string::npos) {
    const std::string listing = Listing(kListingSize);
    const double mbps = MBps(listing);
    std::printf("%-40s %9.1f MB/s (%zu bytes; floor %.1f)\n", "process listing (10 MB, one text)", mbps,
                listing.size(), floor);
    ok = ok && mbps >= floor;
  }
  const std::vector<Case> cases = {
      {"eyJa.eyJ + eyJ...", "eyJa.eyJ", "eyJ"},
      {".eyJa.eyJa...", "", ".eyJa"},
      {"eyJ-eyJ-...", "", "eyJ-"},
      {"quotes '\"'\"...", "", "'\""},
      {"backslashes and quotes (Windows)", "C:\\x.exe ", "\\\\\\\""},
      {"carets (Windows)", "C:\\x.exe ", "^\"^"},
      {"separators =:=:", "", "=:"},
      {"secret names api_key=api_key=", "", "api_key="},
      {"at signs a:b@", "", "a:b@"},
      {"URL starts ://a:b@", "", "://a:b@/"},
      {"query &token=&token=", "", "&token="},
      {"flags --token --token", "", "--token "},
      {"nested quoted words", "sh -c \"", "a 'b c' "},
      {"token prefixes ghp_ghp_", "", "ghp_"},
      {"glued tokens ghp_...a", "", "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8a"},
      {"escaped quotes \\\"k\\\":", "", "\\\"k\\\":"},
      {"table cells |a|", "|", "a|"},
      {"continued lines \\\\n", "", "a \\\n"},
      {"YAML blocks", "", "password: |\n  v\n"},
      {"wide spaces", "", "--token\xC2\xA0"},
      {"calls x(\"a\",", "", "SetEnvironmentVariable(\"a\","},
      {"long value", "--seed ", "Ab1"},
  };
  for (const Case& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    const double small = MBps(Repeat(c.head, c.unit, kWorstSize));
    const double large = MBps(Repeat(c.head, c.unit, 2 * kWorstSize));
    const bool linear = large * 1.5 >= small;  // twice the input for at most three times the time
    std::printf("%-40s %9.1f MB/s at 4 MB, %9.1f at 8 MB%s\n", c.name, small, large, linear ? "" : "  NOT LINEAR");
    ok = ok && linear;
  }
  return ok ? 0 : 1;
}
