#pragma once
// A description of the machine that submits a job, with a stable numeric fingerprint derived
// from a few of its properties. Every query that fails falls back to a fixed value; gathering
// never fails.

#include "json/record.h"

#include <cstdint>
#include <string>
#include <string_view>

struct ifaddrs;

namespace ostrel::pipeline {

struct MachineInfo {
  std::string machine_name = "unknown";
  std::string machine_os = "unknown";
  std::string machine_os_version = "unknown";
  std::string machine_os_arch;
  std::string machine_ip = "127.0.0.1";
  std::string machine_mac = "00:00:00:00:00:00";
  uint64_t cpu_count = 0;
  std::string cpu_brand = "unknown";
  uint64_t total_memory = 0;
  uint64_t machine_fingerprint = 0;
};

/// Queries the system now (no caching between calls).
MachineInfo machine_info();

/// SHA-256 of "name-mac-brand-memory-arch-os", its first eight bytes read big-endian.
uint64_t machine_fingerprint(const MachineInfo& info);

/// The first IPv4 address of an interface not flagged loopback, dotted; "127.0.0.1" when none.
std::string first_ipv4_address(const ifaddrs* list);

/// The first link-level address of six bytes that are not all zero, as "AA:BB:..."; all zeros
/// when none.
std::string first_hardware_address(const ifaddrs* list);

/// The processor architecture the module was built for ("x86_64", "aarch64", ...).
std::string_view build_architecture();

/// NAME and VERSION_ID of an os-release text (unquoted); "unknown" for a missing key.
std::pair<std::string, std::string> os_release_name_version(std::string_view text);

/// The first processor's brand in a /proc/cpuinfo text; "unknown" when there is none.
std::string cpuinfo_brand(std::string_view text);

} // namespace ostrel::pipeline

template <> struct ostrel::json::RecordTraits<ostrel::pipeline::MachineInfo> {
  using R = ostrel::pipeline::MachineInfo;
  static constexpr std::string_view name = "MachineInfo";
  // Declared in byte order of the keys: the object's text lists them so however it is written.
  static constexpr auto fields = std::make_tuple(
      field("cpu_brand", &R::cpu_brand), field("cpu_count", &R::cpu_count),
      field("machine_fingerprint", &R::machine_fingerprint), field("machine_ip", &R::machine_ip),
      field("machine_mac", &R::machine_mac), field("machine_name", &R::machine_name),
      field("machine_os", &R::machine_os), field("machine_os_arch", &R::machine_os_arch),
      field("machine_os_version", &R::machine_os_version),
      field("total_memory", &R::total_memory));
};
