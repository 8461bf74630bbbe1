// Pictures as data URLs, for pasted and attached images.
#pragma once
#include <cstdint>
#include <string>

#include "core/result.h"

// The largest picture read: 12 MiB.
inline constexpr uint64_t kPictureDataUrlLimit = 12'582'912;

// Blocking. The file as "data:" + MIME type + ";base64," + its standard Base64. The MIME type comes
// from the extension, compared in lower case (jpg/jpeg, gif, svg, webp, heic; anything else, or no
// extension, is PNG). A file over the limit gives "too large"; a failed size query or read gives
// the system's error text.
Result<std::string> read_picture_data_url(const std::string& path);

// The same read moved off the calling thread onto the blocking pool, waited for without a time
// limit; a read that could not run to its end gives the task runtime's failure sentence.
Result<std::string> image_data_url(const std::string& path);
