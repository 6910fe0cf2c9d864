/*
 * Makes one synchronous Read call to the settings portal over a user bus connection opened just
 * for it, unwraps the number in the reply and maps it to a ColorScheme. A failure at any step
 * gives the same result as a person with no preference, so callers cannot tell the two apart.
 */
#include "VantlePlatform/Session/DesktopColorScheme.h"
#include "VantlePlatform/Session/SystemdBus.h"

#include <cstdint>

namespace vantle::DesktopColorScheme {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

// Reads a uint32 wrapped in one or two variants (Read answers v(v(u)) on older portals, v(u) on some).
bool readWrappedUnsigned(sd_bus_message* reply, std::uint32_t& value) {
    int depth = 0;
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        if (SystemdBus::messagePeekType(reply, &type, &contents) <= 0) return false;
        if (type == SD_BUS_TYPE_UINT32) return SystemdBus::messageReadBasic(reply, SD_BUS_TYPE_UINT32, &value) > 0;
        // `depth` counts the variants already entered: for v(v(u)) the loop enters at 0 and 1,
        // then reads the number at 2. A third variant is refused, which also bounds the loop.
        if (type != SD_BUS_TYPE_VARIANT || depth == 2) return false;
        if (SystemdBus::messageEnterContainer(reply, SD_BUS_TYPE_VARIANT, contents) <= 0) return false;
        ++depth;
    }
}

}  // namespace

ColorScheme fromPortalValue(unsigned value) {
    if (value == 1) return ColorScheme::dark;
    if (value == 2) return ColorScheme::light;
    return ColorScheme::noPreference;
}

ColorScheme read(std::chrono::milliseconds limit) {
    sd_bus* bus = nullptr;
    if (SystemdBus::openUser(&bus) < 0 || bus == nullptr) return ColorScheme::noPreference;
    // sd-bus counts in microseconds, so the default 500 ms is passed as 500000.
    SystemdBus::setMethodCallTimeout(bus, static_cast<std::uint64_t>(limit.count()) * 1000);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ColorScheme scheme = ColorScheme::noPreference;
    if (SystemdBus::callMethod(bus, portalService, portalPath, settingsInterface, "Read", &error, &reply, "ss",
                               "org.freedesktop.appearance", "color-scheme") >= 0) {
        std::uint32_t value = 0;
        if (readWrappedUnsigned(reply, value)) scheme = fromPortalValue(value);
    }
    // Reached whether or not the call succeeded; the connection goes last, after the reply that
    // came over it.
    SystemdBus::errorFree(&error);
    SystemdBus::messageUnref(reply);
    SystemdBus::flushCloseUnref(bus);
    return scheme;
}

}  // namespace vantle::DesktopColorScheme
