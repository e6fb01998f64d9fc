// The discovery report of one user, built from the Scanner's tables.
#pragma once

#include <optional>
#include <string>

#include "backend/records.h"

namespace scanner {

struct Scanner;

// The report of `user` (lower case) from the Scanner's tables, with the found entries
// logged; nullopt when no table has an entry for the user. For a user "domain\name"
// the application tables are also looked up under "name.domain", then "name". The
// caller holds s.mu. No I/O.
std::optional<backend::AgentDiscovery> buildReport(const Scanner& s, const std::string& user);

// Removes the entries stored under `user` from the five tables. The caller holds s.mu.
void removeUserEntries(Scanner& s, const std::string& user);

}  // namespace scanner
