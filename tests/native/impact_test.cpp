// Pure pieces of the impact audit: the project-root test, name similarity, the child-process
// runner and the temporary file.

#include "audits/impact/child_process.h"
#include "audits/impact/impact_audit.h"
#include "audits/impact/name_similarity.h"
#include "audits/impact/temp_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace ostrel::audits::impact;

// Exercises the impact audit's standalone helpers without running an audit. path_below_root gets a
// table of root and file pairs with a fixed current directory, and name_similarity compares short
// strings. run_child starts real shell commands and can be stopped through its check callback,
// which may be nullptr. TempSourceFile is created under a private TMPDIR, and the test relies on
// the file being removed when the object goes out of scope.
TEST(PathBelowRoot, ComparesWholeComponents) {
  const struct {
    const char* root;
    const char* file;
    // nullopt means the file does not lie below the root.
    std::optional<std::string> expected;
  } cases[] = {
      {"/p/proj", "/p/proj/a.py", "a.py"},
      {"/p/proj", "/p/proj/sub/a.py", "sub/a.py"},
      {"/p/proj/", "/p/proj//sub/./a.py", "sub/a.py"},
      {"/p/proj", "/p/proj2/a.py", std::nullopt},
      {"/p/proj", "/p/a.py", std::nullopt},
      {"/p/proj", "/p/proj/../a.py", std::nullopt},
      {"/p/proj", "a.py", "a.py"},                  // relative to the current directory
      {"/p/proj", "sub/../b.py", "b.py"},
      {"/p/proj", "../proj/c.py", "c.py"},
      {"/p/proj", "../other/c.py", std::nullopt},
      {".", "x/y.py", "x/y.py"},
  };
  // The third argument acts as the current directory for relative files. Paths are normalised for
  // ".", ".." and repeated slashes, then compared whole component by component, so /p/proj2 is not
  // below /p/proj.
  for (const auto& c : cases)
    EXPECT_EQ(path_below_root(c.root, c.file, "/p/proj"), c.expected) << c.root << " " << c.file;
}

TEST(NameSimilarity, JaccardOfCharacterSets) {
  // Two empty names give 0, not 1, so an empty union never divides by zero.
  EXPECT_FLOAT_EQ(name_similarity("", ""), 0.0f);
  EXPECT_FLOAT_EQ(name_similarity("abc", ""), 0.0f);
  EXPECT_FLOAT_EQ(name_similarity("abc", "cba"), 1.0f);
  // Repeated characters count once: both names reduce to {a, b}.
  EXPECT_FLOAT_EQ(name_similarity("aab", "abb"), 1.0f);
  // {r,u,n} against {r,u,n,a,b} gives 3 shared over 5 distinct, which is exactly 0.6f, hence
  // EXPECT_EQ.
  EXPECT_EQ(name_similarity("run", "runab"), 0.6f);
  EXPECT_FLOAT_EQ(name_similarity("run", "runa"), 0.75f);
  // Characters, not bytes: é and è share a lead byte but are different letters.
  EXPECT_FLOAT_EQ(name_similarity("é", "è"), 0.0f);
}

TEST(RunChild, CapturesOutputsAndStatusWithEmptyInput) {
  // cat sees an empty stdin and returns at once. pwd prints the "/" working directory, and exit 3
  // marks the run as unsuccessful.
  const std::vector<std::string> argv = {"sh", "-c", "cat; pwd; echo oops >&2; exit 3"};
  auto out = run_child(argv, "/", nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->succeeded);
  EXPECT_EQ(out->out, "/\n");
  EXPECT_EQ(out->err, "oops\n");
  const std::vector<std::string> ok = {"true"};
  EXPECT_TRUE(run_child(ok, "/", nullptr)->succeeded);
}

TEST(RunChild, LargeOutputOnBothStreams) {
  // Both streams carry large volumes at once, so the runner has to drain them together while the
  // child writes.
  const std::vector<std::string> argv = {
      "sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"};
  auto out = run_child(argv, "/", nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->succeeded);
  EXPECT_EQ(out->out.size(), 300000u);
  EXPECT_EQ(out->err.size(), 200000u);
}

TEST(RunChild, ProgramThatCannotStart) {
  const std::vector<std::string> argv = {"ostrel-no-such-program-here"};
  auto out = run_child(argv, "/", nullptr);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().failure, ChildFailure::start);
  const std::vector<std::string> sh = {"sh", "-c", "true"};
  // A working directory that does not exist also counts as a failure to start.
  EXPECT_FALSE(run_child(sh, "/no/such/directory", nullptr).has_value());
}

TEST(RunChild, FailedCheckStopsTheChild) {
  const std::vector<std::string> argv = {"sleep", "30"};
  int checks = 0;
  const auto started = std::chrono::steady_clock::now();
  // The check passes twice and fails on the third call, which must end a 30-second sleep well
  // inside 10 s.
  auto out = run_child(argv, "/", [&]() -> ostrel::Result<void> {
    if (++checks < 3) return {};
    return ostrel::fail_runtime("stop");
  });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().failure, ChildFailure::interrupted);
  EXPECT_EQ(out.error().error.message, "stop");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(RunChild, FailedCheckStopsAChildThatClosedItsOutputs) {
  // With its outputs closed, the child's pipes reach end-of-file at once. The check must therefore
  // keep running while the runner waits only on the process.
  const std::vector<std::string> argv = {"sh", "-c", "exec >&- 2>&-; sleep 30"};
  int checks = 0;
  const auto started = std::chrono::steady_clock::now();
  auto out = run_child(argv, "/", [&]() -> ostrel::Result<void> {
    if (++checks < 3) return {};
    return ostrel::fail_runtime("stop");
  });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().failure, ChildFailure::interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(TempSourceFile, PrivateAndRemoved) {
  char dir_template[] = "/tmp/ostrel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  // mkdtemp makes a fresh directory, and TMPDIR steers create into it.
  setenv("TMPDIR", dir_template, 1);
  std::string path;
  {
    auto file = TempSourceFile::create("x = 1\n");
    ASSERT_TRUE(file.has_value());
    path = file->path();
    // rfind with position 0 acts as a prefix test on the path.
    EXPECT_EQ(path.rfind(std::string(dir_template) + "/ostrel_impact_", 0), 0u);
    EXPECT_TRUE(path.ends_with(".py"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "x = 1\n");
  }
  // Once the scope ends, the file no longer exists.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  unsetenv("TMPDIR");
  rmdir(dir_template);
}

} // namespace
