// Machine information: the fingerprint, the interface choices and their fallbacks, and the
// live query against independent sources.

#include "json/record.h"
#include "json/writer.h"
#include "pipeline/machine_info.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <deque>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string>
#include <sys/socket.h>

namespace {

using ostrel::pipeline::MachineInfo;

MachineInfo sample(std::string name, std::string mac, std::string brand, uint64_t memory,
                   std::string arch, std::string os) {
  MachineInfo info;
  info.machine_name = std::move(name);
  info.machine_mac = std::move(mac);
  info.cpu_brand = std::move(brand);
  info.total_memory = memory;
  info.machine_os_arch = std::move(arch);
  info.machine_os = std::move(os);
  // Members outside the fingerprint text must not change it.
  info.machine_ip = "10.1.2.3";
  info.cpu_count = 64;
  info.machine_os_version = "99";
  return info;
}

// Expected values: int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "big") over the
// text name-mac-brand-memory-arch-os.
TEST(MachineFingerprint, IsSha256OfTheDocumentedTextReadBigEndian) {
  // Each case pins one expected 64-bit value. The second case uses zero memory and the all-zero
  // MAC text. The third passes a name made of multi-byte UTF-8 sequences, which must reach the
  // hash as the same bytes that the Python expression's encode() would produce.
  EXPECT_EQ(ostrel::pipeline::machine_fingerprint(
                sample("box", "AA:BB:CC:DD:EE:0F", "Intel(R) Xeon(R)", 17179869184ULL, "x86_64",
                       "Debian GNU/Linux")),
            15116227987158836187ULL);
  EXPECT_EQ(ostrel::pipeline::machine_fingerprint(
                sample("unknown", "00:00:00:00:00:00", "unknown", 0, "aarch64", "unknown")),
            5218257485933395605ULL);
  EXPECT_EQ(ostrel::pipeline::machine_fingerprint(
                sample("h\xC3\xA9", "02:00:00:00:00:01", "b", 1, "x86_64", "Linux")),
            10781771291213719223ULL);
}

// The expected fingerprint, 15116227987158836187, is above the signed 64-bit maximum of
// 9223372036854775807. A writer that treated it as signed would print a negative number, so the
// test looks for the exact unsigned digits.
TEST(MachineFingerprint, TopBitSetIsWrittenUnsigned) {
  // sample gives the six fingerprinted members from its arguments and fixes ip, cpu count and OS
  // version, so the serialized object holds all ten members.
  MachineInfo info = sample("box", "AA:BB:CC:DD:EE:0F", "Intel(R) Xeon(R)", 17179869184ULL,
                            "x86_64", "Debian GNU/Linux");
  info.machine_fingerprint = ostrel::pipeline::machine_fingerprint(info);
  const std::string text = ostrel::json::to_text(ostrel::json::to_value(info)).value();
  EXPECT_NE(text.find("\"machine_fingerprint\":15116227987158836187"), std::string::npos) << text;
  // Keys in byte order, all ten members present.
  EXPECT_EQ(text.rfind("{\"cpu_brand\":", 0), 0u) << text;
  const auto value = ostrel::json::to_value(info);
  // Ten members: the six fingerprint inputs, the three that sample fixes, and machine_fingerprint
  // itself.
  EXPECT_EQ(value.size(), 10u);
  // This checks the number is held as unsigned inside the JSON value, not only printed that way in
  // the text.
  EXPECT_TRUE(value["machine_fingerprint"].is_number_unsigned());
  // Written straight to text (as a payload member may be), the keys keep the same order.
  std::string ordered;
  // write_ordered reports success as a bool and fills the string. Comparing it whole with text
  // checks that both serialization paths agree byte for byte.
  ASSERT_TRUE(ostrel::json::write_ordered(info, ordered));
  EXPECT_EQ(ordered, text);
}

/// A hand-made interface list, as getifaddrs would return it.
class FakeInterfaces {
public:
  // Each add_* fills a fresh sockaddr_storage, which is big enough for any of the three families
  // and is reinterpreted in place. It then links an ifaddrs entry that points at that storage.
  void add_ipv4(const char* name, const char* address, unsigned flags) {
    sockaddr_storage& storage = addresses_.emplace_back();
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    link(name, reinterpret_cast<sockaddr*>(&storage), flags);
  }
  void add_ipv6(const char* name, const char* address) {
    sockaddr_storage& storage = addresses_.emplace_back();
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    // IPv6 entries are always added as up and never as loopback.
    link(name, reinterpret_cast<sockaddr*>(&storage), IFF_UP);
  }
  // sll_halen records how many bytes were given, so lengths other than six can be fed to
  // first_hardware_address.
  void add_link(const char* name, std::initializer_list<unsigned char> bytes, unsigned flags) {
    sockaddr_storage& storage = addresses_.emplace_back();
    auto* ll = reinterpret_cast<sockaddr_ll*>(&storage);
    ll->sll_family = AF_PACKET;
    ll->sll_halen = static_cast<unsigned char>(bytes.size());
    std::memcpy(ll->sll_addr, bytes.begin(), bytes.size());
    link(name, reinterpret_cast<sockaddr*>(&storage), flags);
  }
  // The entry gets a null ifa_addr, so readers must check the address before reading its family.
  void add_without_address(const char* name) { link(name, nullptr, IFF_UP); }
  // An empty list yields null, the same input the functions under test accept for a missing list.
  const ifaddrs* get() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
  // emplace_back() value-initializes the entry, so its ifa_next is null and the newest entry
  // always ends the chain. The previous entry is then pointed at it, keeping insertion order.
  void link(const char* name, sockaddr* address, unsigned flags) {
    ifaddrs& entry = entries_.emplace_back();
    // ifaddrs declares ifa_name as non-const char*. The names passed are string literals that
    // outlive the list.
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    entry.ifa_addr = address;
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
  }
  std::deque<sockaddr_storage> addresses_; // deques keep addresses stable while growing
  std::deque<ifaddrs> entries_;
};

TEST(MachineInterfaces, FirstNonLoopbackIpv4InInterfaceOrder) {
  FakeInterfaces list;
  list.add_without_address("tun0");
  list.add_ipv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
  list.add_ipv6("eth0", "fe80::1");
  list.add_ipv4("eth0", "192.168.1.20", IFF_UP);
  list.add_ipv4("eth1", "10.0.0.7", IFF_UP);
  EXPECT_EQ(ostrel::pipeline::first_ipv4_address(list.get()), "192.168.1.20");
}

TEST(MachineInterfaces, Ipv4FallsBackWhenOnlyLoopbackOrNoList) {
  FakeInterfaces only_loopback;
  only_loopback.add_ipv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
  only_loopback.add_ipv4("lo", "127.0.0.2", IFF_UP | IFF_LOOPBACK);
  only_loopback.add_ipv6("eth0", "2001:db8::1");
  EXPECT_EQ(ostrel::pipeline::first_ipv4_address(only_loopback.get()), "127.0.0.1");
  EXPECT_EQ(ostrel::pipeline::first_ipv4_address(nullptr), "127.0.0.1");
}

// Trace: lo's all-zero address is skipped, ib0 has eight bytes rather than six, and eth0's IPv4
// entry is not a link address. So eth0's link entry comes first. Its text is uppercase hex with
// leading zeros kept (00, 07), separated by colons.
TEST(MachineInterfaces, HardwareAddressSkipsZeroAndOddLengths) {
  FakeInterfaces list;
  list.add_link("lo", {0, 0, 0, 0, 0, 0}, IFF_UP | IFF_LOOPBACK);
  list.add_link("ib0", {1, 2, 3, 4, 5, 6, 7, 8}, IFF_UP);
  list.add_ipv4("eth0", "10.0.0.7", IFF_UP);
  list.add_link("eth0", {0x0a, 0xb1, 0x00, 0xff, 0x3c, 0x07}, IFF_UP);
  list.add_link("eth1", {0x02, 0, 0, 0, 0, 1}, IFF_UP);
  EXPECT_EQ(ostrel::pipeline::first_hardware_address(list.get()), "0A:B1:00:FF:3C:07");

  FakeInterfaces zeros;
  zeros.add_link("lo", {0, 0, 0, 0, 0, 0}, IFF_UP | IFF_LOOPBACK);
  // A list holding only a zero address gives the same all-zero text as a null list.
  EXPECT_EQ(ostrel::pipeline::first_hardware_address(zeros.get()), "00:00:00:00:00:00");
  EXPECT_EQ(ostrel::pipeline::first_hardware_address(nullptr), "00:00:00:00:00:00");
}

TEST(MachineSystemTexts, OsReleaseAndCpuinfo) {
  // NAME is taken over PRETTY_NAME and its quotes are stripped. VERSION_ID gives the version.
  const auto [name, version] = ostrel::pipeline::os_release_name_version(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\nID=debian\n");
  EXPECT_EQ(name, "Debian GNU/Linux");
  EXPECT_EQ(version, "12");
  // An unquoted NAME is taken as it stands. A missing VERSION_ID gives "unknown".
  const auto [bare_name, no_version] = ostrel::pipeline::os_release_name_version("NAME=Arch\n");
  EXPECT_EQ(bare_name, "Arch");
  EXPECT_EQ(no_version, "unknown");

  // The value after the first "model name" colon wins; the later processor's "Other" is ignored.
  EXPECT_EQ(ostrel::pipeline::cpuinfo_brand("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                            "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
                                            "processor\t: 1\nmodel name\t: Other\n"),
            "Intel(R) Xeon(R) CPU @ 2.20GHz");
  // Text with no model name line, or empty text, gives "unknown".
  EXPECT_EQ(ostrel::pipeline::cpuinfo_brand("processor\t: 0\nBogoMIPS\t: 50.00\n"), "unknown");
  EXPECT_EQ(ostrel::pipeline::cpuinfo_brand(""), "unknown");
}

// Reads MemTotal from /proc/meminfo without going through machine_info. The value is in KiB, so it
// is multiplied by 1024. Returns 0 if the key is absent or the file cannot be read.
uint64_t meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (in >> key) {
    if (key == "MemTotal:" && in >> kib) return kib * 1024;
    // Discards the rest of the current line (the number and unit) so the next extraction reads the
    // next key.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

TEST(MachineInfoLive, AgreesWithIndependentSources) {
  const MachineInfo info = ostrel::pipeline::machine_info();
  char host[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so host stays terminated even if
  // the name is truncated.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(info.machine_name, host);
#if defined(__x86_64__)
  EXPECT_EQ(info.machine_os_arch, "x86_64");
#endif
  EXPECT_EQ(info.total_memory, meminfo_total_bytes());
  EXPECT_GT(info.cpu_count, 0u);
  in_addr parsed{};
  // Only checks that machine_ip parses as a dotted IPv4 address.
  EXPECT_EQ(inet_pton(AF_INET, info.machine_ip.c_str(), &parsed), 1) << info.machine_ip;
  // 17 characters are six two-digit hex bytes plus five colons.
  EXPECT_EQ(info.machine_mac.size(), 17u);
  // The stored fingerprint must equal one recomputed from the stored members.
  EXPECT_EQ(info.machine_fingerprint, ostrel::pipeline::machine_fingerprint(info));
  // Unchanged machine, unchanged fingerprint.
  EXPECT_EQ(ostrel::pipeline::machine_info().machine_fingerprint, info.machine_fingerprint);
}

} // namespace
