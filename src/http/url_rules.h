#pragma once
// Where the bearer key may be sent, and what a key may hold. Checked before any connection, so a
// request that breaks a rule never leaves the machine.

#include "common/error.h"

#include <string_view>

namespace ostrel::http {

/// Whether a request may go to `url`: https://, or http:// to a loopback host (127.0.0.0/8,
/// ::1, localhost) for local services; never with a NUL, a query or a fragment. The value tells
/// whether the URL is plain http. The failure names the rule, never the key.
Result<bool> service_url_is_plain_http(std::string_view url);
Result<void> check_service_url(std::string_view url);

/// Whether `key` can travel in a header: visible ASCII only (0x21 to 0x7E).
Result<void> check_api_key(std::string_view key);

} // namespace ostrel::http
