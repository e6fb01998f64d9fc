#include "backend/upload.h"

#include <chrono>
#include <vector>

#include "backend/protocol.h"
#include "backend/records.h"
#include "jsonmodel/codec.h"
#include "logging/log.h"
#include "pathtext/pathtext.h"
#include "platform/fs.h"

namespace backend {
namespace {

constexpr auto kLogBundleTimeout = std::chrono::seconds(120);

core::Result<std::string> ReadArchive(const std::string& path) {
  auto opened = platform::InputFile::Open(path);
  if (!opened.ok()) return core::Wrap("unable to open file '" + path + "'", opened.error());
  std::string data;
  data.reserve(static_cast<size_t>(opened->Size()));
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto got = opened->Read(buf.data(), buf.size());
    if (!got.ok()) return core::Wrap("unable to read contents of file '" + path + "'", got.error());
    if (*got == 0) break;
    data.append(buf.data(), *got);
  }
  return data;
}

std::string FileName(const std::string& path) {
  return pathtext::BaseName(path);
}

}  // namespace

core::Error UploadLogBundle(const core::Context& ctx, const std::string& discoveryUser,
                            const std::string& archivePath, const std::string& hostname, const Client& client,
                            const std::string& backendURL, const std::string& token, const RetryRule& rule) {
  auto data = ReadArchive(archivePath);
  if (!data.ok()) return data.error();

  LogBundle bundle = NewLogBundle();
  bundle.Name = FileName(archivePath);
  bundle.Hostname = hostname;
  bundle.Data = jsonmodel::Bytes(data->begin(), data->end());
  std::string().swap(data.value());
  auto body = jsonmodel::Encode(jsonmodel::kContentTypeJSON, bundle);
  if (!body.ok()) return core::Wrap("unable to encode log bundle", body.error());
  bundle.Data = jsonmodel::Bytes();

  Call call;
  call.method = "POST";
  call.url = backendURL + std::string(kLogBundlePath);
  call.token = token;
  call.discoveryUser = discoveryUser;
  call.body = std::move(body.value());
  call.timeout = kLogBundleTimeout;

  RetryLog log;
  log.restored = "Communication with zuno restored";
  log.firstFailure = "Unable to communicate with zuno for log bundle upload. Retrying";
  const RetryOutcome outcome = Retry(
      ctx, rule,
      [&](int, const core::Context& attemptCtx) -> AttemptResult {
        return Exchange(attemptCtx, client, call, {204}, 204, Refusal::kBareSentinel);
      },
      LogHooks(log));
  return outcome.ok ? core::Error() : outcome.Last();
}

logging::LogBundleUploader NewLogBundleUploader(LogBundleUploadOptions options) {
  return [options = std::move(options)](const core::Context& ctx, const std::string& user, const std::string& path,
                                        const std::string& hostname) {
    return UploadLogBundle(ctx, user, path, hostname, *options.client, options.backendURL, options.token,
                           options.retry);
  };
}

}  // namespace backend
