#include "VantleRecoveryPersistence/EncryptionSafeguards.h"

#include <gtest/gtest.h>
