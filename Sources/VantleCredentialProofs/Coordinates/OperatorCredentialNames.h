#pragma once

// The names of the source-controlled operator credentials, in the order of the operator catalog
// (OperatorCredentialCatalog), which is built on the proofs: a destination `operator:<name>` is
// checked here, below both, and a test of the catalog keeps the two the same.

#include <algorithm>
#include <array>
#include <string_view>

namespace vantle::OperatorCredentialNames {

inline constexpr std::array<std::string_view, 30> all{
    "cloudflare-api-token",
    "github-operator-token",
    "hetzner-cloud-token",
    "digitalocean-api-token",
    "npm-publish-token",
    "sentry-auth-token",
    "resend-api-key",
    "stripe-operator-key",
    "tailscale-api-key",
    "backblaze-application-key",
    "release-signing",
    "mailbox-ops-app-password",
    "mailbox-alerts-app-password",
    "mailbox-billing-app-password",
    "mailbox-support-app-password",
    "apple-notary-password",
    "corbel-deploy-token",
    "corbel-backup-passphrase",
    "quillmark-web-vercel-token",
    "quillmark-web-analytics-key",
    "tollhouse-state-key",
    "tollhouse-registry-token",
    "ledgerline-plaid-secret",
    "ledgerline-webhook-secret",
    "beacon-pagerduty-token",
    "beacon-statuspage-key",
    "inkwell-openai-key",
    "inkwell-anthropic-key",
    "atrium-mapbox-token",
    "atrium-twilio-token",
};

inline bool contains(std::string_view name) noexcept { return std::find(all.begin(), all.end(), name) != all.end(); }

}  // namespace vantle::OperatorCredentialNames
