#pragma once

// Test seams of the test build.
//
// Every seam that lets a test reach past a real part of the system is declared here and
// nowhere else, and every one of them is compiled only when VANTLE_TEST_HOOKS is defined,
// which only the test build (-DVANTLE_TEST_HOOKS=ON) does. A release build holds none of them
// and no setting, variable or file can switch one on: agents run as the same user as the
// person, so a runtime switch would be a way around the person.

#if defined(VANTLE_TEST_HOOKS)

namespace vantle::TestHooks {

}  // namespace vantle::TestHooks

#endif
