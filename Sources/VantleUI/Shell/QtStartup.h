#pragma once

// What every application object of this process is made with. The app is setgid, so nothing the
// caller chose may configure the toolkit: the application object gets a command line of the
// program name alone (Qt reads options such as -platformpluginpath, -platform and -stylesheet
// from it), and the app's own logging rules are installed before it exists, so that no
// qtlogging.ini in the home and no rule from elsewhere can turn on Qt's input-event logs, which
// would write typed text to standard error. The environment that could name plugins, styles or
// rules (QT_PLUGIN_PATH, QT_QPA_*, QT_STYLE_OVERRIDE, QT_LOGGING_*) is already gone: the entry
// rebuilt it before anything ran.

namespace vantle::QtStartup {

// The argument count and vector for an application object: the program name alone. Both live
// until the process ends, as Qt requires of them.
int& argumentCount();
char** argumentVector();

// The app's logging rules, as the last word: debug and info output off for every category, Qt's
// own among them (qt.qpa.input*, qt.widgets.*), warnings and critical messages on. Called before
// the application object is made (which reads the rule files) and again at any later time
// without harm.
void installLoggingRules();

// The session's accessibility bus for Qt's bridge in a set-group-ID run, where libdbus reads no
// bus from the environment and Qt's own lookup over the session bus never connects. Before the
// application object: the bus's address, asked of the session bus over a connection of its own
// that is closed again (AccessibilityBus::address), is handed to the bridge (AT_SPI_BUS_ADDRESS),
// which then connects to that bus alone; Qt's session bus stays unconnected, so nothing else of Qt
// (the tray's menu among it) is offered there. Outside such a run Qt finds the bus itself.
void reachAccessibilityBus();

// After the application object: Qt 6.4's bridge, given the address, connects before it listens
// for its connection's "enabled" and so never turns on; this turns it on once. Does nothing when
// no address was handed on, and on a Qt that turns itself on.
void startAccessibilityBridge();

// For a lane that shows a window: the application object, made with the rules above when the
// process has none yet, with no quitting on the last window's close. The lane ends the process
// soon after, so the object lives until then and is never torn down during static destruction.
void ensureLaneApplication();

}  // namespace vantle::QtStartup
