/*
 * Picks the trusted CA bundle file and directory. An environment variable wins when it is set;
 * otherwise the first readable default bundle is taken, and the default directory if it exists.
 * The probe carries every environment and file-system lookup, so system_ca_locations only supplies
 * the real ones.
 */
#include "http/ca_locations.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::http {

CaLocations choose_ca_locations(const CaProbe& probe, std::span<const std::string_view> bundles,
                                std::string_view directory) {
  CaLocations chosen;
  if (auto file = probe.env("SSL_CERT_FILE")) {
    // As in OpenSSL, a file that is not there adds nothing (the directory may still serve).
    if (probe.readable_file(*file)) chosen.file = std::move(*file);
  } else {
    for (std::string_view bundle : bundles) {
      std::string path(bundle);
      if (probe.readable_file(path)) {
        chosen.file = std::move(path);
        break;
      }
    }
  }
  if (auto dir = probe.env("SSL_CERT_DIR")) {
    // Unlike SSL_CERT_FILE, SSL_CERT_DIR is taken without checking that it exists.
    chosen.directory = std::move(*dir);
  } else if (std::string path(directory); probe.is_directory(path)) {
    chosen.directory = std::move(path);
  }
  return chosen;
}

CaLocations system_ca_locations() {
  const CaProbe probe{
      .env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An empty variable counts as unset.
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
      },
      .readable_file = [](const std::string& path) {
        struct stat st;
        // A directory, or a file that cannot be read, does not count as a bundle.
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
               ::access(path.c_str(), R_OK) == 0;
      },
      .is_directory = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      },
  };
  return choose_ca_locations(probe);
}

} // namespace ostrel::http
