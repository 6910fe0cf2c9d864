/*
 * Builds the table of the bundle's components, keyed by name, from the paths in BundleLayout.
 */
#include "VantlePlatform/CodeComponents.h"

#include "VantlePlatform/Files/BundleLayout.h"

namespace vantle {

// Built on the first call and shared by reference after it. The map iterates in name order (cli
// before main), so a caller that needs the fixed order goes through walkOrder. A component that is
// a single file gives the same path twice and an empty bundle identifier.
const std::map<std::string, CodeComponentContract, std::less<>>& CodeComponents::contracts() {
    // The server of the loopback SSH lane is the component "viridid", built as vt-assistd.
    static const std::map<std::string, CodeComponentContract, std::less<>> table = {
        {"main", {"brassfield.vantle.private.main", ".", std::string(BundleLayout::appExecutable), "brassfield.quillmark"}},
        {"recoveryHelper",
         {"brassfield.vantle.private.recovery-helper", std::string(BundleLayout::recoveryHelperBundle),
          std::string(BundleLayout::recoveryHelperExecutable), "brassfield.quillmark.recovery-helper"}},
        {"cli",
         {"brassfield.vantle.private.cli", std::string(BundleLayout::commandLineTool), std::string(BundleLayout::commandLineTool), ""}},
        {"viridid",
         {"brassfield.vantle.private.viridid", std::string(BundleLayout::assistServer), std::string(BundleLayout::assistServer), ""}},
        {"custodyBroker",
         {std::string(custodyBrokerCodeIdentifier), std::string(BundleLayout::custodyBroker), std::string(BundleLayout::custodyBroker),
          ""}},
    };
    return table;
}

}  // namespace vantle
