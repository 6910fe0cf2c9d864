#pragma once

// The sealed fields an envelope carries both when it is submitted and when the relay hands it
// back, with their snake_case keys: declared in one place for both forms.

#include "VantleDocuments/DocumentFields.h"

#include <tuple>

namespace vantle::RelayEnvelopeFields {

// Each required as a text (DocumentError otherwise), read in this order.
template <typename Envelope>
constexpr auto sealed() {
    using DocumentFields::field;
    return std::make_tuple(field("group_id", &Envelope::groupId), field("message_id", &Envelope::messageId),
                           field("sender_key_id", &Envelope::senderKeyId), field("recipient_key_id", &Envelope::recipientKeyId),
                           field("nonce", &Envelope::nonce), field("ciphertext", &Envelope::ciphertext),
                           field("signature", &Envelope::signature));
}

}  // namespace vantle::RelayEnvelopeFields
