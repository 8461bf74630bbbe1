// The front end's calls: one entry (handle_invoke) that every web view's calls go through, the
// command table lookup, argument reading and the hand-off to the command's thread.
#pragma once
#include <string>
#include <string_view>

#include "ipc/command_table.h"
#include "ipc/invoke.h"

// Takes one call from the shell. A view command goes to the "quelto-view-commands" thread; any
// other command of the table goes to route_command. Returns true when the call was taken (it is
// answered now or later, exactly once); false for a name outside the table, or a view command with
// no view-commands thread, which this answers with command_not_found_sentence.
bool handle_invoke(Invoke invoke);

// Gives the call to its row's handler, on the calling thread: a synchronous row reads its
// arguments, runs its body and answers before returning; an asynchronous row starts a task that
// does so. Returns false and leaves the call untouched (unanswered) when the name is no row.
// Every failure of a handler is an answer: argument errors, a row without a body, a body's error
// sentence, and a body that throws.
bool route_command(Invoke& invoke);

// "Command {name} not found": the answer to a name outside the table.
std::string command_not_found_sentence(std::string_view name);

// The answer to a row whose subsystem has not registered a body in this build.
std::string command_unavailable_sentence(std::string_view name);

// The answers to a body that throws instead of answering: view commands, and all others.
inline constexpr const char* kBrowserCommandEnded = "The browser command ended unexpectedly";
inline constexpr const char* kBrowserCommandPanicLine = "a browser command ended in a panic";
std::string command_ended_sentence(std::string_view name);
