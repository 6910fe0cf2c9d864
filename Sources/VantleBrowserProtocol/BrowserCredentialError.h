#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the browser credential documents: connector manifests, the connector
// registry, import requests and envelopes, capture statements, attestations and envelopes.
// `invalid` for a document or an input that breaks a rule, `io` for the registry's folder and lock.
using BrowserCredentialError = RuleError<struct BrowserCredentialRules>;

}  // namespace vantle
