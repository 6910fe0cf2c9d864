/*
 * Runs the broker's half of one exchange: it reads the bootstrap, answers with a hello, builds the
 * session from both, then opens the request, lets the engine answer it and seals the reply. Each
 * step needs the one before it, so an exception leaves the later messages unsent.
 */
#include "VantleCustodyBroker/CustodyBrokerProtocol.h"

#include "VantleCustodyBroker/CustodyBrokerError.h"
#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProcessEndpoint.h"
#include "VantleCustodyProtocol/CustodyProcessSession.h"

#include <optional>

namespace vantle::CustodyBrokerProtocol {

void runOnce(CustodyProcessPipe& pipe, const CustodyBrokerEngine& engine) {
    const CustodyBootstrap bootstrap = CustodyBootstrap::decodeCanonical(pipe.receive());
    // The hello and the session both take this endpoint, so it must be the same object for both.
    const CustodyProcessEndpoint endpoint;
    const CustodyHello hello(bootstrap, endpoint);
    pipe.send(hello.canonicalData());
    CustodyProcessSession session(CustodyProcessRole::broker, endpoint, bootstrap, hello);

    const CustodyEnvelope envelope = CustodyEnvelope::decodeCanonical(pipe.receive());
    // Checked before opening, so an envelope of another kind never reaches the engine.
    if (envelope.kind != CustodyMessageKind::request) throw CustodyBrokerError::protocolFailure();
    // The plaintexts are SecretBytes and the request and response scrub themselves when they go
    // out of scope, on every path out of here.
    const SecretBytes plaintext = session.open(envelope);
    const CustodyRequest request = CustodyRequest::decodeCanonical(plaintext.exposedView());
    const CustodyResponse response = engine.process(request);
    const CustodyEnvelope sealed = session.seal(response.canonicalData().exposedView(), CustodyMessageKind::response);
    pipe.send(sealed.canonicalData());
}

}  // namespace vantle::CustodyBrokerProtocol
