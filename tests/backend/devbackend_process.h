// The development backend binary run as a child process for end-to-end tests: started
// on an ephemeral 127.0.0.1 port in a temporary (or shared) state folder, stopped with
// SIGTERM when the object goes.
#pragma once

#include <string>
#include <vector>

class DevBackendProcess {
 public:
  // Starts `devbackend serve --state <state_dir>` plus `extra` arguments and waits for
  // the address line (at most 20 s). Check Ok() afterwards.
  DevBackendProcess(const std::string& state_dir, const std::vector<std::string>& extra = {});
  // Stops the server (SIGTERM) if it still runs.
  ~DevBackendProcess();
  DevBackendProcess(const DevBackendProcess&) = delete;
  DevBackendProcess& operator=(const DevBackendProcess&) = delete;

  bool Ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& Address() const { return address_; }
  int Port() const;
  // Sends SIGTERM and waits up to `timeout_ms`; the exit status, or -1 on a timeout
  // (the child is then killed) or a death by signal.
  int Terminate(int timeout_ms = 10000);

  // Runs `devbackend <args>` to completion and returns its standard output, trimmed.
  static std::string Run(const std::vector<std::string>& args);

 private:
  int pid_ = -1;
  std::string address_;
};
