// A discover run and a local scan over a home holding the configuration formats today's
// AI tools write, a broken skill file first: the report holds every server, plugin and
// skill of it.
#include "formats_home.h"
#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

TEST(EndToEnd, TodaysFormatsAreAllReportedDespiteABrokenSkillFile) {
  Options opts;
  opts.probes = [](json& probes) { probes = formats::Probes(); };
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  formats::Build(w.Home());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);

  auto reports = e2e::OfEndpoint(w.Received(), "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u) << Describe(o, w);
  json report = json::parse(reports[0].body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << reports[0].body;
  EXPECT_EQ(formats::Differences(report), "") << report.dump(2);
  // The broken files are named in the log, with the reason.
  EXPECT_THAT(w.Log(), HasSubstr("Unable to decode skill file. Skipping..."));
  EXPECT_THAT(w.Log(), HasSubstr("0-broken/SKILL.md"));
  EXPECT_THAT(w.Log(), HasSubstr("Unable to read workspace file. Skipping..."));
  // Nothing of the project's dependency folder is reported.
  EXPECT_THAT(report.dump(), ::testing::Not(HasSubstr("dependency-srv")));
}

TEST(ScanEndToEnd, TodaysFormatsAreAllReportedDespiteABrokenSkillFile) {
  Options opts;
  opts.backend = false;
  World w(opts);
  formats::Build(w.Home());
  const std::string probes = w.Path("probes.json");
  WriteText(probes, formats::Probes().dump());
  auto o = w.Run({w.Binary(), "scan", "--probes", probes});
  ASSERT_EQ(o.status, 0) << o.err;

  json report = json::parse(o.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << o.out;
  EXPECT_EQ(formats::Differences(report), "") << report.dump(2);
  EXPECT_THAT(report.dump(), ::testing::Not(HasSubstr("dependency-srv")));
}

}  // namespace
