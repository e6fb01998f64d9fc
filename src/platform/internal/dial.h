// What DialTCP does before it opens a socket, the same on every OS: the addresses to try
// and the port number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform::internal {

// True when `host` is an IPv4 or IPv6 address literal (the OS's parser decides).
bool IsIPLiteral(const std::string& host);

// The addresses to dial for `host`: the host itself when it is an address literal, else
// the addresses its name resolves to (LookupHost's error when it does not resolve).
[[nodiscard]] core::Result<std::vector<std::string>> DialAddresses(const core::Context& ctx, std::string_view host);

// The port of a dial: decimal digits only, at most 65535; else the error
// `dial tcp: invalid port "PORT"`.
[[nodiscard]] core::Result<uint16_t> ParseDialPort(std::string_view port);

}  // namespace platform::internal
