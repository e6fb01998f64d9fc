// e2e_inspect STATE_DIR: prints what the development backend using STATE_DIR received:
// the discovery report (one line per application found, then the whole report as
// indented JSON), the pings, and the log bundle's members.
#include <iostream>
#include <string>

#include "app/summary.h"
#include "received.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: e2e_inspect STATE_DIR\n";
    return 2;
  }
  const auto all = e2e::ReadReceived(argv[1]);
  std::cout << "== Requests received (" << all.size() << ")\n";
  for (const auto& r : all) std::cout << "  " << r.method << " " << r.endpoint << " -> " << r.answer << "\n";

  std::cout << "\n== Discovery report\n";
  const auto reports = e2e::OfEndpoint(all, "agentdiscovery");
  if (reports.empty()) std::cout << "  (none)\n";
  for (const auto& r : reports) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::cout << app::SummaryText(r.body, "  ");
    std::cout << (body.is_discarded() ? r.body : body.dump(2)) << "\n";
  }

  std::cout << "\n== Pings\n";
  for (const auto& r : e2e::OfEndpoint(all, "agentping")) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::string status = body.is_object() ? body.value("status", "?") : "?";
    std::string host = body.is_object() ? body.value("hostname", "") : "";
    std::cout << "  status=" << status << " hostname=" << host << " answer=" << r.answer << "\n";
  }

  std::cout << "\n== Log bundle\n";
  const auto bundles = e2e::OfEndpoint(all, "logbundle");
  if (bundles.empty()) std::cout << "  (none)\n";
  for (const auto& r : bundles) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) {
      std::cout << "  (undecodable body)\n";
      continue;
    }
    std::cout << "  name=" << body.value("name", "") << " type=" << body.value("type", "")
              << " answer=" << r.answer << "\n";
    auto members = e2e::ArchiveMembers(e2e::DecodeBase64(body.value("data", "")));
    for (const auto& m : members.names) std::cout << "    " << m << "\n";
    if (!members.ok) std::cout << "    (archive could not be read to its end)\n";
  }
  return 0;
}
