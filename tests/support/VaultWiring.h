#pragma once

// The tests' vault: the model with every family of desks built on it and their router attached,
// through the app graph's own vault family (AppGraph::vault), so a test wires what the app wires.
// A port a test leaves empty gets what the graph gives it from elsewhere.

#include "Vantle/App/AppGraph.h"
#include "Vantle/VaultModel/VaultModel.h"

#include <memory>
#include <utility>

namespace vantle::testing {

using VaultWiring = AppGraph::VaultPorts;

inline std::shared_ptr<VaultModel> wireVaultModel(VaultWiring wiring) { return AppGraph::vault(std::move(wiring)).model; }

}  // namespace vantle::testing
