// Front-end recovery: every page instance of the main window announces itself with an identity of
// its own. When a new identity replaces the one on record, every run and protocol session of the
// old page is stopped, and the new page learns whether there was work to stop (so it can offer to
// resume the conversations that were running).
#pragma once
#include <functional>
#include <string_view>

#include "app/services.h"
#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

inline constexpr const char* kInvalidFrontendIdentity = "Invalid frontend identity.";
inline constexpr size_t kMaxFrontendIdentity = 128;

// The runs and sessions a take-over looks at and stops.
struct FrontEndWork {
  std::function<bool()> has_live_run;   // the runs state holds at least one live run
  std::function<bool()> sessions_busy;  // a protocol session is busy
  std::function<void()> stop_all_runs;
  std::function<void()> stop_all_sessions;
};

// The application's runs and sessions.
FrontEndWork front_end_work(App& app);

// Runs under the owner's lock: records the first identity (false), answers the stored answer for the
// same identity, and for another identity stops all runs and sessions and answers whether there was
// work.
bool claim_front_end(RendererOwnerRecord& owner, std::string_view identity, const FrontEndWork& work);

// `prepare_frontend`: checks the identity (1 to 128 bytes), then claims under the lock.
Result<bool> prepare_frontend(RendererOwner& owner, std::string_view identity, const FrontEndWork& work);

Status register_front_end_commands();
