// The parts of a probe that need no network: the form body that carries a value, the search of a
// response body for markers, the verdict table, the address reader, the probe's JSON form, and a
// transport that can only report a status.

#include "VantleCredentialProofs/Probes/ConnectivityProver.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/ProbeURL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vantle {
namespace {

SecretBytes probeValue(const std::string& text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

std::string bodyText(const SecretBytes& body) { return std::string(exposedText(body)); }

TEST(ConnectivityFormAuthentication, FixedFieldsComeSortedTheCredentialLastAndNothingCanSplitAField) {
    const ConnectivityFormAuthentication form{"key", {{"b", "2"}, {"a", "1"}}};
    EXPECT_EQ(bodyText(form.encodedBody(probeValue("x y"))), "a=1&b=2&key=x%20y");
    EXPECT_EQ(bodyText(ConnectivityFormAuthentication{"key", {}}.encodedBody(probeValue("v"))), "key=v");
    EXPECT_EQ(bodyText(ConnectivityFormAuthentication{"key", {}}.encodedBody(probeValue("a&b=c+d/%"))), "key=a%26b%3Dc%2Bd%2F%25");
    // Letters of any script, marks and digits pass; other symbols go byte by byte in capitals.
    EXPECT_EQ(bodyText(ConnectivityFormAuthentication{"k", {}}.encodedBody(probeValue("\u00e9-._~\u20ac\u0661"))),
              "k=\u00e9-._~%E2%82%AC\u0661");
    // A credential field also fixed is sent twice, the fixed pair in its place and the credential last.
    EXPECT_EQ(bodyText(ConnectivityFormAuthentication{"key", {{"key", "fixed"}, {"z", "1"}}}.encodedBody(probeValue("v"))),
              "key=fixed&z=1&key=v");
}

TEST(ConnectivityBodyPredicate, MarkersAreFoundCaseSensitivelyUpToCanonicalEquivalence) {
    const ConnectivityBodyPredicate predicate{"\"ok\":true", {"invalid_auth", "revoked"}, {"ip_not_allowed"}};
    auto markers = [&](const std::string& body) {
        return predicate.markers(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    };
    EXPECT_EQ(markers(R"({"ok":true,"error":"revoked"})"), (ConnectivityBodyMarkers{true, true, false}));
    EXPECT_EQ(markers(R"({"OK":TRUE})"), (ConnectivityBodyMarkers{false, false, false}));
    EXPECT_EQ(markers("\xff\xfe\"ok\":true\xc3"), (ConnectivityBodyMarkers{true, false, false}));
    EXPECT_EQ(markers("ip_not_allowed invalid_auth"), (ConnectivityBodyMarkers{false, true, true}));
    const ConnectivityBodyPredicate accented{"caf\u00e9", {""}, {}};
    const std::string decomposed = "un cafe\u0301 noir";
    EXPECT_EQ(accented.markers(ByteView(reinterpret_cast<const std::uint8_t*>(decomposed.data()), decomposed.size())),
              (ConnectivityBodyMarkers{true, false, false}))
        << "an empty marker never matches";
}

TEST(ConnectivityProver, TheVerdictTableRanksSourceOverCredentialOverSuccess) {
    const ConnectivityProbe header{"GET", "https://a.test/", "Authorization", "", {200, 401}, {401, 403}, std::nullopt, std::nullopt};
    ConnectivityProbe body = header;
    body.bodyPredicate = ConnectivityBodyPredicate{"ok", {"no"}, {"blocked"}};
    struct Case {
        const ConnectivityProbe* probe;
        ConnectivityObservation observation;
        ConnectivityStatus status;
    };
    const std::vector<Case> cases = {
        {&header, {200, std::nullopt}, ConnectivityStatus::reachable},
        {&header, {401, std::nullopt}, ConnectivityStatus::reachable},  // success is tested first
        {&header, {403, std::nullopt}, ConnectivityStatus::unauthorized},
        {&header, {500, std::nullopt}, ConnectivityStatus::unreachable},
        {&body, {200, std::nullopt}, ConnectivityStatus::unreachable},
        {&body, {200, ConnectivityBodyMarkers{true, true, true}}, ConnectivityStatus::sourceNotPermitted},
        {&body, {200, ConnectivityBodyMarkers{true, true, false}}, ConnectivityStatus::unauthorized},
        {&body, {200, ConnectivityBodyMarkers{true, false, false}}, ConnectivityStatus::reachable},
        {&body, {302, ConnectivityBodyMarkers{true, false, false}}, ConnectivityStatus::unreachable},
        {&body, {403, ConnectivityBodyMarkers{false, false, false}}, ConnectivityStatus::unreachable},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectivityProver::classify(*c.probe, c.observation), c.status) << c.observation.statusCode;
}

// A transport that can only report a status, counting what it was asked.
class StatusOnlyTransport final : public HTTPStatusProbing {
public:
    int statusCode(const std::string&, const std::string&, ProbeHeaders headers) const override {
        ++calls;
        lastHeader = headers.entries.empty() ? std::string() : headers.entries.front().first;
        return 200;
    }
    mutable std::atomic<int> calls{0};
    mutable std::string lastHeader;
};

TEST(ConnectivityProver, AStatusOnlyTransportProvesHeaderProbesAndReportsBodyProbesUnreachable) {
    auto transport = std::make_shared<StatusOnlyTransport>();
    const ConnectivityProver prover(transport);
    const ConnectivityProbe header{"GET", "https://a.test/", "X-Key", "", {200}, {401}, std::nullopt, std::nullopt};
    ConnectivityProbe form = header;
    form.formAuthentication = ConnectivityFormAuthentication{"key", {}};
    const BridgeDate now{};
    const std::string longName(70, 'n');
    const ConnectivityResult proved = prover.prove(longName, probeValue("value"), header, std::nullopt, std::nullopt, now);
    EXPECT_EQ(proved.status, ConnectivityStatus::reachable);
    EXPECT_EQ(proved.credential, std::string(64, 'n'));
    EXPECT_EQ(transport->lastHeader, "X-Key");
    const ConnectivityResult refused = prover.prove("mail", probeValue("value"), form, std::nullopt, std::nullopt, now);
    EXPECT_EQ(refused.status, ConnectivityStatus::unreachable);
    EXPECT_FALSE(refused.providerStatusCode);
    EXPECT_EQ(transport->calls.load(), 1);

    // A result reads back whole; absent members stay absent.
    const ConnectivityResult sourced =
        ConnectivityResult::make("cf", ConnectivityStatus::sourceNotPermitted, 200, BridgeDate(std::chrono::seconds(1767225600)),
                                 "manifest:cf", "sha256:" + std::string(64, 'a'), std::nullopt);
    const std::string encoded = BridgeJSON::encodeString(sourced.toJSON());
    EXPECT_NE(encoded.find("\"status\":\"source-not-permitted\""), std::string::npos);
    EXPECT_EQ(encoded.find("note"), std::string::npos);
    EXPECT_EQ(ConnectivityResult::decode(BridgeJSON::decode(encoded)), sourced);
    EXPECT_EQ(BridgeJSON::encodeString(proved.toJSON()).find("probeSource"), std::string::npos);
}

TEST(ConnectivityProbe, ItsJsonLeavesAbsentPartsOutAndReadsNullAsAbsent) {
    ConnectivityProbe probe{"POST", "https://a.test/x", "Authorization", "Bearer ", {200}, {401}, std::nullopt, std::nullopt};
    EXPECT_EQ(BridgeJSON::encodeString(probe.toJSON()),
              R"({"headerName":"Authorization","headerValuePrefix":"Bearer ","method":"POST","successStatuses":[200],)"
              R"("unauthorizedStatuses":[401],"url":"https:\/\/a.test\/x"})");
    nlohmann::json withNull = BridgeJSON::decode(BridgeJSON::encode(probe.toJSON()));
    withNull["bodyPredicate"] = nullptr;
    EXPECT_EQ(ConnectivityProbe::decode(withNull), probe);
    probe.formAuthentication = ConnectivityFormAuthentication{"key", {{"a", "1"}}};
    probe.bodyPredicate = ConnectivityBodyPredicate{"ok", {"no"}, {}};
    EXPECT_EQ(ConnectivityProbe::decode(BridgeJSON::decode(BridgeJSON::encode(probe.toJSON()))), probe);
    withNull.erase("url");
    EXPECT_THROW((void)ConnectivityProbe::decode(withNull), DocumentError);
}

// libcurl and the resolver read each of these as an IPv4 address (2130706433, 0x7f.1, 0177.0.0.1
// and 127.1 are all 127.0.0.1), so the host a person approves would not read as the one reached.
TEST(ProbeURL, ANumericHostIsACanonicalDottedQuadOrNothing) {
    struct Case {
        const char* host;
        bool parses;
    };
    const std::vector<Case> cases = {
        {"2130706433", false},
        {"0x7f.1", false},
        {"0177.0.0.1", false},
        {"127.1", false},
        {"0", false},
        {"1.2.3.4.5", false},
        {"999.1.1.1", false},
        {"127.0.0.256", false},
        {"127.0.0.01", false},
        {"0x7f.0.0.1", false},
        {"127.0.0.0x1", false},
        {"127.0.0.0X", false},
        {"api.acme.10", false},
        {"1.2.3", false},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.0.0.1", true},
        {"0x7f.example", true},
        {"api.3com.test", true},
        {"1.2.3.4a", true},
        {"0xg", true},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("https://") + c.host + ":8443/v1";
        const auto url = ProbeURL::parse(text);
        EXPECT_EQ(url.has_value(), c.parses) << c.host;
        EXPECT_EQ(isUnreadableNumericHost(c.host), !c.parses) << c.host;
        if (url) {
            EXPECT_EQ(url->host, c.host);
        }
    }
}

// An IPv6 address that holds an IPv4 one is connected to that IPv4 address, which its hex does not
// show: mapped and compatible forms are refused in every spelling, and a literal that is no
// address at all is refused too.
TEST(ProbeURL, AnIPv6HostThatHoldsAnIPv4AddressIsNothing) {
    struct Case {
        const char* host;
        bool parses;
        bool holdsIPv4;
    };
    const std::vector<Case> cases = {
        {"[::ffff:7f00:1]", false, true},
        {"[0:0:0:0:0:ffff:7f00:1]", false, true},
        {"[::ffff:127.0.0.1]", false, true},
        {"[::FFFF:7F00:0001]", false, true},
        {"[0000:0000:0000:0000:0000:ffff:7f00:0001]", false, true},
        {"[::0:ffff:7f00:1]", false, true},
        {"[0::ffff:a00:1]", false, true},
        {"[::ffff:0:0]", false, true},
        {"[::7f00:1]", false, true},
        {"[::127.0.0.1]", false, true},
        {"[0:0:0:0:0:0:7f00:1]", false, true},
        {"[::2]", false, true},
        {"[::1]", true, false},
        {"[::]", true, false},
        {"[0:0:0:0:0:0:0:1]", true, false},
        {"[2001:db8::1]", true, false},
        {"[64:ff9b::7f00:1]", true, false},
        {"[::ffff:0:7f00:1]", true, false},
        {"[fe80::1:2:3:4:5]", true, false},
        // No address at all.
        {"[1:2]", false, false},
        {"[:::]", false, false},
        {"[1:::2]", false, false},
        {"[1::2::3]", false, false},
        {"[:1::2]", false, false},
        {"[1:2:3:4:5:6:7:8:9]", false, false},
        {"[1::2:3:4:5:6:7:8]", false, false},
        {"[12345::1]", false, false},
        {"[::ffff:127.0.0.01]", false, false},
        {"[::ffff:127.0.1]", false, false},
        {"[1.2.3.4::]", false, false},
        {"[::1.2.3.4:5]", false, false},
    };
    for (const Case& c : cases) {
        const auto url = ProbeURL::parse(std::string("https://") + c.host + ":8443/v1");
        EXPECT_EQ(url.has_value(), c.parses) << c.host;
        EXPECT_EQ(isIPv4InIPv6Host(c.host), c.holdsIPv4) << c.host;
        if (url) {
            EXPECT_EQ(url->host, c.host);
        }
    }
}

TEST(ProbeURL, OnlyAnAbsoluteAddressWithAHostParses) {
    struct Case {
        const char* text;
        bool parses;
        const char* host;
        bool userInfo;
    };
    const std::vector<Case> cases = {
        {"https://api.acme.test/v1?x=1#f", true, "api.acme.test", false},
        {"https://api.acme.test:8443", true, "api.acme.test", false},
        {"https://user:pw@api.acme.test/", true, "api.acme.test", true},
        {"https://[::1]:443/", true, "[::1]", false},
        {"https://api.acme.test/{id}", true, "api.acme.test", false},
        {"mailto:someone@acme.test", false, "", false},
        {"/relative/path", false, "", false},
        {"https:///no-host", false, "", false},
        {"https://a b.test/", false, "", false},
        {"https://acme.test/%zz", false, "", false},
        {"https://acme.test:99999/", false, "", false},
        {"1https://acme.test/", false, "", false},
        // The host the person reads is the host reached: nothing a resolver or libcurl decodes.
        {"https://local%68ost/", false, "", false},
        {"https://api.provider.com%2Eexample.net/", false, "", false},
        {"https://a.com%2Eevil.net/", false, "", false},
        {"https://api.acme.test./", false, "", false},
        {"https://api..acme.test/", false, "", false},
        {"https://api_acme.test/", false, "", false},
        {"https://[::1%25eth0]/", false, "", false},
        {"https://[fe80::1]:8443/", true, "[fe80::1]", false},
        {"https://192.0.2.1/", true, "192.0.2.1", false},
        {"https://api.acme.test:/", true, "api.acme.test", false},
        {"https://api.acme.test:1:2/", false, "", false},
        {"https://[::1]x/", false, "", false},
        {"https://[::1/", false, "", false},
        {"https://[::1]:/", true, "[::1]", false},
    };
    for (const Case& c : cases) {
        const auto url = ProbeURL::parse(c.text);
        EXPECT_EQ(url.has_value(), c.parses) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->hasUserInfo, c.userInfo) << c.text;
    }
    EXPECT_FALSE(ProbeURL::parse("https://" + std::string(64, 'a') + ".test/").has_value());
    EXPECT_TRUE(ProbeURL::parse("https://" + std::string(63, 'a') + ".test/").has_value());
    EXPECT_TRUE(probeHostsEqual("API.Acme.test", "api.acme.TEST"));
    EXPECT_FALSE(probeHostsEqual("api.acme.test", "api.acme.test."));
}

}  // namespace
}  // namespace vantle
