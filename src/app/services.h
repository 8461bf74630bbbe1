// What other subsystems use of the application shell.
#pragma once
#include <optional>
#include <string>

#include "core/guarded.h"

// The front end that owns the workbench's runs and sessions: the identity of the page instance on
// record (none until the first page announces itself) and the answer it was given when it took
// over.
struct RendererOwnerRecord {
  std::optional<std::string> identity;
  bool answer = false;
};

struct RendererOwner {
  Guarded<RendererOwnerRecord> record;
};
