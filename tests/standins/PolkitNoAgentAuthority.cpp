// A stand-in for polkit on a private system bus where no authentication agent of the desktop serves:
// it takes polkit's name, accepts every agent registration (as polkit does for a process's first
// agent) and answers every authorization check as polkit answers one that asks for authentication
// and finds no agent to ask: not authorized, with its challenge flag. Tests whose app runs as root
// (which a real polkit daemon always authorizes) reach the app's own password dialog through it.
//
//   vt-polkit-no-agent <bus socket>
//
// Writes "ready" on its standard output once it holds the name, then serves until it is ended.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int registerAgent(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

int checkAuthorization(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, "(bba{ss})", 0, 1, 0); }

const sd_bus_vtable authorityTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterAuthenticationAgentWithOptions", "(sa{sv})ssa{sv}", "", registerAgent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterAuthenticationAgent", "(sa{sv})ss", "", registerAgent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", checkAuthorization, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt-polkit-no-agent <bus socket>\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    const std::string address = std::string("unix:path=") + argv[1];
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
                                     authorityTable, nullptr);
    if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0);
    if (r < 0) {
        std::fprintf(stderr, "vt-polkit-no-agent: %s\n", std::strerror(-r));
        return 2;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return 0;
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 0;
    }
}
