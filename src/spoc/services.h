// What other subsystems use of the assistant and voice.
#pragma once

// Live voice sessions are not part of this build: none is open.
inline void stop_live_voice_sessions() {}
