/*
 * Gathers the submitting machine's description from POSIX and Linux sources: gethostname,
 * os-release, sysconf, /proc/cpuinfo, sysinfo and getifaddrs. machine_info calls each reader in
 * turn, and every reader replaces a failure with a fixed fallback. The interface list is read once
 * and shared by the IPv4 scan and the hardware-address scan. The fingerprint hashes six gathered
 * fields, so it is computed last. The text parsers take texts rather than paths.
 */
#include "pipeline/machine_info.h"

#include "ast/lines.h"
#include "common/file_text.h"
#include "common/project_root.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace ostrel::pipeline {
namespace {

constexpr std::string_view kUnknown = "unknown";

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // Passing sizeof buf - 1 keeps the zeroed last byte, so the name stays terminated even when
  // gethostname truncates; an empty name counts as a failure.
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::string(kUnknown);
  return utf8_lossy(buf);
}

/// os-release lives in /etc, or in /usr/lib on systems that keep /etc empty.
std::pair<std::string, std::string> os_name_version() {
  // The first readable file wins even if it lacks NAME or VERSION_ID; the second file is then not
  // consulted.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_text_file(path);
    if (text) return os_release_name_version(*text);
  }
  return {std::string(kUnknown), std::string(kUnknown)};
}

uint64_t processor_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A sysconf failure (-1) and zero both become 0, which processor_brand treats as unknown without
  // reading cpuinfo.
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

std::string processor_brand(uint64_t count) {
  if (count == 0) return std::string(kUnknown);
  auto text = read_text_file("/proc/cpuinfo");
  return text ? cpuinfo_brand(*text) : std::string(kUnknown);
}

uint64_t memory_size() {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes and is widened before multiplying; for example,
  // 4194304 units of 4096 bytes give 17179869184.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

/// Owns the operating system's interface list; null when it cannot be obtained.
class InterfaceList {
public:
  InterfaceList() {
    // On failure the list is forced to null, so the destructor frees nothing and both scans see an
    // empty list.
    if (::getifaddrs(&list_) != 0) list_ = nullptr;
  }
  ~InterfaceList() {
    if (list_ != nullptr) ::freeifaddrs(list_);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  const ifaddrs* get() const { return list_; }

private:
  ifaddrs* list_ = nullptr;
};

/// The value of a "KEY=VALUE" line of os-release, without its quotes.
std::string unquote(std::string_view value) {
  // Quotes are stripped only when both ends carry the same quote character: "Ubuntu" gives Ubuntu,
  // but a value opened with a double quote and closed with a single one stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash is dropped and the character after it is kept, so a\"b gives a"b; a backslash at
    // the very end stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

} // namespace

std::pair<std::string, std::string> os_release_name_version(std::string_view text) {
  std::string name(kUnknown), version(kUnknown);
  for (const auto line : ast::split_lines(text)) {
    const auto trimmed = ast::trim(line);
    const size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = trimmed.substr(0, eq);
    std::string value = unquote(trimmed.substr(eq + 1));
    // An empty value is skipped, so an empty NAME keeps an earlier one, while a later non-empty
    // NAME overrides it.
    if (value.empty()) continue;
    if (key == "NAME") name = utf8_lossy(value);
    else if (key == "VERSION_ID") version = utf8_lossy(value);
  }
  return {name, version};
}

std::string cpuinfo_brand(std::string_view text) {
  // x86 names the brand "model name"; some ARM kernels only give "Processor" or "cpu model".
  for (const std::string_view wanted : {"model name", "Processor", "cpu model"}) {
    // Keys are tried in order over the whole text, so a "model name" line anywhere beats an
    // earlier "Processor" line; within one key, the first non-empty value wins.
    for (const auto line : ast::split_lines(text)) {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || ast::trim(line.substr(0, colon)) != wanted) continue;
      const auto brand = ast::trim(line.substr(colon + 1));
      if (!brand.empty()) return utf8_lossy(brand);
    }
  }
  return std::string(kUnknown);
}

std::string first_ipv4_address(const ifaddrs* list) {
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // A machine whose only IPv4 interfaces are loopback gets the fallback address.
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) return text;
  }
  return "127.0.0.1";
}

std::string first_hardware_address(const ifaddrs* list) {
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    bool all_zero = true;
    for (int i = 0; i < 6; ++i) all_zero = all_zero && link->sll_addr[i] == 0;
    // Interfaces whose six bytes are all zero are skipped.
    if (all_zero) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0],
                  link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                  link->sll_addr[5]);
    return text;
  }
  return "00:00:00:00:00:00";
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

uint64_t machine_fingerprint(const MachineInfo& info) {
  const std::string text = info.machine_name + "-" + info.machine_mac + "-" + info.cpu_brand +
                           "-" + std::to_string(info.total_memory) + "-" + info.machine_os_arch +
                           "-" + info.machine_os;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length < 8)
    return 0;
  uint64_t value = 0;
  // The first eight digest bytes are read big-endian; bytes 01 02 03 04 05 06 07 08 give
  // 0x0102030405060708.
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return value;
}

MachineInfo machine_info() {
  MachineInfo info;
  info.machine_name = host_name();
  std::tie(info.machine_os, info.machine_os_version) = os_name_version();
  info.machine_os_arch = std::string(build_architecture());
  {
    // The list lives only in this block and is freed at its end, after both scans have copied out
    // their text.
    const InterfaceList interfaces;
    info.machine_ip = first_ipv4_address(interfaces.get());
    info.machine_mac = first_hardware_address(interfaces.get());
  }
  info.cpu_count = processor_count();
  info.cpu_brand = processor_brand(info.cpu_count);
  info.total_memory = memory_size();
  // The fingerprint must follow every field it hashes; computed earlier, it would hash the
  // fallbacks.
  info.machine_fingerprint = machine_fingerprint(info);
  return info;
}

} // namespace ostrel::pipeline
