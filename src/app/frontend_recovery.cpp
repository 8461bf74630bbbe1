#include "app/frontend_recovery.h"

#include <nlohmann/json.hpp>

#include "ipc/command.h"

FrontEndWork front_end_work(App&) {
  FrontEndWork work;
  // The runs and the protocol sessions keep no tables yet (their shared states are still empty), so
  // there is nothing to look at or stop until they land; these are their stand-ins.
  work.has_live_run = [] { return false; };
  work.sessions_busy = [] { return false; };
  work.stop_all_runs = [] {};
  work.stop_all_sessions = [] {};
  return work;
}

bool claim_front_end(RendererOwnerRecord& owner, std::string_view identity, const FrontEndWork& work) {
  if (!owner.identity) {
    owner.identity = std::string(identity);
    owner.answer = false;
    return false;
  }
  if (*owner.identity == identity) return owner.answer;
  bool had_work = work.has_live_run() || work.sessions_busy();
  // Both stops run on every take-over; had_work only reports what there was.
  work.stop_all_runs();
  work.stop_all_sessions();
  owner.identity = std::string(identity);
  owner.answer = had_work;
  return had_work;
}

Result<bool> prepare_frontend(RendererOwner& owner, std::string_view identity, const FrontEndWork& work) {
  if (identity.empty() || identity.size() > kMaxFrontendIdentity) return fail(kInvalidFrontendIdentity);
  auto held = TRY(owner.record.lock(kPoisonedTask));
  return claim_front_end(*held, identity, work);
}

Status register_front_end_commands() {
  // Asynchronous: the router runs the body on the blocking pool.
  return register_command("prepare_frontend", [](const CommandArgs& args) -> Result<Json> {
    RendererOwner* owner = args.app().states.get<RendererOwner>();
    if (!owner) return fail("The workbench is still starting. Reload the window in a moment.");
    return Json(TRY(prepare_frontend(*owner, args.text("frontendId"), front_end_work(args.app()))));
  });
}
