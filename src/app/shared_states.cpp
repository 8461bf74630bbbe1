/*
 * Creates each of the six shared states empty and hands it to the application's state registry
 * during start-up.
 */
#include "app/shared_states.h"

#include <memory>

#include "acp/services.h"
#include "app/services.h"
#include "platform/services.h"
#include "preview/services.h"
#include "runs/services.h"

void register_shared_states(App& app) {
  app.states.put(std::make_shared<Runs>());
  app.states.put(std::make_shared<RendererOwner>());
  app.states.put(std::make_shared<AcpSessions>());
  app.states.put(std::make_shared<Servers>());
  app.states.put(std::make_shared<Resources>());
  app.states.put(std::make_shared<DetachedAgents>());
}
