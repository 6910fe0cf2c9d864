#pragma once

// The calls of sd-bus (libsystemd) that the session's bus code makes, reached through the system's
// libsystemd.so.0 opened on the first call rather than linked: only the runs that speak to a bus
// (the menu-bar app's session signals, a notification, the desktop's colour scheme) pay for
// libsystemd and the libraries it brings (gcrypt, lzma, zstd, lz4, libcap); a lane that reads a
// value never maps them. The library is opened by its name from the system's library folders,
// as the dynamic loader would have found it at start (a program that holds the protected group
// runs in secure-execution mode, where no environment variable can change that search).
//
// Each call has the meaning and the result of its sd-bus namesake; when the library cannot be
// opened, or lacks a call, every call that returns a status returns -ENOSYS (a failed bus, which
// the callers already report as no bus) and the others return null.

#include <systemd/sd-bus.h>

#include <cstdint>

namespace vantle::SystemdBus {

// Whether libsystemd was opened with every call below; opens it on first use.
bool isAvailable() noexcept;

int newBus(sd_bus** bus) noexcept;
int openUser(sd_bus** bus) noexcept;
int setFd(sd_bus* bus, int input, int output) noexcept;
int setBusClient(sd_bus* bus, int client) noexcept;
int setMethodCallTimeout(sd_bus* bus, std::uint64_t microseconds) noexcept;
int start(sd_bus* bus) noexcept;
sd_bus* unref(sd_bus* bus) noexcept;
sd_bus* flushCloseUnref(sd_bus* bus) noexcept;
int getFd(sd_bus* bus) noexcept;
int getUniqueName(sd_bus* bus, const char** name) noexcept;
int getEvents(sd_bus* bus) noexcept;
int getTimeout(sd_bus* bus, std::uint64_t* microseconds) noexcept;
int process(sd_bus* bus, sd_bus_message** message) noexcept;
int wait(sd_bus* bus, std::uint64_t microseconds) noexcept;
int addObjectVtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface, const sd_bus_vtable* vtable,
                    void* userdata) noexcept;
int replyMethodReturn(sd_bus_message* call, const char* types, ...) noexcept;
int call(sd_bus* bus, sd_bus_message* message, std::uint64_t microseconds, sd_bus_error* error, sd_bus_message** reply) noexcept;
int callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member, sd_bus_error* error,
               sd_bus_message** reply, const char* types, ...) noexcept;
int callMethodAsync(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path, const char* interface, const char* member,
                    sd_bus_message_handler_t callback, void* userdata, const char* types, ...) noexcept;
int addMatchAsync(sd_bus* bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
                  sd_bus_message_handler_t installCallback, void* userdata) noexcept;
int getPropertyTrivial(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                       sd_bus_error* error, char type, void* value) noexcept;
void errorFree(sd_bus_error* error) noexcept;

int messageNewMethodCall(sd_bus* bus, sd_bus_message** message, const char* destination, const char* path, const char* interface,
                         const char* member) noexcept;
sd_bus_message* messageUnref(sd_bus_message* message) noexcept;
int messageAppend(sd_bus_message* message, const char* types, ...) noexcept;
int messageRead(sd_bus_message* message, const char* types, ...) noexcept;
int messageReadBasic(sd_bus_message* message, char type, void* value) noexcept;
int messageReadStrv(sd_bus_message* message, char*** list) noexcept;
int messageSkip(sd_bus_message* message, const char* types) noexcept;
int messagePeekType(sd_bus_message* message, char* type, const char** contents) noexcept;
int messageEnterContainer(sd_bus_message* message, char type, const char* contents) noexcept;
int messageExitContainer(sd_bus_message* message) noexcept;
const sd_bus_error* messageGetError(sd_bus_message* message) noexcept;
const char* messageGetPath(sd_bus_message* message) noexcept;
const char* messageGetSender(sd_bus_message* message) noexcept;
int messageIsSignal(sd_bus_message* message, const char* interface, const char* member) noexcept;
int messageIsMethodError(sd_bus_message* message, const char* name) noexcept;

}  // namespace vantle::SystemdBus
