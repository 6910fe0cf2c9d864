#include "VantleDeviceProtocol/PartyRole.h"

namespace vantle {}  // namespace vantle
