#include "scanner/internal/profile_scan.h"

#include <utility>

#include "scanner/internal/paths.h"

namespace scanner {

ProfileScan::ProfileScan(ScanState& state, core::Context ctx, ProfileScanOptions options)
    : s(state),
      ctx(std::move(ctx)),
      user(std::move(options.user)),
      profilePath(std::move(options.profilePath)),
      systemRoot(std::move(options.systemRoot)),
      run(options.run ? std::move(options.run) : ScannerCommandRunner()),
      installListings(options.installListings != nullptr ? *options.installListings : ownInstallListings_),
      links(internal::LinkRule::ForProfile(
          *state.fs, {.profilePath = profilePath,
                      .barriers = internal::LinkBarriers::For(HostPathStyle(), systemRoot, options.otherProfiles)})),
      apps(options.apps != nullptr ? *options.apps : noApps_) {}

void ProfileScan::Pause(core::Duration d) const { scanner::Pause(ctx, d); }

}  // namespace scanner
