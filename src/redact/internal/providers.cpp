#include "redact/internal/providers.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <memory>
#include <string>

namespace redact::internal {
namespace {

using B = ProviderFormat::Before;

// The formats, grouped as the README lists them. A row is the provider's documented
// shape: its fixed start, then its alphabet and length. Where a provider documents a
// checksum (GitHub, npm) the row still takes every token of the shape: a token whose
// checksum fails is a mistyped or made-up secret, and still a secret to keep out of a
// report.
constexpr ProviderFormat kProviderFormats[] = {
    // AI providers
    {"OpenAI API key (sk-, sk-proj-, sk-svcacct-, sk-admin-); also the sk- keys of OpenRouter and DeepSeek",
     R"(sk-[A-Za-z0-9_-]{20,})", B::kNotAlnum, "https://platform.openai.com/docs/api-reference/authentication"},
    {"Anthropic API and admin key", R"(sk-ant-[a-z]{2,5}[0-9]{2}-[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://docs.anthropic.com/en/api/overview"},
    {"Hugging Face user access token", R"(hf_[A-Za-z0-9]{30,})", B::kNotLetter,
     "https://huggingface.co/docs/hub/security-tokens"},
    {"Hugging Face organization token", R"(api_org_[A-Za-z0-9]{30,})", B::kNotLetter,
     "https://huggingface.co/docs/hub/security-tokens"},
    {"Groq API key", R"(gsk_[A-Za-z0-9]{20,})", B::kNotLetter, "https://console.groq.com/docs/quickstart"},
    {"xAI API key", R"(xai-[A-Za-z0-9]{20,})", B::kNotLetter, "https://docs.x.ai/docs/tutorial"},
    {"Perplexity API key", R"(pplx-[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://docs.perplexity.ai/guides/getting-started"},
    {"Replicate API token", R"(r8_[A-Za-z0-9]{30,})", B::kNotAlnum, "https://replicate.com/docs/topics/security/api-tokens"},
    {"Google API key (Gemini, Maps, Cloud)", R"(AIza[A-Za-z0-9_-]{35,})", B::kNotLetter,
     "https://cloud.google.com/docs/authentication/api-keys"},
    {"LangSmith API key", R"(lsv2_(?:pt|sk)_[a-f0-9]{32}_[a-f0-9]{10})", B::kNotLetter,
     "https://docs.smith.langchain.com/administration/how_to_guides/organization_management/create_account_api_key"},
    {"Pinecone API key", R"(pcsk_[A-Za-z0-9_]{40,})", B::kNotLetter, "https://docs.pinecone.io/guides/projects/manage-api-keys"},
    {"Tavily API key", R"(tvly-(?:dev-|prod-)?[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://docs.tavily.com/documentation/quickstart"},
    {"Firecrawl API key", R"(fc-[a-f0-9]{32})", B::kNotAlnum, "https://docs.firecrawl.dev/introduction"},
    {"ElevenLabs API key", R"(sk_[a-f0-9]{48})", B::kNotAlnum, "https://elevenlabs.io/docs/api-reference/authentication"},
    {"E2B API key", R"(e2b_[a-f0-9]{40})", B::kNotAlnum, "https://e2b.dev/docs/api-key"},
    {"Jina AI API key", R"(jina_[A-Za-z0-9_-]{40,})", B::kNotLetter, "https://jina.ai/api-dashboard/"},
    // Code hosts and CI
    {"GitHub token (ghp_, gho_, ghu_, ghs_, ghr_)", R"(gh[pousr]_[A-Za-z0-9]{30,})", B::kNotLetter,
     "https://github.blog/engineering/platform-security/behind-githubs-new-authentication-token-formats/"},
    {"GitHub fine-grained personal access token", R"(github_pat_[A-Za-z0-9_]{30,})", B::kNotLetter,
     "https://docs.github.com/en/authentication/keeping-your-account-and-data-secure/managing-your-personal-access-tokens"},
    {"GitLab tokens (glpat-, gldt-, glrt-, glptt-, glcbt-, gloas-, glimt-, glft-, glagent-, glsoat-, glffct-, glwt-)",
     R"(gl(?:pat|dt|rt|ptt|cbt|oas|imt|ft|agent|soat|ffct|wt)-[A-Za-z0-9_-]{20,}(?:\.[A-Za-z0-9_-]{2,})*)",
     B::kNotLetter, "https://docs.gitlab.com/security/tokens/"},
    {"GitLab runner registration token", R"(GR1348941[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://docs.gitlab.com/security/tokens/"},
    {"Bitbucket app password", R"(ATBB[A-Za-z0-9_=.-]{28,})", B::kNotLetter,
     "https://support.atlassian.com/bitbucket-cloud/docs/app-passwords/"},
    {"Bitbucket access token", R"(ATCTT3xFfGN0[A-Za-z0-9_=-]{20,})", B::kNotLetter,
     "https://support.atlassian.com/bitbucket-cloud/docs/access-tokens/"},
    {"Atlassian API token", R"(ATATT3[A-Za-z0-9_=-]{20,})", B::kNotLetter,
     "https://support.atlassian.com/atlassian-account/docs/manage-api-tokens-for-your-atlassian-account/"},
    {"CircleCI personal API token", R"(CCIPAT_[A-Za-z0-9_]{20,})", B::kNotLetter,
     "https://circleci.com/docs/managing-api-tokens/"},
    {"Buildkite API access token", R"(bkua_[a-f0-9]{40})", B::kNotLetter, "https://buildkite.com/docs/apis/managing-api-tokens"},
    {"Azure DevOps personal access token (84 characters, AZDO signature)", R"([A-Za-z0-9]{76}AZDO[A-Za-z0-9]{4})",
     B::kNotAlnum, "https://learn.microsoft.com/en-us/azure/devops/organizations/accounts/use-personal-access-tokens-to-authenticate"},
    {"Sourcegraph access token", R"(sgp_(?:[a-f0-9]{16}_)?[a-f0-9]{40})", B::kNotLetter,
     "https://sourcegraph.com/docs/cli/how-tos/creating_an_access_token"},
    {"Vercel token (vcp_, vci_, vca_, vcr_, vck_)", R"(vc[pikar]_[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://vercel.com/changelog/new-token-formats-and-secret-scanning"},
    {"Netlify personal access token", R"(nfp_[A-Za-z0-9]{36,})", B::kNotLetter,
     "https://docs.netlify.com/api/get-started/#authentication"},
    {"Heroku API key", R"(HRKU-[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://devcenter.heroku.com/articles/authentication"},
    {"Render API key", R"(rnd_[A-Za-z0-9]{20,})", B::kNotLetter, "https://render.com/docs/api"},
    {"Fly.io token", R"(fo1_[A-Za-z0-9_-]{30,})", B::kNotLetter, "https://fly.io/docs/security/tokens/"},
    {"Fly.io macaroon token", R"(fm[12][ar]?_[A-Za-z0-9+/=_-]{40,})", B::kNotLetter, "https://fly.io/docs/security/tokens/"},
    {"Terraform Cloud / HCP Terraform API token", R"([A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]{60,})", B::kNotAlnum,
     "https://developer.hashicorp.com/terraform/cloud-docs/users-teams-organizations/api-tokens"},
    {"Pulumi access token", R"(pul-[a-f0-9]{40})", B::kNotLetter,
     "https://www.pulumi.com/docs/pulumi-cloud/access-management/access-tokens/"},
    {"Supabase management token", R"(sbp_[a-f0-9]{40})", B::kNotLetter, "https://supabase.com/docs/guides/api/api-keys"},
    {"Supabase secret key", R"(sb_secret_[A-Za-z0-9_-]{20,})", B::kNotLetter, "https://supabase.com/docs/guides/api/api-keys"},
    {"PlanetScale service token and password", R"(pscale_(?:tkn|pw|oauth)_[A-Za-z0-9_.-]{30,})", B::kNotLetter,
     "https://planetscale.com/docs/concepts/service-tokens"},
    {"Neon API key", R"(napi_[a-z0-9]{60,})", B::kNotLetter, "https://neon.tech/docs/manage/api-keys"},
    // Package registries
    {"npm access token", R"(npm_[A-Za-z0-9]{36,})", B::kNotLetter, "https://docs.npmjs.com/about-access-tokens"},
    {"PyPI API token", R"(pypi-AgE[A-Za-z0-9_-]{20,})", B::kNotLetter, "https://pypi.org/help/#apitoken"},
    {"RubyGems API key", R"(rubygems_[a-f0-9]{48})", B::kNotLetter, "https://guides.rubygems.org/api-key-scopes/"},
    {"NuGet API key", R"(oy2[a-z0-9]{43})", B::kNotAlnum, "https://learn.microsoft.com/en-us/nuget/nuget-org/scoped-api-keys"},
    {"crates.io API token", R"(cio[A-Za-z0-9]{32})", B::kNotAlnum, "https://doc.rust-lang.org/cargo/reference/registry-authentication.html"},
    {"Docker Hub personal and organization access token", R"(dckr_(?:pat|oat)_[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://docs.docker.com/security/for-developers/access-tokens/"},
    {"Clojars deploy token", R"(CLOJARS_[a-f0-9]{60})", B::kNotLetter,
     "https://github.com/clojars/clojars-web/wiki/Deploy-Tokens"},
    // Clouds
    {"AWS access key id (AKIA, ASIA, ABIA, ACCA)", R"((?:AKIA|ASIA|ABIA|ACCA|A3T[A-Z0-9])[A-Z0-9]{16,})", B::kNotLetter,
     "https://docs.aws.amazon.com/IAM/latest/UserGuide/reference_identifiers.html#identifiers-unique-ids"},
    {"Amazon Bedrock API key", R"(ABSK[A-Za-z0-9+/=]{20,})", B::kNotLetter,
     "https://docs.aws.amazon.com/bedrock/latest/userguide/api-keys.html"},
    {"Google OAuth access token", R"(ya29\.[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://developers.google.com/identity/protocols/oauth2"},
    {"Google OAuth client secret", R"(GOCSPX-[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://support.google.com/cloud/answer/15549257"},
    {"Google OAuth refresh token", R"(1//0[A-Za-z0-9_-]{20,})", B::kNotAlnum,
     "https://developers.google.com/identity/protocols/oauth2"},
    {"Microsoft Entra ID client secret", R"([A-Za-z0-9_~.-]{3}[0-9]Q~[A-Za-z0-9_~.-]{31,})", B::kNotAlnum,
     "https://learn.microsoft.com/en-us/entra/identity-platform/how-to-add-credentials"},
    {"DigitalOcean token (dop_v1_, doo_v1_, dor_v1_)", R"(do[opr]_v1_[a-f0-9]{32,})", B::kNotLetter,
     "https://docs.digitalocean.com/reference/api/create-personal-access-token/"},
    {"Alibaba Cloud AccessKey id", R"(LTAI[A-Za-z0-9]{12,20})", B::kNotAlnum,
     "https://www.alibabacloud.com/help/en/ram/user-guide/create-an-accesskey-pair"},
    {"Tencent Cloud SecretId", R"(AKID[A-Za-z0-9]{32})", B::kNotAlnum,
     "https://www.tencentcloud.com/document/product/598/32675"},
    {"Databricks personal access token", R"(dapi[a-f0-9]{32}(?:-[0-9]+)?)", B::kNotLetter,
     "https://docs.databricks.com/en/dev-tools/auth/pat.html"},
    {"Tailscale key (auth, api, client, scim, webhook)", R"(tskey-[a-z]+-[A-Za-z0-9-]{20,})", B::kNotLetter,
     "https://tailscale.com/kb/1085/auth-keys"},
    // Chat and webhooks
    {"Slack token (xoxb-, xoxp-, xoxa-, xoxr-, xoxs-, xoxe-, xoxc-)", R"(xox[abprsec]-[A-Za-z0-9-]{10,})",
     B::kNotLetter, "https://docs.slack.dev/authentication/tokens"},
    {"Slack rotating token", R"(xoxe\.xox[bp]-[A-Za-z0-9-]{10,})", B::kNotLetter,
     "https://docs.slack.dev/authentication/using-token-rotation"},
    {"Slack app-level token", R"(xapp-[0-9]-[A-Za-z0-9-]{10,})", B::kNotLetter, "https://docs.slack.dev/authentication/tokens"},
    {"Telegram bot token", R"([0-9]{8,10}:AA[A-Za-z0-9_-]{33})", B::kNotDigit,
     "https://core.telegram.org/bots/api#authorizing-your-bot"},
    {"Discord bot token", R"([MNO][A-Za-z0-9_-]{23,27}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,40})", B::kNotAlnum,
     "https://discord.com/developers/docs/reference#authentication"},
    {"Twilio API key SID", R"(SK[0-9a-fA-F]{32})", B::kNotAlnum, "https://www.twilio.com/docs/iam/api-keys"},
    {"SendGrid API key", R"(SG\.[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://www.twilio.com/docs/sendgrid/ui/account-and-settings/api-keys"},
    {"Mailgun API key", R"(key-[a-f0-9]{32})", B::kNotAlnum,
     "https://documentation.mailgun.com/docs/mailgun/api-reference/authentication"},
    {"Mailchimp API key", R"([a-f0-9]{32}-us[0-9]{1,2})", B::kNotAlnum,
     "https://mailchimp.com/developer/marketing/guides/quick-start/"},
    {"Resend API key", R"(re_[A-Za-z0-9]{8}_[A-Za-z0-9]{20,})", B::kNotAlnum,
     "https://resend.com/docs/dashboard/api-keys/introduction"},
    {"Linear API key and OAuth token", R"(lin_(?:api|oauth)_[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://linear.app/developers/graphql"},
    {"Notion integration token", R"(ntn_[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://developers.notion.com/docs/authorization"},
    {"Notion integration secret (older form)", R"(secret_[A-Za-z0-9]{43})", B::kNotAlnum,
     "https://developers.notion.com/docs/authorization"},
    {"Postman API key", R"(PMAK-[A-Za-z0-9-]{20,})", B::kNotLetter,
     "https://learning.postman.com/docs/developer/postman-api/authentication/"},
    {"Figma personal access token", R"(figd_[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://www.figma.com/developers/api#access-tokens"},
    {"Airtable personal access token", R"(pat[A-Za-z0-9]{14}\.[a-f0-9]{64})", B::kNotAlnum,
     "https://airtable.com/developers/web/guides/personal-access-tokens"},
    {"Contentful personal access token", R"(CFPAT-[A-Za-z0-9_-]{40,})", B::kNotLetter,
     "https://www.contentful.com/developers/docs/references/authentication/"},
    {"Typeform personal access token", R"(tfp_[A-Za-z0-9_-]{40,})", B::kNotLetter,
     "https://www.typeform.com/developers/get-started/personal-access-token/"},
    {"HubSpot private app token", R"(pat-(?:na|eu)[0-9]-[a-f0-9]{8}-[a-f0-9-]{27})", B::kNotAlnum,
     "https://developers.hubspot.com/docs/api/private-apps"},
    {"Mapbox secret token", R"(sk\.eyJ[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,})", B::kNotAlnum,
     "https://docs.mapbox.com/accounts/guides/tokens/"},
    // Payments
    {"Stripe secret and restricted key (also Clerk's)", R"((?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,})", B::kNotLetter,
     "https://docs.stripe.com/keys"},
    {"Stripe webhook signing secret", R"(whsec_[A-Za-z0-9+/=]{20,})", B::kNotLetter,
     "https://docs.stripe.com/webhooks#verify-official-libraries"},
    {"Square access token", R"(EAAA[A-Za-z0-9_-]{60,})", B::kNotAlnum,
     "https://developer.squareup.com/docs/build-basics/access-tokens"},
    {"Square OAuth secret and legacy token", R"(sq0(?:atp|csp|idp)-[A-Za-z0-9_-]{22,})", B::kNotLetter,
     "https://developer.squareup.com/docs/build-basics/access-tokens"},
    {"Braintree / PayPal access token", R"(access_token\$(?:production|sandbox)\$[a-z0-9]{16}\$[a-f0-9]{32})",
     B::kNotLetter, "https://developer.paypal.com/braintree/docs/guides/authorization/overview"},
    {"Shopify access token and shared secret", R"(shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32})", B::kNotLetter,
     "https://shopify.dev/docs/apps/build/authentication-authorization/access-tokens"},
    {"Flutterwave secret key", R"(FLWSECK(?:_TEST)?-[a-f0-9]{32}-X)", B::kNotLetter,
     "https://developer.flutterwave.com/docs/authentication"},
    // Observability
    {"Grafana service account token", R"(glsa_[A-Za-z0-9_]{20,})", B::kNotLetter,
     "https://grafana.com/docs/grafana/latest/administration/service-accounts/"},
    {"Grafana Cloud access policy token", R"(glc_[A-Za-z0-9+/=_-]{32,})", B::kNotLetter,
     "https://grafana.com/docs/grafana-cloud/account-management/authentication-and-permissions/access-policies/"},
    {"Sentry auth token (organization, user)", R"(sntry[su]_[A-Za-z0-9+/=_-]{20,})", B::kNotLetter,
     "https://docs.sentry.io/account/auth-tokens/"},
    {"New Relic key (NRAK-, NRII-, NRJS-, NRAA-)", R"(NR(?:AK|II|JS|AA)-[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://docs.newrelic.com/docs/apis/intro-apis/new-relic-api-keys/"},
    {"Honeycomb API key (ingest, management)", R"(hc[ax][im]k_[A-Za-z0-9]{20,})", B::kNotLetter,
     "https://docs.honeycomb.io/get-started/configure/environments/manage-api-keys/"},
    {"Dynatrace token", R"(dt0[a-z][0-9]{2}\.[A-Z0-9]{24}\.[A-Z0-9]{64})", B::kNotAlnum,
     "https://docs.dynatrace.com/docs/manage/identity-access-management/access-tokens-and-oauth-clients/access-tokens"},
    // Secrets managers and keys
    {"HashiCorp Vault token (hvs., hvb., hvr.)", R"(hv[sbr]\.[A-Za-z0-9_-]{20,})", B::kNotLetter,
     "https://developer.hashicorp.com/vault/docs/concepts/tokens#token-prefixes"},
    {"Doppler token (dp.pt., dp.st., dp.sa., dp.ct., dp.scim., dp.audit.)",
     R"(dp\.(?:pt|st|sa|ct|scim|audit)\.(?:[a-z0-9_-]{1,40}\.)?[A-Za-z0-9]{40,})", B::kNotAlnum, "https://docs.doppler.com/reference/auth-token-formats"},
    {"1Password service account token", R"(ops_[A-Za-z0-9+/=_-]{40,})", B::kNotLetter,
     "https://developer.1password.com/docs/service-accounts/"},
    {"Bitwarden Secrets Manager access token", R"(0\.[a-f0-9-]{36}\.[A-Za-z0-9]{30}:[A-Za-z0-9+/=]{24})",
     B::kNotAlnum, "https://bitwarden.com/help/access-tokens/"},
    {"age secret key", R"(AGE-SECRET-KEY-(?:PQ-)?1[QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]{58,})", B::kNotLetter,
     "https://age-encryption.org/v1"},
};

RE2::Options ByteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  return o;
}

// The row's pattern behind what may stand before it; group 1 is the token.
std::string Anchored(const ProviderFormat& f) {
  const char* before = f.before == B::kNotLetter  ? "[^A-Za-z]"
                       : f.before == B::kNotAlnum ? "[^A-Za-z0-9_]"
                                                  : "[^0-9]";
  return std::string("(?:^|") + before + ")(" + std::string(f.pattern) + ")";
}

// The table compiled: the set that says which rows occur, and a pattern per row.
struct Compiled {
  Compiled() : set(ByteOptions(), RE2::UNANCHORED) {
    for (const ProviderFormat& f : kProviderFormats) {
      const std::string p = Anchored(f);
      set.Add(p, nullptr);
      rows.push_back(std::make_unique<RE2>(p, ByteOptions()));
    }
    setOK = set.Compile();
  }
  RE2::Set set;
  bool setOK = false;
  std::vector<std::unique_ptr<RE2>> rows;
};

const Compiled& Table() {
  static const Compiled compiled;
  return compiled;
}

void RowSpans(const RE2& re, std::string_view text, std::vector<Span>& spans) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    const size_t start = size_t(m[1].data() - text.data());
    const size_t end = start + m[1].size();
    spans.push_back({start, end});
    pos = std::max(end, size_t(m[0].data() - text.data()) + 1);
  }
}

}  // namespace

std::span<const ProviderFormat> ProviderFormats() { return kProviderFormats; }

void ProviderSpans(std::string_view text, std::vector<Span>& spans) {
  const Compiled& t = Table();
  std::vector<int> found;
  RE2::Set::ErrorInfo error{};
  const re2::StringPiece input(text.data(), text.size());
  if (t.setOK && !t.set.Match(input, &found, &error) && error.kind == RE2::Set::kNoError) return;
  if (!t.setOK || error.kind != RE2::Set::kNoError) {  // the set gave up (out of memory): every row looks
    found.clear();
    for (size_t i = 0; i < t.rows.size(); ++i) found.push_back(int(i));
  }
  for (int i : found) {
    if (t.rows[size_t(i)]->ok()) RowSpans(*t.rows[size_t(i)], text, spans);
  }
}

}  // namespace redact::internal
