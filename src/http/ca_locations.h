#pragma once
// Where a transfer finds the certificate authorities it trusts. The variables OpenSSL's own
// clients read win: SSL_CERT_FILE for a bundle file, SSL_CERT_DIR for a hashed directory. Else
// the first bundle file of the known distributions that exists, and /etc/ssl/certs as the
// directory: a libcurl built on another system carries no paths of its own, and one built here
// would name the same ones.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::http {

/// The distributions' bundle files, in the order they are tried: Debian and Ubuntu;
/// RHEL, Fedora and Amazon Linux (two spellings of the same bundle); SUSE; Alpine.
inline constexpr std::string_view kCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
inline constexpr std::string_view kCaDirectory = "/etc/ssl/certs";

struct CaLocations {
  std::optional<std::string> file;      // none: no bundle file is read
  std::optional<std::string> directory; // none: no directory is searched
};

/// What the choice looks at: the environment and the file system (tests give their own).
struct CaProbe {
  std::function<std::optional<std::string>(const char* name)> env; // unset or empty: none
  std::function<bool(const std::string& path)> readable_file;
  std::function<bool(const std::string& path)> is_directory;
};

CaLocations choose_ca_locations(const CaProbe& probe,
                                std::span<const std::string_view> bundles = kCaBundles,
                                std::string_view directory = kCaDirectory);

/// The choice for this process's environment and file system.
CaLocations system_ca_locations();

} // namespace ostrel::http
