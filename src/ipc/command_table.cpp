/*
 * Holds the fixed command table: for each name, whether it runs Sync or Async, on which thread
 * kind, a number shared by the rows of each group, and its argument names and kinds. A consteval
 * check stops the build if a name is out of shape or repeated, a mode doesn't fit its thread, or
 * counts exceed their bounds. find_command picks a matcher by the name's length from kByLength,
 * which compares the bytes with only the rows of that length using word-sized loads. The remaining
 * functions expose the rows, a row's position, whether a name runs on the view, and words and name
 * lists for argument kinds.
 */
#include "ipc/command_table.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// The arguments of each row, in the order its handler reads them.
namespace rows {
using enum ArgKind;
// Each array is the list a kRows entry points at; a command with no arguments uses {} instead. An
// App entry opens most lists, yet CommandArgs::app() itself reads the view, not a slot.
constexpr ArgSpec prepare_frontend[] = {{"app", App}, {"frontendId", Text}};
constexpr ArgSpec quelto_ui_shot[] = {{"app", App}};
// on is Bool, read with CommandArgs::flag, which throws unless the value is a JSON boolean.
constexpr ArgSpec set_dock_attention[] = {{"app", App}, {"on", Bool}};
// count is Int, read with CommandArgs::integer; a JSON float such as 2.0 is not an integer there
// and throws.
constexpr ArgSpec set_dock_badge[] = {{"app", App}, {"count", Int}};
// system_access_check, _seen and _status take only App, while _open and _request add a Permission.
constexpr ArgSpec system_access_check[] = {{"app", App}};
// Permission is read as text with CommandArgs::text; its names are those of kPermissions, which
// variant_names returns.
constexpr ArgSpec system_access_open[] = {{"app", App}, {"permission", Permission}};
constexpr ArgSpec system_access_request[] = {{"app", App}, {"permission", Permission}};
constexpr ArgSpec system_access_seen[] = {{"app", App}};
// change is a Record, which the body gets through CommandArgs::json as it came; without a
// RecordCheck given to register_command, a record must be an object.
constexpr ArgSpec system_access_set[] = {{"app", App}, {"change", Record}};
constexpr ArgSpec system_access_status[] = {{"app", App}};
// Text values come from CommandArgs::text as a reference into the argument's JSON value, not as a
// copy.
constexpr ArgSpec resolve_message_file[] = {{"app", App}, {"path", Text}, {"basePath", Text}};
constexpr ArgSpec detached_agent_stop[] = {{"app", App}, {"id", Text}};
// links is Records, so a register_command check for this key is given each element of the list in
// turn; it is marked true.
constexpr ArgSpec detached_agents_snapshot[] = {{"app", App}, {"links", Records, true}};
constexpr ArgSpec resource_snapshot[] = {{"app", App}};
constexpr ArgSpec resource_stop[] = {{"app", App}, {"groupId", Text}};
// The terminal rows carry no App entry, and all six run Sync on Main.
constexpr ArgSpec term_kill[] = {{"id", Text}};
// session is the same key that term_run takes first.
constexpr ArgSpec term_kill_session[] = {{"session", Text}};
// since is a Count, read by CommandArgs::count as uint64_t; a negative value throws.
constexpr ArgSpec term_read[] = {{"id", Text}, {"since", Count}};
// cols and rows are Count16, read through the same count accessor as Count; kind_word names them
// "count16".
constexpr ArgSpec term_resize[] = {{"id", Text}, {"cols", Count16}, {"rows", Count16}};
// term_run lists session, command, cwd, cols and rows in that order, with none marked true.
constexpr ArgSpec term_run[] = {
    {"session", Text}, {"command", Text}, {"cwd", Text}, {"cols", Count16}, {"rows", Count16},
};
// input is plain Text, read by reference through CommandArgs::text.
constexpr ArgSpec term_write[] = {{"id", Text}, {"input", Text}};
// For the Runs entry, CommandArgs::runs() takes the Runs state from the app's shared states and
// throws std::logic_error when it is not registered.
constexpr ArgSpec cancel_run[] = {{"runs", Runs}, {"runId", Count}};
// configDir is marked true and cwd is not; the row runs Async on Tasks.
constexpr ArgSpec list_claude_transcripts[] = {{"app", App}, {"configDir", Text, true}, {"cwd", Text}};
constexpr ArgSpec load_draft[] = {{"app", App}, {"projectId", Text}};
// codexHome is the only entry marked true.
constexpr ArgSpec load_history[] = {{"app", App}, {"projectId", Text}, {"codexHome", Text, true}};
constexpr ArgSpec load_history_view[] = {{"app", App}, {"projectId", Text}};
constexpr ArgSpec pause_run[] = {{"runs", Runs}, {"runId", Count}};
constexpr ArgSpec permission_response[] = {{"app", App}, {"runId", Count}, {"line", Text}};
// read_claude_transcript has no App entry; only configDir is marked true.
constexpr ArgSpec read_claude_transcript[] = {{"configDir", Text, true}, {"cwd", Text}, {"id", Text}};
constexpr ArgSpec resume_run[] = {{"runs", Runs}, {"runId", Count}};
// This json key has the Text kind, so the body reads the raw string with CommandArgs::text, not a
// parsed value with CommandArgs::json.
constexpr ArgSpec save_draft[] = {{"app", App}, {"projectId", Text}, {"json", Text}};
constexpr ArgSpec save_history[] = {{"app", App}, {"projectId", Text}, {"json", Text}};
constexpr ArgSpec save_history_view[] = {{"app", App}, {"projectId", Text}, {"json", Text}};
// since and until are Number, read as double, so whole-number JSON values pass too; offset and
// limit are Count, so a negative or fractional value throws.
constexpr ArgSpec search_saved_history[] = {
    {"app", App}, {"sessionIds", Texts}, {"query", Text}, {"since", Number, true}, {"until", Number, true},
    {"offset", Count}, {"limit", Count},
};
// With 26 entries this is the longest list in the table, so table_is_sound fails unless
// kMaxCommandArgs is at least 26; CommandArgs::find scans slots in order, so a key near the end
// takes up to 26 comparisons.
constexpr ArgSpec send_prompt[] = {
    {"app", App}, {"runs", Runs}, {"runId", Count}, {"measureContext", Bool, true}, {"prompt", Text},
    {"cwd", Text}, {"sessionId", Text, true}, {"model", Text, true}, {"effort", Text, true},
    {"permissionMode", Text}, {"binaryPath", Text}, {"systemPrompt", Text, true}, {"extraDirs", Texts, true},
    {"disallowedTools", Texts, true}, {"env", Map, true}, {"driver", Text, true}, {"codexFast", Bool, true},
    {"codexServiceTier", Tier, true}, {"fastMode", Bool, true}, {"mcpConfig", Text, true},
    {"mcpNames", Texts, true}, {"mcpNone", Bool, true}, {"capabilities", Texts, true},
    {"sessionKey", Text, true}, {"paneId", Text, true}, {"inputId", Text, true},
};
constexpr ArgSpec set_aside_draft[] = {{"app", App}, {"projectId", Text}};
constexpr ArgSpec set_aside_history[] = {{"app", App}, {"projectId", Text}};
// inputId is the one entry marked true.
constexpr ArgSpec steer_run[] = {{"app", App}, {"runId", Count}, {"text", Text}, {"inputId", Text, true}};
// summarize has no App entry; its row runs Async on Tasks.
constexpr ArgSpec summarize[] = {
    {"digest", Text}, {"model", Text}, {"binaryPath", Text}, {"kind", Text, true},
    {"fallbackDriver", Text, true}, {"fallbackModel", Text, true}, {"cwd", Text, true},
};
// configDir is marked true, as in read_claude_transcript.
constexpr ArgSpec transcript_goal[] = {{"configDir", Text, true}, {"cwd", Text}, {"sessionId", Text}};
constexpr ArgSpec acp_pause[] = {{"app", App}, {"sessionKey", Text}};
// requestId and outcome are Json: CommandArgs::json returns them as they came, or null when
// absent, with no kind check.
constexpr ArgSpec acp_permission_response[] = {
    {"app", App}, {"sessionKey", Text}, {"requestId", Json}, {"outcome", Json},
};
// env is a Map, read by CommandArgs::map into a std::map of text to text; any value in the object
// that is not a string throws.
constexpr ArgSpec acp_probe[] = {
    {"app", App}, {"kind", Text}, {"acpCommand", Text, true}, {"env", Map, true},
};
constexpr ArgSpec acp_restart[] = {{"app", App}, {"sessionKey", Text}};
constexpr ArgSpec acp_resume[] = {{"app", App}, {"sessionKey", Text}};
// 21 entries; mcpServers is Json and reaches the body unconverted, unlike the Texts list mcpNames
// read by CommandArgs::texts.
constexpr ArgSpec acp_send[] = {
    {"app", App}, {"runId", Count}, {"sessionKey", Text}, {"prompt", Text}, {"cwd", Text},
    {"acpCommand", Text, true}, {"kind", Text, true}, {"providerId", Text, true}, {"env", Map, true},
    {"model", Text, true}, {"effort", Text, true}, {"codexFast", Bool, true},
    {"codexServiceTier", Tier, true}, {"systemPrompt", Text, true}, {"disallowedTools", Texts, true},
    {"permissionMode", Text, true}, {"addDirs", Texts, true}, {"mcpServers", Json, true},
    {"mcpNames", Texts, true}, {"resumeSessionId", Text, true}, {"capabilities", Texts, true},
};
// value is Text here, not Json as in acp_permission_response.
constexpr ArgSpec acp_set_option[] = {
    {"app", App}, {"sessionKey", Text}, {"configId", Text}, {"value", Text}, {"providerId", Text, true},
    {"kind", Text, true},
};
constexpr ArgSpec acp_steer[] = {
    {"app", App}, {"sessionKey", Text}, {"text", Text}, {"runId", Count, true}, {"requestId", Text, true},
};
// runId is a Count marked true.
constexpr ArgSpec acp_stop[] = {{"app", App}, {"sessionKey", Text}, {"runId", Count, true}};
// env here carries no true mark, unlike the env of acp_probe and acp_send.
constexpr ArgSpec connection_login[] = {{"session", Text}, {"argv", Texts}, {"env", Map}};
constexpr ArgSpec mcp_login[] = {{"binaryPath", Text}, {"name", Text}, {"configDir", Text, true}};
constexpr ArgSpec secret_present[] = {{"name", Text}};
constexpr ArgSpec workspace_secret_delete[] = {{"key", Text}};
// file and fromEnv are both marked true; key is the only entry without the mark.
constexpr ArgSpec workspace_secret_import[] = {{"key", Text}, {"file", Text, true}, {"fromEnv", Text, true}};
constexpr ArgSpec workspace_secret_rename[] = {{"from", Text}, {"to", Text}};
constexpr ArgSpec workspace_secret_save[] = {{"key", Text}, {"value", Text}};
// keys is Texts: CommandArgs::texts copies each element and throws if any is not a string.
constexpr ArgSpec workspace_secrets_present[] = {{"keys", Texts}};
constexpr ArgSpec account_folder_in_use[] = {{"configDir", Text}};
constexpr ArgSpec account_status[] = {{"binaryPath", Text}, {"configDir", Text}};
constexpr ArgSpec binary_status[] = {{"binaryPath", Text}};
constexpr ArgSpec claude_claim_reset_grant[] = {
    {"app", App}, {"binaryPath", Text}, {"configDir", Text}, {"grantId", Text},
};
constexpr ArgSpec claude_limit_reset[] = {{"configDir", Text}};
constexpr ArgSpec claude_limit_reset_status[] = {{"configDir", Text}};
constexpr ArgSpec claude_reset_grants[] = {{"app", App}, {"binaryPath", Text}, {"configDir", Text}};
constexpr ArgSpec claude_usage_credits[] = {{"configDir", Text}};
// providerKinds is Texts, so an empty JSON array reads as an empty vector.
constexpr ArgSpec cli_updates_check[] = {{"app", App}, {"binaryPath", Text}, {"providerKinds", Texts}};
constexpr ArgSpec cli_updates_seen[] = {{"app", App}};
constexpr ArgSpec codex_login_status[] = {{"codexHome", Text}};
constexpr ArgSpec codex_usage[] = {{"sessionId", Text, true}, {"codexHome", Text, true}};
constexpr ArgSpec discover_projects[] = {{"path", Text}};
constexpr ArgSpec driver_present[] = {{"driver", Text}};
// existing is Bool, read with CommandArgs::flag.
constexpr ArgSpec initialize_onboarding[] = {{"app", App}, {"existing", Bool}};
constexpr ArgSpec load_onboarding[] = {{"app", App}};
// env is a Map with no true mark here, unlike in acp_probe.
constexpr ArgSpec model_catalog_discover[] = {
    {"app", App}, {"kind", Text}, {"binaryPath", Text}, {"configDir", Text, true}, {"env", Map},
};
constexpr ArgSpec model_catalog_read[] = {{"app", App}};
// catalog and expected are both Json, so the body sees them unconverted.
constexpr ArgSpec model_catalog_write[] = {{"app", App}, {"catalog", Json}, {"expected", Json}};
constexpr ArgSpec openrouter_api_credits[] = {{"secretEnv", Text}};
constexpr ArgSpec prepare_onboarding_example[] = {
    {"app", App}, {"key", Text}, {"title", Text}, {"prompt", Text, true},
};
// json is Text again, so the body receives the raw string.
constexpr ArgSpec save_onboarding[] = {{"app", App}, {"json", Text}};
constexpr ArgSpec usage[] = {{"binaryPath", Text}, {"configDir", Text, true}};
constexpr ArgSpec windows_cli_setup[] = {{"kind", Text}};
constexpr ArgSpec windows_codex_login[] = {{"home", Text}};
constexpr ArgSpec away_collect[] = {{"folder", Text}, {"branch", Text}};
constexpr ArgSpec away_facts[] = {{"folder", Text}};
// args is Texts; configDir is the only entry marked true.
constexpr ArgSpec away_start[] = {
    {"binaryPath", Text}, {"configDir", Text, true}, {"folder", Text}, {"args", Texts},
};
constexpr ArgSpec changed_files[] = {{"cwd", Text}};
constexpr ArgSpec create_worktree[] = {{"folder", Text}, {"slug", Text}, {"branch", Text}};
constexpr ArgSpec deliver_state[] = {{"cwd", Text}, {"intent", Text}, {"title", Text}, {"body", Text}};
constexpr ArgSpec folder_links_check[] = {{"app", App}, {"paths", Texts}};
constexpr ArgSpec folder_resolve[] = {{"path", Text}};
constexpr ArgSpec image_data_url[] = {{"path", Text}};
// kind and extraDirs are marked true alongside configDir.
constexpr ArgSpec list_commands[] = {
    {"app", App}, {"cwd", Text}, {"configDir", Text, true}, {"kind", Text, true}, {"extraDirs", Texts, true},
};
constexpr ArgSpec load_open_state[] = {{"app", App}};
constexpr ArgSpec load_settings_mirror[] = {{"app", App}};
constexpr ArgSpec mcp_catalog[] = {{"cwd", Text}, {"configDir", Text, true}};
constexpr ArgSpec pending_deploy_note[] = {{"app", App}};
// capabilities is a single Text here but Texts in send_prompt and acp_send.
constexpr ArgSpec project_context_ensure[] = {
    {"folder", Text}, {"title", Text}, {"capabilities", Text, true},
};
constexpr ArgSpec project_context_read[] = {{"folder", Text}, {"title", Text}};
constexpr ArgSpec project_context_write[] = {{"folder", Text}, {"text", Text}};
constexpr ArgSpec project_dir[] = {{"folder", Text}, {"rel", Text}};
constexpr ArgSpec project_file[] = {{"folder", Text}, {"rel", Text}};
// maxLen is a Count, so a JSON float such as 10.5 is refused by CommandArgs::count.
constexpr ArgSpec read_text_file[] = {{"path", Text}, {"maxLen", Count}};
constexpr ArgSpec save_design_sync[] = {{"app", App}, {"json", Text}};
// bytes is Bytes: CommandArgs::bytes turns a JSON array of integers into a byte vector, throwing
// on any element that is not an integer.
constexpr ArgSpec save_image[] = {{"app", App}, {"bytes", Bytes}, {"ext", Text}};
constexpr ArgSpec save_note[] = {{"app", App}, {"text", Text}, {"name", Text}};
constexpr ArgSpec save_open_state[] = {{"app", App}, {"json", Text}};
constexpr ArgSpec save_settings_mirror[] = {{"app", App}, {"json", Text}};
constexpr ArgSpec take_deploy_note[] = {{"app", App}};
constexpr ArgSpec take_restore_plan[] = {{"app", App}};
constexpr ArgSpec workspace_knowledge_delete[] = {
    {"app", App}, {"workspaceId", Text}, {"kind", Text}, {"slug", Text}, {"index", Text},
};
constexpr ArgSpec workspace_knowledge_list[] = {{"app", App}, {"workspaceId", Text}};
constexpr ArgSpec workspace_knowledge_path[] = {{"app", App}, {"workspaceId", Text}};
constexpr ArgSpec workspace_knowledge_read[] = {
    {"app", App}, {"workspaceId", Text}, {"kind", Text}, {"slug", Text},
};
constexpr ArgSpec workspace_knowledge_write[] = {
    {"app", App}, {"workspaceId", Text}, {"kind", Text}, {"slug", Text}, {"raw", Text}, {"index", Text},
};
// origin, pageUrl and path are marked true.
constexpr ArgSpec browser_reload_local[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text}, {"origin", Text, true}, {"pageUrl", Text, true},
    {"path", Text, true},
};
// dev_server_ended has no Servers entry, unlike dev_server_log below.
constexpr ArgSpec dev_server_ended[] = {{"projectId", Text}, {"lines", Count, true}};
// For the Servers entry, CommandArgs::servers() finds the Servers state among the app's shared
// states and throws std::logic_error when it is not registered.
constexpr ArgSpec dev_server_log[] = {{"servers", Servers}, {"projectId", Text}, {"lines", Count}};
constexpr ArgSpec dev_server_running[] = {{"servers", Servers}, {"projectId", Text}};
// previewUrl is the one entry marked true.
constexpr ArgSpec dev_server_start[] = {
    {"app", App}, {"projectId", Text}, {"startId", Text}, {"cwd", Text}, {"command", Text},
    {"previewUrl", Text, true},
};
constexpr ArgSpec dev_server_status[] = {{"servers", Servers}, {"projectId", Text}};
constexpr ArgSpec dev_server_stop[] = {{"app", App}, {"projectId", Text}};
constexpr ArgSpec dev_server_url[] = {{"servers", Servers}, {"projectId", Text}};
// folders is Texts and command is marked true.
constexpr ArgSpec preview_clear_cache[] = {
    {"app", App}, {"url", Text}, {"cwd", Text}, {"folders", Texts}, {"command", Text, true},
};
constexpr ArgSpec preview_command_check[] = {{"cwd", Text}, {"command", Text}};
constexpr ArgSpec preview_headers[] = {{"url", Text}};
// viewId and generation are marked true here, while preview_owner_release takes both without the
// mark.
constexpr ArgSpec preview_owner[] = {
    {"url", Text}, {"cwd", Text}, {"folders", Texts, true}, {"command", Text, true}, {"viewId", Text, true},
    {"generation", Count, true},
};
constexpr ArgSpec preview_owner_release[] = {{"viewId", Text}, {"generation", Count}};
constexpr ArgSpec preview_reachable[] = {{"url", Text}};
constexpr ArgSpec preview_restore_cache[] = {{"app", App}, {"token", Text}};
// width and height are Number, read as double, and both are marked true.
constexpr ArgSpec preview_shot[] = {
    {"app", App}, {"url", Text}, {"width", Number, true}, {"height", Number, true},
};
constexpr ArgSpec browser_activity_background[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true},
};
constexpr ArgSpec browser_activity_detach[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"owner", Text},
};
// bounds is a Record; the row runs Sync on View, the thread kind that is_view_command reports.
constexpr ArgSpec browser_activity_embed[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"owner", Text}, {"bounds", Record},
};
constexpr ArgSpec browser_activity_reveal[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true},
};
// afterRevision is a Count marked true; this row runs Async on Tasks, unlike its View siblings.
constexpr ArgSpec browser_activity_snapshot[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"afterRevision", Count, true},
};
constexpr ArgSpec browser_chrome_activate[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text},
};
constexpr ArgSpec browser_chrome_back[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text},
};
// clear_history, like browser_chrome_move and _pin, has no App entry though it runs on View.
constexpr ArgSpec browser_chrome_clear_history[] = {{"workspaceId", Text}, {"projectId", Text, true}};
constexpr ArgSpec browser_chrome_close[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text},
};
// user is Bool, read with CommandArgs::flag.
constexpr ArgSpec browser_chrome_control[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"user", Bool},
};
constexpr ArgSpec browser_chrome_forward[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text},
};
// beforeId is marked true.
constexpr ArgSpec browser_chrome_move[] = {
    {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text}, {"beforeId", Text, true},
};
constexpr ArgSpec browser_chrome_navigate[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text}, {"address", Text},
};
constexpr ArgSpec browser_chrome_new[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"address", Text, true},
};
constexpr ArgSpec browser_chrome_pin[] = {
    {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text}, {"pinned", Bool},
};
constexpr ArgSpec browser_chrome_reload[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text},
};
constexpr ArgSpec browser_chrome_snapshot[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"tabId", Text},
};
constexpr ArgSpec browser_chrome_state[] = {{"app", App}, {"workspaceId", Text}, {"projectId", Text, true}};
constexpr ArgSpec browser_project_has_tabs[] = {{"workspaceId", Text}, {"projectId", Text, true}};
constexpr ArgSpec workspace_browser_connection_status[] = {
    {"app", App}, {"workspaceId", Text}, {"url", Text},
};
constexpr ArgSpec workspace_browser_open[] = {
    {"app", App}, {"workspaceId", Text}, {"projectId", Text, true}, {"sessionKey", Text}, {"url", Text},
};
// cert and key are both Text.
constexpr ArgSpec spoc_door_cert[] = {{"app", App}, {"cert", Text}, {"key", Text}};
// address is marked true.
constexpr ArgSpec spoc_door_open[] = {{"app", App}, {"address", Text, true}};
constexpr ArgSpec chrome_extension_setup[] = {{"app", App}, {"profile", Text}};
constexpr ArgSpec chrome_hand_back[] = {{"workspaceId", Text}};
constexpr ArgSpec chrome_reveal[] = {{"workspaceId", Text}, {"id", Text}};
constexpr ArgSpec chrome_windows_state[] = {{"workspaceId", Text}};
// picture is marked true.
constexpr ArgSpec point_agent_ask[] = {{"app", App}, {"id", Text}, {"text", Text}, {"picture", Text, true}};
constexpr ArgSpec point_agent_cancel[] = {{"id", Text}};
constexpr ArgSpec point_agent_warm[] = {
    {"app", App}, {"binaryPath", Text}, {"env", Map, true}, {"system", Text},
};
constexpr ArgSpec point_say[] = {{"text", Text}};
// All four geometry values are Number, read as double.
constexpr ArgSpec point_shot[] = {
    {"app", App}, {"x", Number}, {"y", Number}, {"width", Number}, {"height", Number},
};
// With 13 entries this is the fourth longest list, after send_prompt, acp_send and
// project_updates_fetch.
constexpr ArgSpec spoc_brain[] = {
    {"app", App}, {"prompt", Text}, {"model", Text}, {"binaryPath", Text}, {"sessionId", Text, true},
    {"effort", Text, true}, {"cwd", Text}, {"env", Map, true}, {"sessionKey", Text, true},
    {"extraDirs", Texts, true}, {"mcpConfig", Text, true}, {"mcpNames", Texts, true}, {"driver", Text, true},
};
// codexHome is marked true; spoc_live_session below takes the same two texts without it.
constexpr ArgSpec spoc_live_codex_session[] = {{"sdp", Text}, {"context", Text}, {"codexHome", Text, true}};
constexpr ArgSpec spoc_live_session[] = {{"sdp", Text}, {"context", Text}};
constexpr ArgSpec spoc_memory_load[] = {{"app", App}};
constexpr ArgSpec spoc_memory_save[] = {{"app", App}, {"text", Text}};
constexpr ArgSpec spoc_open[] = {{"app", App}};
constexpr ArgSpec spoc_orders_load[] = {{"app", App}};
constexpr ArgSpec spoc_orders_save[] = {{"app", App}, {"text", Text}};
constexpr ArgSpec spoc_toggle[] = {{"app", App}};
constexpr ArgSpec spoc_visible[] = {{"app", App}};
constexpr ArgSpec voice_key_save[] = {{"apiKey", Text}};
// audioBase64 is Text; verbatim is a Bool marked true.
constexpr ArgSpec voice_transcribe_openrouter[] = {
    {"audioBase64", Text}, {"format", Text}, {"verbatim", Bool, true},
};
constexpr ArgSpec auto_improve_cards[] = {{"app", App}, {"projectId", Text}, {"folder", Text}};
constexpr ArgSpec auto_improve_configure[] = {{"configs", Records}};
constexpr ArgSpec auto_improve_implement[] = {
    {"app", App}, {"projectId", Text}, {"folder", Text}, {"cardId", Text}, {"prompt", Text},
};
constexpr ArgSpec auto_improve_stop[] = {{"projectId", Text}, {"folder", Text}, {"cardId", Text}};
// cards is Json, unlike the Records list of auto_improve_configure.
constexpr ArgSpec auto_improve_write_cards[] = {
    {"app", App}, {"projectId", Text}, {"folder", Text}, {"cards", Json},
};
// 17 entries; existing is Records marked true, and codexServiceTier is a Tier, read as text, whose
// names kTiers lists.
constexpr ArgSpec project_updates_fetch[] = {
    {"app", App}, {"projectId", Text}, {"context", Text}, {"existing", Records, true}, {"sources", Text},
    {"since", Text}, {"now", Text}, {"cwd", Text}, {"binaryPath", Text}, {"driver", Text, true},
    {"model", Text, true}, {"effort", Text, true}, {"fastMode", Bool, true}, {"codexServiceTier", Tier, true},
    {"env", Map, true}, {"mcpConfig", Text, true}, {"mcpNames", Texts, true},
};
constexpr ArgSpec review_auth_get[] = {{"key", Text}};
constexpr ArgSpec review_auth_remove[] = {{"key", Text}};
constexpr ArgSpec review_auth_set[] = {{"key", Text}, {"value", Text}};
constexpr ArgSpec review_capture[] = {{"app", App}};
constexpr ArgSpec review_capture_discard[] = {{"app", App}, {"path", Text}};
constexpr ArgSpec phone_fetch_shot[] = {{"app", App}, {"url", Text}};
// collect is Bool; state is plain Text.
constexpr ArgSpec phone_job_close[] = {{"jobId", Text}, {"state", Text}, {"collect", Bool}};
constexpr ArgSpec phone_job_lines[] = {{"jobId", Text}};
// hours is Count32, read by CommandArgs::count as uint64_t like every count kind.
constexpr ArgSpec phone_job_open[] = {{"title", Text}, {"projectId", Text}, {"hours", Count32}};
constexpr ArgSpec phone_listen[] = {{"app", App}};
constexpr ArgSpec phone_pair[] = {{"label", Text}};
// payload and ring are Json, ring marked true; alert is Bool.
constexpr ArgSpec phone_push[] = {
    {"app", App}, {"payload", Json}, {"alert", Bool}, {"alertAsk", Text, true}, {"ring", Json, true},
};
// platform has the Platform kind, read as text; kPlatforms lists its names.
constexpr ArgSpec mobile_boot[] = {{"platform", Platform}, {"projectId", Text}, {"device", Text}};
constexpr ArgSpec mobile_create[] = {{"projectId", Text}, {"template", Text}, {"name", Text}};
constexpr ArgSpec mobile_devices[] = {{"platform", Platform}, {"projectId", Text}};
constexpr ArgSpec mobile_platforms[] = {{"folder", Text}};
// tabId is the one entry marked true.
constexpr ArgSpec mobile_stream_start[] = {
    {"lease", Text}, {"projectId", Text}, {"tabId", Text, true}, {"folder", Text}, {"platform", Platform},
    {"device", Text},
};
constexpr ArgSpec mobile_stream_status[] = {{"lease", Text}};
constexpr ArgSpec mobile_stream_stop[] = {{"lease", Text}};
constexpr ArgSpec simulator_boot[] = {{"udid", Text}};
// since is a Count, as in term_read.
constexpr ArgSpec simulator_drive_frame[] = {{"udid", Text}, {"since", Count}};
constexpr ArgSpec simulator_drive_start[] = {{"folder", Text}, {"udid", Text}};
constexpr ArgSpec simulator_drive_stop[] = {{"udid", Text}};
// command is Json here, not Text as in term_run.
constexpr ArgSpec simulator_drive_touch[] = {{"udid", Text}, {"command", Json}};
// width is Count32, unlike the Number widths of preview_shot and point_shot.
constexpr ArgSpec simulator_frame[] = {{"udid", Text}, {"width", Count32}};
constexpr ArgSpec simulator_supported[] = {{"folder", Text}};
// request is a Record, read by CommandArgs::json.
constexpr ArgSpec mobile_content_request[] = {{"app", App}, {"request", Record}};
constexpr ArgSpec mobile_journey_request[] = {{"app", App}, {"request", Record}};
constexpr ArgSpec design_agent_install[] = {{"cwd", Text}};
constexpr ArgSpec native_design_request[] = {{"request", Record}};
// skill_library's only entry is App; it runs Sync on Main.
constexpr ArgSpec skill_library[] = {{"app", App}};
}  // namespace rows

// Grouped by the subsystem that owns the bodies; alphabetical inside a group.
constexpr CommandRow kRows[] = {
    // Application shell
    {"machine_region", Mode::Async, RunsOn::Tasks, 1, {}},
    {"prepare_frontend", Mode::Async, RunsOn::Tasks, 1, rows::prepare_frontend},
    {"quelto_ui_shot", Mode::Async, RunsOn::Tasks, 1, rows::quelto_ui_shot},
    {"set_dock_attention", Mode::Sync, RunsOn::Main, 1, rows::set_dock_attention},
    {"set_dock_badge", Mode::Sync, RunsOn::Main, 1, rows::set_dock_badge},
    {"system_access_check", Mode::Async, RunsOn::Tasks, 1, rows::system_access_check},
    {"system_access_open", Mode::Async, RunsOn::Tasks, 1, rows::system_access_open},
    {"system_access_request", Mode::Async, RunsOn::Tasks, 1, rows::system_access_request},
    {"system_access_seen", Mode::Async, RunsOn::Tasks, 1, rows::system_access_seen},
    {"system_access_set", Mode::Async, RunsOn::Tasks, 1, rows::system_access_set},
    {"system_access_status", Mode::Async, RunsOn::Tasks, 1, rows::system_access_status},
    {"ui_pong", Mode::Sync, RunsOn::Main, 1, {}},
    // Command interface
    {"resolve_message_file", Mode::Async, RunsOn::Tasks, 2, rows::resolve_message_file},
    // Processes and terminals
    {"detached_agent_stop", Mode::Async, RunsOn::Tasks, 3, rows::detached_agent_stop},
    {"detached_agents_snapshot", Mode::Async, RunsOn::Tasks, 3, rows::detached_agents_snapshot},
    {"resource_snapshot", Mode::Async, RunsOn::Tasks, 3, rows::resource_snapshot},
    {"resource_stop", Mode::Async, RunsOn::Tasks, 3, rows::resource_stop},
    {"term_kill", Mode::Sync, RunsOn::Main, 3, rows::term_kill},
    {"term_kill_session", Mode::Sync, RunsOn::Main, 3, rows::term_kill_session},
    {"term_read", Mode::Sync, RunsOn::Main, 3, rows::term_read},
    {"term_resize", Mode::Sync, RunsOn::Main, 3, rows::term_resize},
    {"term_run", Mode::Sync, RunsOn::Main, 3, rows::term_run},
    {"term_write", Mode::Sync, RunsOn::Main, 3, rows::term_write},
    // Agent CLI runs
    {"cancel_run", Mode::Sync, RunsOn::Main, 4, rows::cancel_run},
    {"list_claude_transcripts", Mode::Async, RunsOn::Tasks, 4, rows::list_claude_transcripts},
    {"load_draft", Mode::Async, RunsOn::Tasks, 4, rows::load_draft},
    {"load_history", Mode::Async, RunsOn::Tasks, 4, rows::load_history},
    {"load_history_view", Mode::Async, RunsOn::Tasks, 4, rows::load_history_view},
    {"pause_run", Mode::Sync, RunsOn::Main, 4, rows::pause_run},
    {"permission_response", Mode::Async, RunsOn::Tasks, 4, rows::permission_response},
    {"read_claude_transcript", Mode::Async, RunsOn::Tasks, 4, rows::read_claude_transcript},
    {"resume_run", Mode::Sync, RunsOn::Main, 4, rows::resume_run},
    {"save_draft", Mode::Async, RunsOn::Tasks, 4, rows::save_draft},
    {"save_history", Mode::Async, RunsOn::Tasks, 4, rows::save_history},
    {"save_history_view", Mode::Async, RunsOn::Tasks, 4, rows::save_history_view},
    {"search_saved_history", Mode::Async, RunsOn::Tasks, 4, rows::search_saved_history},
    {"send_prompt", Mode::Async, RunsOn::Tasks, 4, rows::send_prompt},
    {"set_aside_draft", Mode::Async, RunsOn::Tasks, 4, rows::set_aside_draft},
    {"set_aside_history", Mode::Async, RunsOn::Tasks, 4, rows::set_aside_history},
    {"steer_run", Mode::Async, RunsOn::Tasks, 4, rows::steer_run},
    {"summarize", Mode::Async, RunsOn::Tasks, 4, rows::summarize},
    {"transcript_goal", Mode::Async, RunsOn::Tasks, 4, rows::transcript_goal},
    // Agent protocol sessions
    {"acp_pause", Mode::Sync, RunsOn::Main, 5, rows::acp_pause},
    {"acp_permission_response", Mode::Async, RunsOn::Tasks, 5, rows::acp_permission_response},
    {"acp_probe", Mode::Async, RunsOn::Tasks, 5, rows::acp_probe},
    {"acp_restart", Mode::Sync, RunsOn::Main, 5, rows::acp_restart},
    {"acp_resume", Mode::Sync, RunsOn::Main, 5, rows::acp_resume},
    {"acp_send", Mode::Async, RunsOn::Tasks, 5, rows::acp_send},
    {"acp_set_option", Mode::Async, RunsOn::Tasks, 5, rows::acp_set_option},
    {"acp_steer", Mode::Async, RunsOn::Tasks, 5, rows::acp_steer},
    {"acp_stop", Mode::Async, RunsOn::Tasks, 5, rows::acp_stop},
    // Connections and secrets
    {"connection_login", Mode::Async, RunsOn::Tasks, 6, rows::connection_login},
    {"mcp_login", Mode::Async, RunsOn::Tasks, 6, rows::mcp_login},
    {"secret_present", Mode::Async, RunsOn::Tasks, 6, rows::secret_present},
    {"workspace_secret_delete", Mode::Async, RunsOn::Tasks, 6, rows::workspace_secret_delete},
    {"workspace_secret_import", Mode::Async, RunsOn::Tasks, 6, rows::workspace_secret_import},
    {"workspace_secret_rename", Mode::Async, RunsOn::Tasks, 6, rows::workspace_secret_rename},
    {"workspace_secret_save", Mode::Async, RunsOn::Tasks, 6, rows::workspace_secret_save},
    {"workspace_secrets_present", Mode::Async, RunsOn::Tasks, 6, rows::workspace_secrets_present},
    // Agent tools, accounts and usage
    {"account_folder_in_use", Mode::Sync, RunsOn::Main, 7, rows::account_folder_in_use},
    {"account_status", Mode::Async, RunsOn::Tasks, 7, rows::account_status},
    {"binary_status", Mode::Sync, RunsOn::Main, 7, rows::binary_status},
    {"claude_claim_reset_grant", Mode::Async, RunsOn::Tasks, 7, rows::claude_claim_reset_grant},
    {"claude_limit_reset", Mode::Async, RunsOn::Tasks, 7, rows::claude_limit_reset},
    {"claude_limit_reset_status", Mode::Async, RunsOn::Tasks, 7, rows::claude_limit_reset_status},
    {"claude_reset_grants", Mode::Async, RunsOn::Tasks, 7, rows::claude_reset_grants},
    {"claude_usage_credits", Mode::Async, RunsOn::Tasks, 7, rows::claude_usage_credits},
    {"cli_updates_check", Mode::Async, RunsOn::Tasks, 7, rows::cli_updates_check},
    {"cli_updates_seen", Mode::Async, RunsOn::Tasks, 7, rows::cli_updates_seen},
    {"codex_login_status", Mode::Async, RunsOn::Tasks, 7, rows::codex_login_status},
    {"codex_usage", Mode::Async, RunsOn::Tasks, 7, rows::codex_usage},
    {"detect_agent_setups", Mode::Async, RunsOn::Tasks, 7, {}},
    {"discover_projects", Mode::Async, RunsOn::Tasks, 7, rows::discover_projects},
    {"driver_present", Mode::Sync, RunsOn::Main, 7, rows::driver_present},
    {"initialize_onboarding", Mode::Sync, RunsOn::Main, 7, rows::initialize_onboarding},
    {"load_onboarding", Mode::Sync, RunsOn::Main, 7, rows::load_onboarding},
    {"model_catalog_discover", Mode::Async, RunsOn::Tasks, 7, rows::model_catalog_discover},
    {"model_catalog_read", Mode::Sync, RunsOn::Main, 7, rows::model_catalog_read},
    {"model_catalog_write", Mode::Sync, RunsOn::Main, 7, rows::model_catalog_write},
    {"openrouter_api_credits", Mode::Async, RunsOn::Tasks, 7, rows::openrouter_api_credits},
    {"prepare_onboarding_example", Mode::Sync, RunsOn::Main, 7, rows::prepare_onboarding_example},
    {"qwen_usage", Mode::Async, RunsOn::Tasks, 7, {}},
    {"save_onboarding", Mode::Sync, RunsOn::Main, 7, rows::save_onboarding},
    {"usage", Mode::Async, RunsOn::Tasks, 7, rows::usage},
    {"windows_cli_setup", Mode::Async, RunsOn::Tasks, 7, rows::windows_cli_setup},
    {"windows_codex_login", Mode::Async, RunsOn::Tasks, 7, rows::windows_codex_login},
    // Workspace and projects
    {"away_collect", Mode::Async, RunsOn::Tasks, 8, rows::away_collect},
    {"away_facts", Mode::Async, RunsOn::Tasks, 8, rows::away_facts},
    {"away_start", Mode::Async, RunsOn::Tasks, 8, rows::away_start},
    {"changed_files", Mode::Sync, RunsOn::Main, 8, rows::changed_files},
    {"create_worktree", Mode::Async, RunsOn::Tasks, 8, rows::create_worktree},
    {"default_cwd", Mode::Sync, RunsOn::Main, 8, {}},
    {"deliver_state", Mode::Async, RunsOn::Tasks, 8, rows::deliver_state},
    {"folder_links_check", Mode::Async, RunsOn::Tasks, 8, rows::folder_links_check},
    {"folder_resolve", Mode::Sync, RunsOn::Main, 8, rows::folder_resolve},
    {"image_data_url", Mode::Async, RunsOn::Tasks, 8, rows::image_data_url},
    {"list_commands", Mode::Async, RunsOn::Tasks, 8, rows::list_commands},
    {"load_open_state", Mode::Sync, RunsOn::Main, 8, rows::load_open_state},
    {"load_settings_mirror", Mode::Sync, RunsOn::Main, 8, rows::load_settings_mirror},
    {"mcp_catalog", Mode::Sync, RunsOn::Main, 8, rows::mcp_catalog},
    {"pending_deploy_note", Mode::Sync, RunsOn::Main, 8, rows::pending_deploy_note},
    {"project_context_ensure", Mode::Sync, RunsOn::Main, 8, rows::project_context_ensure},
    {"project_context_read", Mode::Sync, RunsOn::Main, 8, rows::project_context_read},
    {"project_context_write", Mode::Sync, RunsOn::Main, 8, rows::project_context_write},
    {"project_dir", Mode::Sync, RunsOn::Main, 8, rows::project_dir},
    {"project_file", Mode::Sync, RunsOn::Main, 8, rows::project_file},
    {"read_text_file", Mode::Sync, RunsOn::Main, 8, rows::read_text_file},
    {"save_design_sync", Mode::Sync, RunsOn::Main, 8, rows::save_design_sync},
    {"save_image", Mode::Sync, RunsOn::Main, 8, rows::save_image},
    {"save_note", Mode::Sync, RunsOn::Main, 8, rows::save_note},
    {"save_open_state", Mode::Sync, RunsOn::Main, 8, rows::save_open_state},
    {"save_settings_mirror", Mode::Sync, RunsOn::Main, 8, rows::save_settings_mirror},
    {"take_deploy_note", Mode::Sync, RunsOn::Main, 8, rows::take_deploy_note},
    {"take_restore_plan", Mode::Sync, RunsOn::Main, 8, rows::take_restore_plan},
    {"workspace_knowledge_delete", Mode::Sync, RunsOn::Main, 8, rows::workspace_knowledge_delete},
    {"workspace_knowledge_list", Mode::Sync, RunsOn::Main, 8, rows::workspace_knowledge_list},
    {"workspace_knowledge_path", Mode::Sync, RunsOn::Main, 8, rows::workspace_knowledge_path},
    {"workspace_knowledge_read", Mode::Sync, RunsOn::Main, 8, rows::workspace_knowledge_read},
    {"workspace_knowledge_write", Mode::Sync, RunsOn::Main, 8, rows::workspace_knowledge_write},
    // Dev servers and previews
    {"browser_reload_local", Mode::Async, RunsOn::Tasks, 9, rows::browser_reload_local},
    {"dev_server_ended", Mode::Sync, RunsOn::Main, 9, rows::dev_server_ended},
    {"dev_server_log", Mode::Sync, RunsOn::Main, 9, rows::dev_server_log},
    {"dev_server_running", Mode::Sync, RunsOn::Main, 9, rows::dev_server_running},
    {"dev_server_start", Mode::Async, RunsOn::Tasks, 9, rows::dev_server_start},
    {"dev_server_status", Mode::Sync, RunsOn::Main, 9, rows::dev_server_status},
    {"dev_server_stop", Mode::Async, RunsOn::Tasks, 9, rows::dev_server_stop},
    {"dev_server_url", Mode::Sync, RunsOn::Main, 9, rows::dev_server_url},
    {"preview_clear_cache", Mode::Async, RunsOn::Tasks, 9, rows::preview_clear_cache},
    {"preview_command_check", Mode::Sync, RunsOn::Main, 9, rows::preview_command_check},
    {"preview_headers", Mode::Async, RunsOn::Tasks, 9, rows::preview_headers},
    {"preview_owner", Mode::Async, RunsOn::Tasks, 9, rows::preview_owner},
    {"preview_owner_release", Mode::Sync, RunsOn::Main, 9, rows::preview_owner_release},
    {"preview_reachable", Mode::Async, RunsOn::Tasks, 9, rows::preview_reachable},
    {"preview_restore_cache", Mode::Async, RunsOn::Tasks, 9, rows::preview_restore_cache},
    {"preview_shot", Mode::Async, RunsOn::Tasks, 9, rows::preview_shot},
    // Built-in browser
    {"browser_activity_background", Mode::Sync, RunsOn::View, 10, rows::browser_activity_background},
    {"browser_activity_detach", Mode::Sync, RunsOn::View, 10, rows::browser_activity_detach},
    {"browser_activity_embed", Mode::Sync, RunsOn::View, 10, rows::browser_activity_embed},
    {"browser_activity_reveal", Mode::Sync, RunsOn::View, 10, rows::browser_activity_reveal},
    {"browser_activity_snapshot", Mode::Async, RunsOn::Tasks, 10, rows::browser_activity_snapshot},
    {"browser_chrome_activate", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_activate},
    {"browser_chrome_back", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_back},
    {"browser_chrome_clear_history", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_clear_history},
    {"browser_chrome_close", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_close},
    {"browser_chrome_control", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_control},
    {"browser_chrome_forward", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_forward},
    {"browser_chrome_move", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_move},
    {"browser_chrome_navigate", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_navigate},
    {"browser_chrome_new", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_new},
    {"browser_chrome_pin", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_pin},
    {"browser_chrome_reload", Mode::Async, RunsOn::Tasks, 10, rows::browser_chrome_reload},
    {"browser_chrome_snapshot", Mode::Async, RunsOn::Tasks, 10, rows::browser_chrome_snapshot},
    {"browser_chrome_state", Mode::Sync, RunsOn::View, 10, rows::browser_chrome_state},
    {"browser_project_has_tabs", Mode::Sync, RunsOn::Main, 10, rows::browser_project_has_tabs},
    {"workspace_browser_connection_status", Mode::Async, RunsOn::Tasks, 10, rows::workspace_browser_connection_status},
    {"workspace_browser_open", Mode::Sync, RunsOn::View, 10, rows::workspace_browser_open},
    // Agent door
    {"spoc_door_cert", Mode::Sync, RunsOn::Main, 11, rows::spoc_door_cert},
    {"spoc_door_open", Mode::Sync, RunsOn::Main, 11, rows::spoc_door_open},
    {"spoc_endpoint", Mode::Sync, RunsOn::Main, 11, {}},
    {"spoc_roll_token", Mode::Sync, RunsOn::Main, 11, {}},
    // Chrome integration
    {"chrome_extension_setup", Mode::Async, RunsOn::Tasks, 13, rows::chrome_extension_setup},
    {"chrome_hand_back", Mode::Async, RunsOn::Tasks, 13, rows::chrome_hand_back},
    {"chrome_reveal", Mode::Async, RunsOn::Tasks, 13, rows::chrome_reveal},
    {"chrome_windows_state", Mode::Async, RunsOn::Tasks, 13, rows::chrome_windows_state},
    // Assistant and voice
    {"point_agent_ask", Mode::Async, RunsOn::Tasks, 14, rows::point_agent_ask},
    {"point_agent_cancel", Mode::Sync, RunsOn::Main, 14, rows::point_agent_cancel},
    {"point_agent_warm", Mode::Async, RunsOn::Tasks, 14, rows::point_agent_warm},
    {"point_button_held", Mode::Sync, RunsOn::Main, 14, {}},
    {"point_hush", Mode::Sync, RunsOn::Main, 14, {}},
    {"point_say", Mode::Async, RunsOn::Tasks, 14, rows::point_say},
    {"point_shot", Mode::Async, RunsOn::Tasks, 14, rows::point_shot},
    {"realtime_client_secret", Mode::Async, RunsOn::Tasks, 14, {}},
    {"spoc_brain", Mode::Async, RunsOn::Tasks, 14, rows::spoc_brain},
    {"spoc_live_codex_session", Mode::Async, RunsOn::Tasks, 14, rows::spoc_live_codex_session},
    {"spoc_live_codex_stop", Mode::Async, RunsOn::Tasks, 14, {}},
    {"spoc_live_session", Mode::Async, RunsOn::Tasks, 14, rows::spoc_live_session},
    {"spoc_memory_load", Mode::Async, RunsOn::Tasks, 14, rows::spoc_memory_load},
    {"spoc_memory_save", Mode::Async, RunsOn::Tasks, 14, rows::spoc_memory_save},
    {"spoc_open", Mode::Sync, RunsOn::View, 14, rows::spoc_open},
    {"spoc_orders_load", Mode::Async, RunsOn::Tasks, 14, rows::spoc_orders_load},
    {"spoc_orders_save", Mode::Async, RunsOn::Tasks, 14, rows::spoc_orders_save},
    {"spoc_toggle", Mode::Sync, RunsOn::View, 14, rows::spoc_toggle},
    {"spoc_visible", Mode::Sync, RunsOn::Main, 14, rows::spoc_visible},
    {"voice_key_delete", Mode::Async, RunsOn::Tasks, 14, {}},
    {"voice_key_save", Mode::Async, RunsOn::Tasks, 14, rows::voice_key_save},
    {"voice_key_status", Mode::Async, RunsOn::Tasks, 14, {}},
    {"voice_transcribe_openrouter", Mode::Async, RunsOn::Tasks, 14, rows::voice_transcribe_openrouter},
    // Project reviews and updates
    {"auto_improve_agents", Mode::Sync, RunsOn::Main, 15, {}},
    {"auto_improve_cards", Mode::Sync, RunsOn::Main, 15, rows::auto_improve_cards},
    {"auto_improve_configure", Mode::Sync, RunsOn::Main, 15, rows::auto_improve_configure},
    {"auto_improve_implement", Mode::Sync, RunsOn::Main, 15, rows::auto_improve_implement},
    {"auto_improve_stop", Mode::Sync, RunsOn::Main, 15, rows::auto_improve_stop},
    {"auto_improve_thinking", Mode::Sync, RunsOn::Main, 15, {}},
    {"auto_improve_write_cards", Mode::Sync, RunsOn::Main, 15, rows::auto_improve_write_cards},
    {"project_updates_fetch", Mode::Async, RunsOn::Tasks, 15, rows::project_updates_fetch},
    {"review_auth_get", Mode::Async, RunsOn::Tasks, 15, rows::review_auth_get},
    {"review_auth_remove", Mode::Async, RunsOn::Tasks, 15, rows::review_auth_remove},
    {"review_auth_set", Mode::Async, RunsOn::Tasks, 15, rows::review_auth_set},
    {"review_capture", Mode::Async, RunsOn::Tasks, 15, rows::review_capture},
    {"review_capture_discard", Mode::Async, RunsOn::Tasks, 15, rows::review_capture_discard},
    // Phone companion
    {"phone_answers", Mode::Async, RunsOn::Tasks, 16, {}},
    {"phone_fetch_shot", Mode::Async, RunsOn::Tasks, 16, rows::phone_fetch_shot},
    {"phone_job_close", Mode::Async, RunsOn::Tasks, 16, rows::phone_job_close},
    {"phone_job_lines", Mode::Async, RunsOn::Tasks, 16, rows::phone_job_lines},
    {"phone_job_open", Mode::Async, RunsOn::Tasks, 16, rows::phone_job_open},
    {"phone_jobs", Mode::Async, RunsOn::Tasks, 16, {}},
    {"phone_listen", Mode::Async, RunsOn::Tasks, 16, rows::phone_listen},
    {"phone_pair", Mode::Async, RunsOn::Tasks, 16, rows::phone_pair},
    {"phone_push", Mode::Async, RunsOn::Tasks, 16, rows::phone_push},
    {"phone_status", Mode::Async, RunsOn::Tasks, 16, {}},
    // Mobile devices
    {"mobile_boot", Mode::Async, RunsOn::Tasks, 17, rows::mobile_boot},
    {"mobile_create", Mode::Async, RunsOn::Tasks, 17, rows::mobile_create},
    {"mobile_devices", Mode::Async, RunsOn::Tasks, 17, rows::mobile_devices},
    {"mobile_platforms", Mode::Async, RunsOn::Tasks, 17, rows::mobile_platforms},
    {"mobile_stream_start", Mode::Async, RunsOn::Tasks, 17, rows::mobile_stream_start},
    {"mobile_stream_status", Mode::Async, RunsOn::Tasks, 17, rows::mobile_stream_status},
    {"mobile_stream_stop", Mode::Async, RunsOn::Tasks, 17, rows::mobile_stream_stop},
    {"simulator_boot", Mode::Async, RunsOn::Tasks, 17, rows::simulator_boot},
    {"simulator_devices", Mode::Async, RunsOn::Tasks, 17, {}},
    {"simulator_drive_frame", Mode::Async, RunsOn::Tasks, 17, rows::simulator_drive_frame},
    {"simulator_drive_start", Mode::Async, RunsOn::Tasks, 17, rows::simulator_drive_start},
    {"simulator_drive_stop", Mode::Async, RunsOn::Tasks, 17, rows::simulator_drive_stop},
    {"simulator_drive_touch", Mode::Async, RunsOn::Tasks, 17, rows::simulator_drive_touch},
    {"simulator_frame", Mode::Async, RunsOn::Tasks, 17, rows::simulator_frame},
    {"simulator_supported", Mode::Async, RunsOn::Tasks, 17, rows::simulator_supported},
    // Simulator journeys and content
    {"mobile_content_request", Mode::Async, RunsOn::Tasks, 18, rows::mobile_content_request},
    {"mobile_journey_request", Mode::Async, RunsOn::Tasks, 18, rows::mobile_journey_request},
    // Design tools
    {"design_agent_install", Mode::Sync, RunsOn::Main, 19, rows::design_agent_install},
    {"design_agent_snippet", Mode::Sync, RunsOn::Main, 19, {}},
    {"native_design_request", Mode::Async, RunsOn::Tasks, 19, rows::native_design_request},
    {"skill_library", Mode::Sync, RunsOn::Main, 19, rows::skill_library},
};

// Both bounds are reached: "usage" has 5 bytes and "workspace_browser_connection_status" has 35,
// so tightening either fails table_is_sound; kMaxName also sizes kByLength.
constexpr size_t kMinName = 5;
constexpr size_t kMaxName = 35;

// Runs only at compile time through the static_assert below, so a bad row stops the build rather
// than failing a lookup at run time.
consteval bool table_is_sound() {
  for (const CommandRow& row : kRows) {
    if (row.name.size() < kMinName || row.name.size() > kMaxName) return false;
    // Only lowercase letters and underscore pass; digits and upper case are refused, and the
    // matchers compare raw bytes, so case always matters.
    for (char c : row.name)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    // A Tasks row must be Async and a Main or View row Sync: "term_read" marked Async on Main
    // would fail.
    if (row.runs_on == RunsOn::Tasks ? row.mode != Mode::Async : row.mode != Mode::Sync) return false;
    // The limit applies to each list; send_prompt, the longest, has 26 entries.
    if (row.args.size() > kMaxCommandArgs) return false;
  }
  if (std::size(kRows) > kMaxCommandRows) return false;
  // Every pair is compared once, n(n-1)/2 checks; a repeated name would leave the later row
  // unreachable, since match_length returns the first hit.
  for (size_t i = 0; i < std::size(kRows); ++i)
    for (size_t j = i + 1; j < std::size(kRows); ++j)
      if (kRows[i].name == kRows[j].name) return false;
  return true;
}
// Names are 5..35 bytes of a-z and _, unique; the mode fits the thread; rows and arguments in bounds.
static_assert(table_is_sound());

// Loads of fixed-size pieces; the compiler turns these into plain loads.
inline uint32_t load32(const char* p) {
  // memcpy reads the bytes as an integer without alignment or aliasing trouble.
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// 16 bytes at once: the two halves' differences or'ed, so one branch per piece.
inline bool same16(const char* a, const char* b) {
  // Any differing bit in either half makes the or non-zero.
  return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8))) == 0;
}

// Compares N bytes by pieces; the last piece overlaps the one before it instead of a byte tail.
template <size_t N>
inline bool same_bytes(const char* a, const char* b) {
  static_assert(N >= 4);
  if constexpr (N < 8) {
    // For N from 4 to 7 the two 4-byte loads overlap: for "usage" (N = 5) they cover bytes 0..3
    // and 1..4, every byte without a 1-byte tail and without reading past the name.
    return ((load32(a) ^ load32(b)) | (load32(a + N - 4) ^ load32(b + N - 4))) == 0;
  } else if constexpr (N <= 16) {
    // The same with 8-byte loads: at N = 9, "term_read", bytes 0..7 and 1..8.
    return ((load64(a) ^ load64(b)) | (load64(a + N - 8) ^ load64(b + N - 8))) == 0;
  } else {
    // Past 16, whole 16-byte pieces come first, then one last piece ending at byte N - 1 unless N
    // is a multiple of 16: for N = 35, pieces at 0 and 16 cover 0..31 and the last covers 19..34.
    for (size_t at = 0; at + 16 <= N; at += 16)
      if (!same16(a + at, b + at)) return false;
    if constexpr (N % 16 != 0) return same16(a + N - 16, b + N - 16);
    return true;
  }
}

template <size_t N>
consteval size_t count_of_length() {
  size_t n = 0;
  // The bool adds as 0 or 1, counting the rows whose name has exactly N bytes.
  for (const CommandRow& row : kRows) n += row.name.size() == N;
  return n;
}

template <size_t N>
consteval auto rows_of_length() {
  // The array is sized by count_of_length, and row indices are stored as uint8_t to keep each list
  // small.
  std::array<uint8_t, count_of_length<N>()> out{};
  size_t at = 0;
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (kRows[i].name.size() == N) out[at++] = static_cast<uint8_t>(i);
  return out;
}
// uint8_t holds indices up to 255, so the table may have at most 256 rows; this caps it at 255,
// and table_is_sound separately checks kMaxCommandRows.
static_assert(std::size(kRows) <= 255);

template <size_t N>
const CommandRow* match_length(const char* name) {
  // static constexpr, so each length's index list is built at compile time and lives in the
  // binary.
  static constexpr auto kIndices = rows_of_length<N>();
  for (uint8_t i : kIndices)
    if (same_bytes<N>(name, kRows[i].name.data())) return &kRows[i];
  return nullptr;
}

using Matcher = const CommandRow* (*)(const char*);

template <size_t... N>
constexpr std::array<Matcher, sizeof...(N)> make_matchers(std::index_sequence<N...>) {
  // Both branches of ?: are instantiated, so the length is clamped to kMinName: unclamped, lengths
  // 0..3 would instantiate same_bytes below 4 and trip its static_assert. Lengths with no row
  // still instantiate a matcher but store nullptr.
  return {((N >= kMinName && count_of_length<(N < kMinName ? kMinName : N)>() > 0)
               ? &match_length<(N < kMinName ? kMinName : N)>
               : nullptr)...};
}

// One entry per name length 0..35: the matcher of that length, or null where no name has it.
constexpr auto kByLength = make_matchers(std::make_index_sequence<kMaxName + 1>{});

// The name lists that variant_names hands out for Tier, Platform and Permission.
constexpr std::string_view kTiers[] = {"default", "fast", "ultrafast"};
constexpr std::string_view kPlatforms[] = {"ios", "android"};
constexpr std::string_view kPermissions[] = {"fullDiskAccess", "screenRecording", "accessibility"};

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

// The size check comes first because kByLength has only kMaxName + 1 entries; a longer name, or a
// length no row uses, gives nullptr without reading a byte. "usage" goes to the length-5 matcher,
// which compares it only with rows of 5 bytes.
const CommandRow* find_command(std::string_view name) {
  if (name.size() > kMaxName) return nullptr;
  Matcher match = kByLength[name.size()];
  return match ? match(name.data()) : nullptr;
}

// A pointer difference from the table's start, so the row must be an element of kRows, as
// find_command and command_rows give; a copied row gives a meaningless index.
size_t row_index(const CommandRow& row) { return static_cast<size_t>(&row - kRows); }

bool is_view_command(std::string_view name) {
  const CommandRow* row = find_command(name);
  // An unknown name counts as not a view command.
  return row && row->runs_on == RunsOn::View;
}

std::span<const std::string_view> variant_names(ArgKind kind) {
  switch (kind) {
    case ArgKind::Tier: return kTiers;
    case ArgKind::Platform: return kPlatforms;
    case ArgKind::Permission: return kPermissions;
    // Every other kind has no name list and gets an empty span.
    default: return {};
  }
}

std::string_view kind_word(ArgKind kind) {
  switch (kind) {
    case ArgKind::App: return "app";
    case ArgKind::Runs: return "runs";
    case ArgKind::Servers: return "servers";
    case ArgKind::Text: return "text";
    case ArgKind::Count: return "count";
    case ArgKind::Count32: return "count32";
    case ArgKind::Count16: return "count16";
    case ArgKind::Int: return "int";
    case ArgKind::Number: return "number";
    case ArgKind::Bool: return "bool";
    case ArgKind::Texts: return "texts";
    case ArgKind::Bytes: return "bytes";
    case ArgKind::Map: return "map";
    case ArgKind::Record: return "record";
    case ArgKind::Records: return "records";
    case ArgKind::Json: return "json";
    case ArgKind::Tier: return "tier";
    case ArgKind::Platform: return "platform";
    case ArgKind::Permission: return "permission";
  }
  // Reached only for a kind value that matches none of the cases above.
  return "";
}
