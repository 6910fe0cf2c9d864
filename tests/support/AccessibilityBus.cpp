/*
 * Reads and drives other programs' accessible trees over D-Bus with synchronous GLib calls. A walk
 * first asks the session bus for the accessibility bus's address, connects there once, and goes
 * down from the registry's root through the children of each node. Both public walks hand that
 * traversal a visitor, which makes further calls on the same connection. Replies are handled as
 * printed text, so searches and parsing here depend on GVariant's print format. A failed
 * connection or call shows up as empty text and not as an exception, so a walk passes over what it
 * can't read.
 */
#include "support/AccessibilityBus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {
namespace {

// One client connection to a bus, held for a whole walk: a walk reads a few calls of each of a
// few hundred nodes, and a `gdbus` program for each call made a walk take a minute on a busy
// machine.
class BusClient {
public:
    // On failure the connection stays null, which makes every later call return empty text. The
    // message-bus flag has GLib introduce the client to the bus daemon and obtain a unique name,
    // which the daemon requires before it routes calls.
    explicit BusClient(const std::string& address) {
        GError* error = nullptr;
        connection_ =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        g_clear_error(&error);
    }
    ~BusClient() {
        if (connection_ == nullptr) return;
        (void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    // A copy would close and unreference the same connection a second time.
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // The reply of `interfaceAndMethod` (for example "org.a11y.atspi.Accessible.GetRoleName") on
    // `path` of `destination`, printed as `gdbus call` prints it; empty when the call fails, as
    // gdbus then prints nothing on its output. `parameters` (a floating value, or none) is taken.
    std::string call(const std::string& destination, const std::string& path, const std::string& interfaceAndMethod,
                     GVariant* parameters = nullptr) {
        // The last dot separates the two parts: "org.a11y.atspi.Accessible.GetRoleName" gives
        // interface "org.a11y.atspi.Accessible" and method "GetRoleName".
        const auto dot = interfaceAndMethod.rfind('.');
        if (connection_ == nullptr || dot == std::string::npos) {
            // No call will consume the floating value on this path, so it is sunk and released
            // here to keep the ownership promise.
            if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
            return {};
        }
        const std::string interface = interfaceAndMethod.substr(0, dot), method = interfaceAndMethod.substr(dot + 1);
        GError* error = nullptr;
        // A null reply type accepts whatever the method returns; the wait ends after 10000 ms, so
        // a hung application can't block a walk for good.
        GVariant* reply = g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                                      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        g_clear_error(&error);
        if (reply == nullptr) return {};
        gchar* printed = g_variant_print(reply, TRUE);
        std::string text = std::string(printed) + "\n";
        g_free(printed);
        g_variant_unref(reply);
        return text;
    }
    std::string property(const std::string& destination, const std::string& path, const char* interface, const char* name) {
        return call(destination, path, "org.freedesktop.DBus.Properties.Get", g_variant_new("(ss)", interface, name));
    }
    // The (bus name, object path) pairs of the children of a node.
    std::vector<std::pair<std::string, std::string>> children(const std::string& destination, const std::string& path) {
        // The "objectpath" word is optional because GVariant annotates only the first element of
        // an array: "([(':1.5', objectpath '/a'), (':1.5', '/b')],)" gives both pairs.
        static const std::regex reference(R"(\('([^']+)', (?:objectpath )?'(/[^']*)'\))");
        std::vector<std::pair<std::string, std::string>> found;
        const std::string listed = call(destination, path, "org.a11y.atspi.Accessible.GetChildren");
        for (std::sregex_iterator at(listed.begin(), listed.end(), reference), end; at != end; ++at) found.emplace_back((*at)[1], (*at)[2]);
        return found;
    }

private:
    GDBusConnection* connection_ = nullptr;
};

// Visits every node of every application registered on the accessibility bus, at most 2000, on
// one connection: `visit(bus, destination, path)`.
template <class Visit>
void walk(const std::string& sessionAddress, Visit&& visit) {
    const std::string address = accessibilityBusAddress(sessionAddress);
    if (address.empty()) return;
    BusClient bus(address);
    std::vector<std::pair<std::string, std::string>> pending = bus.children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
    std::set<std::pair<std::string, std::string>> seen;
    // The limit counts distinct nodes, while the pending list may hold repeats; the set also ends
    // cycles in a tree that links back to itself.
    while (!pending.empty() && seen.size() < 2000) {
        const auto [destination, path] = pending.back();
        pending.pop_back();
        if (!seen.insert({destination, path}).second) continue;
        // Children are queued before the visit, since a visitor that triggers actions may change
        // or remove this node.
        for (auto& child : bus.children(destination, path)) pending.push_back(std::move(child));
        visit(bus, destination, path);
    }
}

}  // namespace

std::string accessibilityBusAddress(const std::string& sessionAddress) {
    BusClient session(sessionAddress);
    const std::string reply = session.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress");
    // The address lies between the first and last quote: "('unix:path=/tmp/x',)" gives
    // "unix:path=/tmp/x". An empty reply has no quote and gives no address.
    const auto open = reply.find('\''), close = reply.rfind('\'');
    if (open == std::string::npos || close <= open) return {};
    return reply.substr(open + 1, close - open - 1);
}

std::vector<AccessibleNode> accessibleTree(const std::string& sessionAddress) {
    std::vector<AccessibleNode> nodes;
    walk(sessionAddress, [&](BusClient& bus, const std::string& destination, const std::string& path) {
        AccessibleNode node;
        node.role = bus.call(destination, path, "org.a11y.atspi.Accessible.GetRoleName");
        node.roleNumber = bus.call(destination, path, "org.a11y.atspi.Accessible.GetRole");
        node.name = bus.property(destination, path, "org.a11y.atspi.Accessible", "Name");
        node.description = bus.property(destination, path, "org.a11y.atspi.Accessible", "Description");
        // Text is requested only from nodes that list its interface, and only for offsets 0 to
        // 1000.
        const std::string interfaces = bus.call(destination, path, "org.a11y.atspi.Accessible.GetInterfaces");
        if (interfaces.find("org.a11y.atspi.Text") != std::string::npos)
            node.text = bus.call(destination, path, "org.a11y.atspi.Text.GetText", g_variant_new("(ii)", 0, 1000));
        nodes.push_back(std::move(node));
    });
    return nodes;
}

std::vector<std::string> callEveryAction(const std::string& sessionAddress, const std::function<bool(const std::string&)>& skip,
                                         bool pushButtonsToo) {
    std::vector<std::string> called;
    walk(sessionAddress, [&](BusClient& bus, const std::string& destination, const std::string& path) {
        const std::string role = bus.call(destination, path, "org.a11y.atspi.Accessible.GetRoleName");
        const std::string name = bus.property(destination, path, "org.a11y.atspi.Accessible", "Name");
        // The quotes are part of the match, so a longer role name that merely contains these words
        // is not skipped. The skip function receives the printed reply, such as "(<'Save'>,)", so
        // it should search within it rather than compare for equality.
        if ((!pushButtonsToo && role.find("'push button'") != std::string::npos) || skip(name)) return;
        if (bus.call(destination, path, "org.a11y.atspi.Accessible.GetInterfaces").find("org.a11y.atspi.Action") == std::string::npos)
            return;
        const std::string count = bus.property(destination, path, "org.a11y.atspi.Action", "NActions");
        // The count arrives as "(<3>,)"; parsing from the first digit gives 3. An empty reply has
        // no digit and gives 0, so the loop doesn't run.
        const auto digits = count.find_first_of("0123456789");
        const int actions = digits == std::string::npos ? 0 : std::atoi(count.c_str() + digits);
        for (int i = 0; i < actions; ++i) {
            // The action's name is read before it is performed, because performing it may take the
            // node away.
            const std::string action = bus.call(destination, path, "org.a11y.atspi.Action.GetName", g_variant_new("(i)", i));
            (void)bus.call(destination, path, "org.a11y.atspi.Action.DoAction", g_variant_new("(i)", i));
            called.push_back(name + ": " + action);
        }
    });
    return called;
}

}  // namespace vantle::testing
