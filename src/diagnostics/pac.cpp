#include "diagnostics/pac.h"

#include <curl/curl.h>

#include <chrono>

#include "platform/fs.h"

namespace diagnostics {
namespace {

struct Transfer {
  const core::Context* ctx = nullptr;
  std::string path;
  platform::RawFile file;
  core::Error fileErr;  // creation or write failure, reported as such
  bool createFailed = false;

  bool Open() {
    if (file.IsOpen()) return true;
    auto created = platform::RawFile::Open(path, platform::RawFile::Mode::kCreateTruncate, 0666);
    if (!created.ok()) {
      fileErr = created.error();
      createFailed = true;
      return false;
    }
    file = std::move(created).value();
    return true;
  }
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->Open()) return 0;
  if (core::Error err = t->file.Write(std::string_view(data, size * n))) {
    t->fileErr = err;
    return 0;
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

}  // namespace

core::Error SavePAC(const core::Context& ctx, const std::string& pacURL, const std::string& destPath) {
  const std::string getFailed = "unable to get PAC from url '" + pacURL + "'";
  const std::string createFailed = "unable to create file '" + destPath + "'";
  const std::string copyFailed = "unable to copy PAC contents to file '" + destPath + "'";
  if (auto err = ctx.Err()) return core::Wrap(getFailed, err);

  CURL* h = curl_easy_init();
  if (h == nullptr) return core::Wrap(getFailed, core::Error::New("unable to create HTTP client"));
  Transfer t;
  t.ctx = &ctx;
  t.path = destPath;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, pacURL.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - core::Clock::now()).count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);

  if (t.createFailed) return core::Wrap(createFailed, t.fileErr);
  if (t.fileErr) return core::Wrap(copyFailed, t.fileErr);
  if (rc != CURLE_OK) {
    core::Error cause = ctx.Err();
    if (!cause) cause = core::Error::New(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    // A response had begun: its body could not be copied completely.
    if (status != 0 && t.file.IsOpen()) return core::Wrap(copyFailed, cause);
    return core::Wrap(getFailed, cause);
  }
  if (!t.Open()) return core::Wrap(createFailed, t.fileErr);
  if (core::Error err = t.file.Close()) return core::Wrap(copyFailed, err);
  return {};
}

}  // namespace diagnostics
