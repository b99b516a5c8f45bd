// The choice of the trusted certificate authorities: the environment's variables, else the
// distributions' bundle files in order and the certificate directory. A fake file system and
// environment stand for the machine's.

#include "http/ca_locations.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using ostrel::http::CaLocations;
using ostrel::http::CaProbe;
using ostrel::http::choose_ca_locations;

namespace {

struct FakeMachine {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> directories;

  // The probe's lambdas capture this, so the machine must outlive every use of the returned probe.
  CaProbe probe() const {
    return CaProbe{
        .env = [this](const char* name) -> std::optional<std::string> {
          auto it = env.find(name);
          // An empty value reads as unset; the env_empty_is_unset row depends on this.
          if (it == env.end() || it->second.empty()) return std::nullopt;
          return it->second;
        },
        .readable_file = [this](const std::string& path) { return files.contains(path); },
        .is_directory = [this](const std::string& path) { return directories.contains(path); },
    };
  }
};

// One table row: the fake machine, and the file and directory that choose_ca_locations must pick,
// where nullopt means none.
struct Case {
  const char* name;
  FakeMachine machine;
  std::optional<std::string> file;
  std::optional<std::string> directory;
};

} // namespace

TEST(CaLocations, ChoiceByEnvironmentThenDistributionBundles) {
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  const std::string rhel = "/etc/pki/tls/certs/ca-bundle.crt";
  const std::string fedora = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
  const std::string suse = "/etc/ssl/ca-bundle.pem";
  const std::string alpine = "/etc/ssl/cert.pem";
  const std::string certs = "/etc/ssl/certs";
  // Each machine is {env, files, directories}. The rows show that bundles are tried in order
  // (debian before alpine, rhel before fedora) and that the directory is chosen only when it
  // exists. SSL_CERT_FILE and SSL_CERT_DIR each override only their own half of the choice.
  const std::vector<Case> cases = {
      {"debian", {{}, {debian, alpine}, {certs}}, debian, certs},
      {"rhel", {{}, {rhel, fedora}, {certs}}, rhel, certs},
      {"fedora_extracted_only", {{}, {fedora}, {}}, fedora, std::nullopt},
      {"suse", {{}, {suse}, {certs}}, suse, certs},
      {"alpine", {{}, {alpine}, {certs}}, alpine, certs},
      {"nothing_known", {{}, {}, {}}, std::nullopt, std::nullopt},
      {"env_file_wins", {{{"SSL_CERT_FILE", "/tmp/ca.pem"}}, {"/tmp/ca.pem", debian}, {certs}},
       "/tmp/ca.pem", certs},
      // A variable naming a missing file adds no file: no bundle is read in its place.
      {"env_file_missing", {{{"SSL_CERT_FILE", "/tmp/gone.pem"}}, {debian}, {certs}},
       std::nullopt, certs},
      {"env_empty_is_unset", {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, {debian}, {certs}},
       debian, certs},
      {"env_dir_wins", {{{"SSL_CERT_DIR", "/tmp/hashed"}}, {suse}, {certs}}, suse,
       "/tmp/hashed"},
      {"both_env", {{{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", "/b"}}, {"/a.pem", debian},
       {certs}}, "/a.pem", "/b"},
  };
  for (const Case& c : cases) {
    const CaLocations chosen = choose_ca_locations(c.machine.probe());
    // The row's name goes into the failure message, so a failing row can be told apart.
    EXPECT_EQ(chosen.file, c.file) << c.name;
    EXPECT_EQ(chosen.directory, c.directory) << c.name;
  }
}

TEST(CaLocations, FirstExistingFileOfTheGivenBundles) {
  // Given bundles replace the distribution list: the first, absent from the fake, is skipped and
  // the second is taken, together with the given directory.
  const std::vector<std::string_view> custom = {"/x/first.pem", "/x/second.pem"};
  FakeMachine machine{{}, {"/x/second.pem"}, {"/x/dir"}};
  const CaLocations chosen = choose_ca_locations(machine.probe(), custom, "/x/dir");
  EXPECT_EQ(chosen.file, "/x/second.pem");
  EXPECT_EQ(chosen.directory, "/x/dir");
}
