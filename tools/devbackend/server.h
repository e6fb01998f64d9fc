// The development backend: an HTTPS server on 127.0.0.1 that serves the backend
// information document, the agent configuration and the probe list from JSON files of
// its state folder, stores every request it receives there (one file per request),
// checks the bearer token of every request, and misbehaves on request of the tests.
//
// State folder:
//   ca.pem ca.key server.pem server.key  its CA and server certificate (made on first start)
//   token.key                           HMAC-SHA256 key of the tokens it mints and accepts
//   my-zuno.json                        optional; default {"url":"https://127.0.0.1","port":PORT}
//   agentconfig.json osprobes.json      answers of the two GET endpoints (made on first start)
//   faults.json                         optional fault plan, read on every request
//   address                             "https://127.0.0.1:PORT" once the server listens
//   requests/NNNNNN-PORT-ENDPOINT.json  one record per request received
//
// Fault plan: a JSON object keyed by endpoint ("my-zuno", "agentconfig", "osprobes",
// "agentdiscovery", "agentping", "logbundle"); each value is a rule or a list of rules
// used in order. A rule applies to its next "count" requests (all of them when absent):
//   "status": N      answer N (with "body", default "injected fault", and "retryAfter":
//                    "TEXT" sent as the Retry-After header)
//   "delay": "2s"    wait before answering (alone: then answer normally)
//   "hang": true     never answer (until the server stops)
//   "redirect": "host:port"  answer 307 to https://host:port with the same path
//                            (a value with a scheme, "http://host:port", keeps it)
//   "bodySize": N    make the answer's body N bytes long (the body text repeated)
//   "endless": true  answer "status" (default 200) with a body that never ends
//   "reset": true    announce the whole body, send half of it and drop the connection
//   "trickle": "1s"  send the body one byte per interval
//                    (both use the normal answer, or "status" with "body" when given)
// Writing a different plan resets the counters.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace devbackend {

struct ServerOptions {
  std::string state_dir;
  int port = 0;  // 0: an ephemeral port
  // Offer TLS 1.2 at most, to test clients that require TLS 1.3.
  bool tls12_only = false;
  // A fault plan applied before the one of faults.json (same format), for the command line.
  std::string faults_json;
  // Where the address is written; default: <state>/address.
  std::string address_file;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  // Stops the server if it still runs.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the state folder, binds 127.0.0.1 and starts serving on a thread of its
  // own. Returns once connections are accepted, or the reason it cannot start.
  [[nodiscard]] core::Error Start();
  // The bound port and "https://127.0.0.1:PORT".
  int Port() const;
  std::string Address() const;
  // Wakes hanging and delayed answers, stops listening and joins the server thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the state folder's token key, creating it (32 random bytes, mode 0600) if missing.
[[nodiscard]] core::Result<std::string> LoadOrCreateTokenKey(const std::string& state_dir);

}  // namespace devbackend
