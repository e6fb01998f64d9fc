// What the development backend received: its stored request records, the discovery
// report, the pings and the members of an uploaded log bundle.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// One stored request.
struct Received {
  std::string file;      // the record's file name
  std::string endpoint;  // "my-zuno", "agentconfig", "osprobes", "agentdiscovery", "agentping", "logbundle"
  std::string method;
  std::string answer;  // the status the backend chose ("200", "204", "401", ...)
  nlohmann::json headers;
  std::string body;
};

// The records of `<stateDir>/requests`, in the order they were received. Records that
// cannot be read or decoded are passed over.
std::vector<Received> ReadReceived(const std::string& stateDir);

// Only the records of one endpoint.
std::vector<Received> OfEndpoint(const std::vector<Received>& all, std::string_view endpoint);

// Standard base64 (padding optional); empty on malformed input.
std::string DecodeBase64(std::string_view text);

// The member names of a tar.gz (or any archive libarchive reads) held in memory, in
// archive order; `ok` is false when the archive could not be read to its end.
struct Members {
  std::vector<std::string> names;
  bool ok = false;
};
Members ArchiveMembers(const std::string& bytes);

}  // namespace e2e
