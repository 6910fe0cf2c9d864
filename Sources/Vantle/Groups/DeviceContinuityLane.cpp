/*
 * Collects what this machine knows about itself and prints one continuity receipt. The run
 * function parses the arguments before it opens the registry or the identity store, then passes
 * the groups, the local key and the app facts to the resolver, whose receipt goes to report.
 * Failures on the way arrive in run as exceptions and leave as the error document with status 1;
 * only an encoding failure is turned into one inside report. Status 0 says that a receipt was
 * produced, not that continuity holds: that answer is in the receipt.
 */
#include "Vantle/Groups/DeviceContinuityLane.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/RunningAppInstances.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantleDeviceProtocol/DeviceContinuityResolver.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <chrono>
#include <exception>
#include <map>

namespace vantle::DeviceContinuityLane {

namespace {

constexpr std::size_t carriedCharacters = 500;
constexpr std::string_view canonicalBundleIdentifier = "brassfield.quillmark";

struct Options {
    std::string project;
    std::optional<std::string> expectedGroupId;
    std::optional<std::string> expectedDeviceKeyId;
};

// Each argument mistake ends here with the same usage text, so the caller is not told which
// argument was wrong.
[[noreturn]] void refuseUsage() { throw GroupsError::invalid(std::string(usageMessage)); }

// Element 0 is taken to be the lane's flag and is not checked. With "--peer-continuity --project
// p1" the loop reads the pair at 1 and 2 and stops at 3.
Options parse(const std::vector<std::string>& arguments) {
    // The options follow the flag as flag and value pairs; each may be given once.
    std::map<std::string_view, std::optional<std::string>> values{
        {"--project", std::nullopt}, {"--expected-group-id", std::nullopt}, {"--expected-device-key-id", std::nullopt}};
    // A new option needs an entry in both maps: values decides which names are accepted, and the
    // at() lookup below throws for a name without a limit.
    const std::map<std::string_view, std::int64_t> maxLengths{
        {"--project", 128}, {"--expected-group-id", 64}, {"--expected-device-key-id", 128}};
    if (arguments.size() < 2) refuseUsage();
    for (std::size_t index = 1; index < arguments.size(); index += 2) {
        const auto option = values.find(arguments[index]);
        // The order matters: the end() test must come before option->second is read. The three
        // tests refuse an unknown name, a last option without a value, and an option given twice.
        if (option == values.end() || index + 1 >= arguments.size() || option->second) refuseUsage();
        const std::string& value = arguments[index + 1];
        if (!AgentGrammar::isIdentifier(value, maxLengths.at(option->first))) refuseUsage();
        option->second = value;
    }
    // Only the project is required; this check also makes the dereference in the return valid.
    if (!values.at("--project")) refuseUsage();
    return {*values.at("--project"), values.at("--expected-group-id"), values.at("--expected-device-key-id")};
}

std::string standardized(const std::filesystem::path& path) {
    // Normalizing keeps a trailing slash: "/Applications/./X.app/" becomes "/Applications/X.app/",
    // which has no file name, and taking the parent then gives "/Applications/X.app". The root "/"
    // has no file name either and is left as it is.
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal.string();
}

// Drops the fraction of a second: 12:00:00.9 becomes 12:00:00.
BridgeDate now() { return std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now()); }

int report(const DeviceContinuityReceipt& receipt) {
    std::string document;
    try {
        // Encoding finishes before anything is written, so a failure here prints the error
        // document alone and never part of a receipt.
        document = BridgeJSON::encodeString(receipt.toJSON());
    } catch (...) {
        return OperatorLaneOutput::fail(encodingFailureMessage, 1);
    }
    (void)OperatorLaneOutput::emitLine(document);
    return 0;
}

}  // namespace

DeviceContinuityInstallation installation(const std::filesystem::path& bundle, const std::filesystem::path& home) {
    const std::string location = standardized(bundle);
    if (location == standardized(Locations::installedApp())) return DeviceContinuityInstallation::systemApplications;
    if (location == standardized(Locations::userApp(home.string()))) return DeviceContinuityInstallation::userApplications;
    return DeviceContinuityInstallation::other;
}

DeviceContinuityAppFacts appFacts(const std::filesystem::path& bundle, std::optional<std::int64_t> runningInstanceCount,
                                  const std::filesystem::path& home) {
    const std::filesystem::path infoPropertyList = bundle / BundleLayout::infoPropertyList;
    DeviceContinuityAppFacts facts;
    facts.version = PropertyList::topLevelStringOfFile(infoPropertyList, "CFBundleShortVersionString");
    facts.bundleIdentifier = PropertyList::topLevelStringOfFile(infoPropertyList, "CFBundleIdentifier");
    facts.installation = installation(bundle, home);
    // Tests whether a count was given, not its value: a given 0 is kept and the running instances
    // are not counted.
    facts.runningInstanceCount = runningInstanceCount ? *runningInstanceCount : RunningAppInstances::count();
    // A missing bundle identifier compares unequal, so it simply gives false, and the version is
    // tested for presence before it is read. The right identifier and version "1.2" in the user's
    // applications still give false when two instances run.
    facts.canonicalInstance = facts.bundleIdentifier == canonicalBundleIdentifier && facts.version && !facts.version->empty() &&
                              facts.installation != DeviceContinuityInstallation::other && facts.runningInstanceCount == 1;
    return facts;
}

int run(const std::vector<std::string>& arguments) {
    try {
        const Options options = parse(arguments);
        const GroupRegistry registry;
        const std::filesystem::path bundle = Locations::mainBundlePath();
        DeviceIdentityStore store(bundle);
        const BridgeDate generatedAt = now();

        // Looked up only: a machine without a key stays without one.
        const std::optional<LoadedDeviceIdentity> identity = store.loadExistingWithProtection();
        const std::vector<SecretGroup> groups = registry.groups();
        // Both stay empty when the machine has no identity, and the resolver is called all the
        // same, so that case also ends in a receipt.
        std::optional<std::string> localDeviceKeyId;
        std::optional<DeviceContinuityProtection> localDeviceProtection;
        if (identity) {
            localDeviceKeyId = identity->identity->publicKey().keyID();
            // The store and the receipt use separate enums for the protection, matched by raw
            // value; their raw values must be kept in step.
            localDeviceProtection = fromRawValue<DeviceContinuityProtection>(rawValue(identity->protection));
        }
        // Passing no count makes appFacts count the running instances itself.
        const DeviceContinuityAppFacts facts = appFacts(bundle, std::nullopt, UserFolders::home());
        return report(DeviceContinuityResolver::resolve(options.project, options.expectedGroupId, options.expectedDeviceKeyId, groups,
                                                        localDeviceKeyId, localDeviceProtection, facts, generatedAt));
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), carriedCharacters), 1);
    } catch (...) {
        // Catches what does not derive from std::exception; current_exception() has to be called
        // inside the handler.
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(describe(std::current_exception()), carriedCharacters), 1);
    }
}

}  // namespace vantle::DeviceContinuityLane
