/*
 * Pairs each error case with a fixed sentence and hands both to the base class, so the text never
 * carries key or input bytes.
 */
#include "VantlePlatform/Crypto/CryptoError.h"

namespace vantle {

namespace {

const char* sentenceFor(CryptoError::Case c) {
    switch (c) {
    case CryptoError::Case::invalidKeyLength: return "The key has the wrong length.";
    case CryptoError::Case::invalidNonceLength: return "The nonce has the wrong length.";
    case CryptoError::Case::invalidPrivateKey: return "The private key is not a valid P-256 scalar.";
    case CryptoError::Case::invalidPublicKey: return "The public key is not a valid P-256 point.";
    case CryptoError::Case::authenticationFailure: return "Authentication failed.";
    case CryptoError::Case::invalidSignature: return "The signature is not valid.";
    case CryptoError::Case::internalFailure: return "The cryptographic library failed.";
    }
    // Reached only by a value outside the enumeration; with no default label, compilers can warn
    // about a new case left without its sentence.
    return "The cryptographic library failed.";
}

}  // namespace

CryptoError::CryptoError(Case c) : CaseError(c, sentenceFor(c)) {}

}  // namespace vantle
