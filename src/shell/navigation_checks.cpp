/*
 * Decides by origin whether the main window's top frame or a child frame may load an address.
 * url_origin parses the address with curl and builds the scheme, the lower-cased host and any
 * port. Both checks compare that string with the application's origin or an expected one, and
 * refuse an address that does not parse.
 */
#include "shell/navigation_checks.h"

#include <curl/curl.h>

#include <memory>

#include "shell/shell.h"

namespace {

// Owns one string from curl_url_get and frees it on every return path.
struct UrlPart {
  char* text = nullptr;
  ~UrlPart() { curl_free(text); }
};

// Until dev servers can claim previews, only the application's own pages are accepted.
bool preview_claim_accepts(std::string_view origin) { return origin == kAppOrigin; }

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  UrlPart scheme, host, port;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return std::nullopt;
  std::string host_text = host.text;
  for (auto& c : host_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string origin = std::string(scheme.text) + "://" + host_text;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port.text, 0) == CURLUE_OK) origin += std::string(":") + port.text;
  return origin;
}

bool check_main_window_navigation(std::string_view url, std::optional<std::string_view> expected_origin) {
  auto origin = url_origin(url);
  if (!origin) return false;
  if (*origin == kAppOrigin) return true;  // a reload of the front end
  if (expected_origin && *origin == *expected_origin) return true;
  return preview_claim_accepts(*origin);
}

bool may_load_preview_frame(std::string_view url, std::optional<std::string_view> origin) {
  auto frame_origin = url_origin(url);
  if (!frame_origin) return false;
  if (origin && *frame_origin == *origin) return true;
  return preview_claim_accepts(*frame_origin);
}
