#include "diagnostics/pac.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace diagnostics {
namespace {

struct Transfer {
  const core::Context* ctx = nullptr;
  std::string path;
  std::ofstream file;
  bool opened = false;
  core::Error fileErr;  // creation or write failure, reported as such
  bool createFailed = false;

  bool Open() {
    if (opened) return true;
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
      const int e = errno;
      fileErr = core::Error::New("open " + path + ": " + std::error_code(e, std::generic_category()).message());
      createFailed = true;
      return false;
    }
    opened = true;
    return true;
  }
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->Open()) return 0;
  t->file.write(data, static_cast<std::streamsize>(size * n));
  if (!t->file) {
    const int e = errno;
    t->fileErr = core::Error::New("write " + t->path + ": " + std::error_code(e, std::generic_category()).message());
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
    if (status != 0 && t.opened) return core::Wrap(copyFailed, cause);
    return core::Wrap(getFailed, cause);
  }
  if (!t.Open()) return core::Wrap(createFailed, t.fileErr);
  t.file.close();
  if (!t.file) return core::Wrap(copyFailed, core::Error::New("close " + destPath + ": write failed"));
  return {};
}

}  // namespace diagnostics
