/*
 * Forwards sd-bus calls to libsystemd, which is opened at run time, so the program can start on a
 * system without it. Each wrapper asks loaded() for the shared table of function pointers and
 * passes its arguments on unchanged. When the table is missing, wrappers that return int give a
 * negative errno and those that return a pointer give null, so callers can handle a missing
 * library like any failed call. Ownership, order of calls and threading follow sd-bus's own rules;
 * nothing here adds locking or keeps a bus.
 */
#include "VantlePlatform/Session/SystemdBus.h"

#include "VantlePlatform/Base/SystemLibrary.h"

#include <cerrno>
#include <cstdarg>

namespace vantle::SystemdBus {

namespace {

// Every call the bus code makes; the variadic ones through their va_list forms.
#define VANTLE_SYSTEMD_BUS_CALLS(X)                                                                                                        \
    X(sd_bus_new)                                                                                                                          \
    X(sd_bus_open_user)                                                                                                                    \
    X(sd_bus_set_fd)                                                                                                                       \
    X(sd_bus_set_bus_client)                                                                                                               \
    X(sd_bus_set_method_call_timeout)                                                                                                      \
    X(sd_bus_start)                                                                                                                        \
    X(sd_bus_unref)                                                                                                                        \
    X(sd_bus_flush_close_unref)                                                                                                            \
    X(sd_bus_get_fd)                                                                                                                       \
    X(sd_bus_get_unique_name)                                                                                                              \
    X(sd_bus_get_events)                                                                                                                   \
    X(sd_bus_get_timeout)                                                                                                                  \
    X(sd_bus_process)                                                                                                                      \
    X(sd_bus_wait)                                                                                                                         \
    X(sd_bus_add_object_vtable)                                                                                                            \
    X(sd_bus_reply_method_returnv)                                                                                                         \
    X(sd_bus_call)                                                                                                                         \
    X(sd_bus_call_methodv)                                                                                                                 \
    X(sd_bus_call_method_asyncv)                                                                                                           \
    X(sd_bus_add_match_async)                                                                                                              \
    X(sd_bus_get_property_trivial)                                                                                                         \
    X(sd_bus_error_free)                                                                                                                   \
    X(sd_bus_message_new_method_call)                                                                                                      \
    X(sd_bus_message_unref)                                                                                                                \
    X(sd_bus_message_appendv)                                                                                                              \
    X(sd_bus_message_readv)                                                                                                                \
    X(sd_bus_message_read_basic)                                                                                                           \
    X(sd_bus_message_read_strv)                                                                                                            \
    X(sd_bus_message_skip)                                                                                                                 \
    X(sd_bus_message_peek_type)                                                                                                            \
    X(sd_bus_message_enter_container)                                                                                                      \
    X(sd_bus_message_exit_container)                                                                                                       \
    X(sd_bus_message_get_error)                                                                                                            \
    X(sd_bus_message_get_path)                                                                                                             \
    X(sd_bus_message_get_sender)                                                                                                           \
    X(sd_bus_message_is_signal)                                                                                                            \
    X(sd_bus_message_is_method_error)

// One pointer per listed call, named and typed after the header's declaration. decltype does not
// evaluate its operand, so naming the functions here creates no link-time need for the library. To
// add a call, extend the list above and write a wrapper.
struct Calls {
#define VANTLE_SYSTEMD_BUS_FIELD(name) decltype(&::name) name = nullptr;
    VANTLE_SYSTEMD_BUS_CALLS(VANTLE_SYSTEMD_BUS_FIELD)
#undef VANTLE_SYSTEMD_BUS_FIELD
};

// The library's calls, or null when it cannot be opened whole. Opened once and never closed: a
// bus object outlives any one caller.
const Calls* loaded() noexcept {
    return SystemLibrary::loadedOnce<Calls>("libsystemd.so.0", [](Calls& into, const auto& lookUp) {
        // One missing symbol makes the result false, so callers never meet a table with a null
        // entry and need to test only the table pointer.
        bool found = true;
// lookUp stands before && found so that it runs for each name, even after an earlier one was not
// found.
#define VANTLE_SYSTEMD_BUS_LOOKUP(name) found = lookUp(into.name, #name) && found;
        VANTLE_SYSTEMD_BUS_CALLS(VANTLE_SYSTEMD_BUS_LOOKUP)
#undef VANTLE_SYSTEMD_BUS_LOOKUP
        return found;
    });
}

#undef VANTLE_SYSTEMD_BUS_CALLS

// Negative like sd-bus's own errors, so a single r < 0 test covers both a failed call and a
// missing library.
constexpr int unavailable = -ENOSYS;

}  // namespace

// The first call of this or any wrapper triggers the loading.
bool isAvailable() noexcept { return loaded() != nullptr; }

// Gives a bus that is not yet connected: setFd, setBusClient and similar settings come next, then
// start(). openUser() instead returns one that is already set up and started.
int newBus(sd_bus** bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_new(bus) : unavailable;
}

int openUser(sd_bus** bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_open_user(bus) : unavailable;
}

// Must come before start(). The two descriptors may be the same, as for a socket.
int setFd(sd_bus* bus, int input, int output) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_set_fd(bus, input, output) : unavailable;
}

// Nonzero means the peer is a message bus, so the connection registers itself there with a Hello
// call and gets a unique name; zero means a direct peer. To be set before start().
int setBusClient(sd_bus* bus, int client) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_set_bus_client(bus, client) : unavailable;
}

// Sets the default that applies to calls made with a timeout of 0, such as call() with
// microseconds 0.
int setMethodCallTimeout(sd_bus* bus, std::uint64_t microseconds) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_set_method_call_timeout(bus, microseconds) : unavailable;
}

int start(sd_bus* bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_start(bus) : unavailable;
}

// Returns null with or without the library, so a caller can release and clear its pointer in one
// step: bus = unref(bus).
sd_bus* unref(sd_bus* bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_unref(bus) : nullptr;
}

// Writes out messages that are still queued before it closes, which may block; unref() only gives
// up the reference.
sd_bus* flushCloseUnref(sd_bus* bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_flush_close_unref(bus) : nullptr;
}

// For use in a poll loop together with getEvents() and getTimeout(). The descriptor stays the
// bus's own and must not be closed by the caller.
int getFd(sd_bus* bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_get_fd(bus) : unavailable;
}

// The name points into the bus object and must not be freed or used after the bus is gone.
int getUniqueName(sd_bus* bus, const char** name) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_get_unique_name(bus, name) : unavailable;
}

// Returns a poll() event mask, which can change after each process() call, so it has to be fetched
// again before each poll.
int getEvents(sd_bus* bus) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_get_events(bus) : unavailable;
}

// Gives an absolute time on the monotonic clock, not a duration, and UINT64_MAX for no timeout. A
// poll loop must subtract the current time first; wait() below takes a relative time.
int getTimeout(sd_bus* bus, std::uint64_t* microseconds) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_get_timeout(bus, microseconds) : unavailable;
}

// Handles at most one step per call: above zero means there may be more, so callers repeat until
// it returns 0 and only then wait. Handlers registered on the bus run inside this call.
int process(sd_bus* bus, sd_bus_message** message) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_process(bus, message) : unavailable;
}

int wait(sd_bus* bus, std::uint64_t microseconds) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_wait(bus, microseconds) : unavailable;
}

// The vtable and userdata are kept by pointer and must outlive the registration. A null slot ties
// the registration to the life of the bus.
int addObjectVtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface, const sd_bus_vtable* vtable,
                    void* userdata) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_add_object_vtable(bus, slot, path, interface, vtable, userdata) : unavailable;
}

// C cannot pass "..." on to another variadic function, so the arguments go through a va_list to
// the v form. They must match types exactly, as no compiler check applies: "su" needs a const
// char* and then a uint32_t.
int replyMethodReturn(sd_bus_message* call, const char* types, ...) noexcept {
    const Calls* calls = loaded();
    if (!calls) return unavailable;
    va_list arguments;
    va_start(arguments, types);
    const int r = calls->sd_bus_reply_method_returnv(call, types, arguments);
    va_end(arguments);
    return r;
}

// Blocks until the reply, an error or the timeout. On success the caller owns the reply and
// releases it with messageUnref(); a filled error is released with errorFree().
int call(sd_bus* bus, sd_bus_message* message, std::uint64_t microseconds, sd_bus_error* error, sd_bus_message** reply) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_call(bus, message, microseconds, error, reply) : unavailable;
}

// Builds, sends and awaits in one step, with the arguments described by types as in
// replyMethodReturn(). The early return comes before va_start, so each va_start still meets its
// va_end.
int callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member, sd_bus_error* error,
               sd_bus_message** reply, const char* types, ...) noexcept {
    const Calls* calls = loaded();
    if (calls == nullptr) return unavailable;
    va_list arguments;
    va_start(arguments, types);
    const int result = calls->sd_bus_call_methodv(bus, destination, path, interface, member, error, reply, types, arguments);
    va_end(arguments);
    return result;
}

// Returns once the call is queued; the callback runs later from process(), so userdata must live
// until then. Releasing the slot drops the pending callback.
int callMethodAsync(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path, const char* interface, const char* member,
                    sd_bus_message_handler_t callback, void* userdata, const char* types, ...) noexcept {
    const Calls* calls = loaded();
    if (calls == nullptr) return unavailable;
    va_list arguments;
    va_start(arguments, types);
    const int result =
        calls->sd_bus_call_method_asyncv(bus, slot, destination, path, interface, member, callback, userdata, types, arguments);
    va_end(arguments);
    return result;
}

// installCallback reports whether the bus accepted the match, while callback receives the matching
// messages. Both get the same userdata.
int addMatchAsync(sd_bus* bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
                  sd_bus_message_handler_t installCallback, void* userdata) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_add_match_async(bus, slot, match, callback, installCallback, userdata) : unavailable;
}

// Works for fixed-size basic types only, not strings. value is untyped, so its size must fit type:
// 'b' writes a whole int, and a C++ bool would be too small.
int getPropertyTrivial(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                       sd_bus_error* error, char type, void* value) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_get_property_trivial(bus, destination, path, interface, member, error, type, value) : unavailable;
}

void errorFree(sd_bus_error* error) noexcept {
    // Without the library no call ever filled an error, so there is nothing to free.
    if (const Calls* calls = loaded()) calls->sd_bus_error_free(error);
}

// Only creates the message; arguments are added with messageAppend(), and call() sends it. The
// caller owns the new message.
int messageNewMethodCall(sd_bus* bus, sd_bus_message** message, const char* destination, const char* path, const char* interface,
                         const char* member) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_new_method_call(bus, message, destination, path, interface, member) : unavailable;
}

// Strings and errors obtained from a message point into it, so they must be copied before the last
// reference goes.
sd_bus_message* messageUnref(sd_bus_message* message) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_unref(message) : nullptr;
}

int messageAppend(sd_bus_message* message, const char* types, ...) noexcept {
    const Calls* calls = loaded();
    if (calls == nullptr) return unavailable;
    va_list arguments;
    va_start(arguments, types);
    const int result = calls->sd_bus_message_appendv(message, types, arguments);
    va_end(arguments);
    return result;
}

// The variadic arguments are pointers to fill, one for each type: "su" takes a const char** and a
// uint32_t*. Reading moves the message's position on, so values must be read in order.
int messageRead(sd_bus_message* message, const char* types, ...) noexcept {
    const Calls* calls = loaded();
    if (calls == nullptr) return unavailable;
    va_list arguments;
    va_start(arguments, types);
    const int result = calls->sd_bus_message_readv(message, types, arguments);
    va_end(arguments);
    return result;
}

// For 's' the value receives a pointer into the message, not a copy. As above, 'b' needs an int.
int messageReadBasic(sd_bus_message* message, char type, void* value) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_read_basic(message, type, value) : unavailable;
}

// Unlike single strings, the list is newly allocated: the caller frees each string and then the
// array.
int messageReadStrv(sd_bus_message* message, char*** list) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_read_strv(message, list) : unavailable;
}

// Moves past values without reading them; types must describe what stands at the current position.
int messageSkip(sd_bus_message* message, const char* types) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_skip(message, types) : unavailable;
}

// Looks at the next value without moving the position, which lets a reader choose between
// messageRead and messageEnterContainer. A result of 0 means that nothing is left at this level.
int messagePeekType(sd_bus_message* message, char* type, const char** contents) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_peek_type(message, type, contents) : unavailable;
}

// For an array of strings, type is 'a' and contents "s". Inside, reads see only the container's
// elements, and a read that returns 0 marks its end.
int messageEnterContainer(sd_bus_message* message, char type, const char* contents) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_enter_container(message, type, contents) : unavailable;
}

// Pairs with each successful messageEnterContainer(). The contents must have been read or skipped
// to the end first, otherwise sd-bus refuses with an error.
int messageExitContainer(sd_bus_message* message) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_exit_container(message) : unavailable;
}

// The error belongs to the message and must not be passed to errorFree(). Null also when the
// message is not an error reply.
const sd_bus_error* messageGetError(sd_bus_message* message) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_get_error(message) : nullptr;
}

const char* messageGetPath(sd_bus_message* message) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_get_path(message) : nullptr;
}

// Can be null even with the library, for instance on a direct connection where no bus fills in a
// sender.
const char* messageGetSender(sd_bus_message* message) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_get_sender(message) : nullptr;
}

// Three outcomes: above zero for a match, 0 for none, negative on failure. Since -ENOSYS is
// nonzero, only a test for > 0 means a match.
int messageIsSignal(sd_bus_message* message, const char* interface, const char* member) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_is_signal(message, interface, member) : unavailable;
}

// Same three outcomes as messageIsSignal(). A null name matches any error reply.
int messageIsMethodError(sd_bus_message* message, const char* name) noexcept {
    const Calls* calls = loaded();
    return calls ? calls->sd_bus_message_is_method_error(message, name) : unavailable;
}

}  // namespace vantle::SystemdBus
