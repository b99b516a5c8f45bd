// Project search inside one call: the per-call functions must return what a fresh search
// returns, while walking each (root, file pattern) once and reading each file once. And the
// reading of a whole file that the search's git and ignore files share with the sources.

#include "common/file_text.h"
#include "search/byte_scan.h"
#include "search/project_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace search = ostrel::search;

// Makes a uniquely named directory under the system temp directory when built and deletes it, with
// everything inside, when destroyed, so each test starts from an empty tree of its own.
class TempTree {
public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "search_test_XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside the writable buffer of pattern and returns it,
    // which is why a non-const string is used.
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempTree() { fs::remove_all(root_); }

  // Creates missing parent directories first, so nested paths such as pkg/m3.py work; binary mode
  // keeps "\r\n" and the Latin-1 byte exactly as given, and writing to an existing path replaces
  // its text.
  void write(const std::string& relative, const std::string& text) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string root() const { return root_.string(); }

private:
  fs::path root_;
};

ostrel::CallContext make_context(const std::string& root) {
  // The parser callback always fails, so any parse attempted through this context ends in a
  // runtime error.
  return ostrel::CallContext(root, [](std::string_view) -> ostrel::Result<ostrel::json::Value> {
    return ostrel::fail_runtime("no parser in this test");
  });
}

// Flattens matches to file:line:content strings, so two result lists compare with one EXPECT_EQ
// and print readably when they differ.
std::vector<std::string> lines_of(const std::vector<search::SearchMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches)
    out.push_back(m.file + ":" + std::to_string(m.line) + ":" + m.content);
  return out;
}

// The tree mixes LF and CRLF line endings, a non-UTF-8 byte, nested directories and a Markdown
// file that the .gitignore pattern excludes.
void write_project(const TempTree& tree) {
  tree.write("app/service.py", "import os\ndef get_user(x):\n    return cache.get(x)\n");
  tree.write("app/models.py", "class User:\r\n    def get(self):\r\n        pass\r\n");
  tree.write("tests/test_app.py", "from app import get_user\n");
  tree.write("README.md", "get the code\n");
  tree.write("latin1.py", "get caf\xe9\n");
  tree.write(".gitignore", "*.md\n");
}

TEST(ProjectSearchInCall, SameResultsAsFreshSearches) {
  TempTree tree;
  write_project(tree);
  auto ctx = make_context(tree.root());
  // Each pair is a regex and an optional glob, where std::nullopt means no file filter; the cases
  // cover a literal, a word-boundary regex, end and start anchors, and a pattern that matches
  // nothing.
  const std::pair<std::string, search::FilePattern> cases[] = {
      {"get", "*.py"}, {R"(\bget\s*\()", "*.py"}, {"get", std::nullopt},
      {R"(:$)", "*.py"}, {"^class", std::nullopt}, {"absent", "*.py"}};
  for (const auto& [pattern, file_pattern] : cases) {
    // The second round runs after the first has filled the caches in ctx, so it checks reuse of
    // those caches as well as the first fill.
    for (int round = 0; round < 2; ++round) {
      auto in_call = search::search(ctx, tree.root(), pattern, file_pattern);
      auto fresh = search::search(tree.root(), pattern, file_pattern);
      ASSERT_TRUE(in_call && fresh) << pattern;
      EXPECT_EQ(lines_of(*in_call), lines_of(*fresh)) << pattern;
      auto files_in_call = search::search_files(ctx, tree.root(), pattern, file_pattern);
      auto files_fresh = search::search_files(tree.root(), pattern, file_pattern);
      ASSERT_TRUE(files_in_call && files_fresh) << pattern;
      EXPECT_EQ(*files_in_call, *files_fresh) << pattern;
    }
  }
  auto found = search::search(ctx, tree.root(), "get", "*.py");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 4u); // in three files; the Latin-1 file is skipped
}

TEST(ProjectSearchInCall, WalksOncePerRootAndFilePattern) {
  TempTree tree;
  write_project(tree);
  auto ctx = make_context(tree.root());
  // project_files hands back a reference held by the context, so its address identifies one walk.
  const auto& first = search::project_files(ctx, tree.root(), "*.py");
  ASSERT_TRUE(first);
  tree.write("late.py", "get\n");
  // The same (root, file pattern) reuses the walk made before the file appeared ...
  EXPECT_EQ(&search::project_files(ctx, tree.root(), "*.py"), &first);
  auto in_call = search::search(ctx, tree.root(), "get", "*.py");
  ASSERT_TRUE(in_call);
  for (const auto& m : *in_call) EXPECT_EQ(m.file.find("late.py"), std::string::npos);
  // ... while another file pattern is another walk, and a fresh search sees the new file.
  const auto& other = search::project_files(ctx, tree.root(), "late.py");
  ASSERT_TRUE(other);
  // The pattern "late.py" is a new key, so this walk runs now and sees the new file.
  EXPECT_EQ((*other)->size(), 1u);
  auto fresh = search::search(tree.root(), "get", "*.py");
  ASSERT_TRUE(fresh);
  // Without a context the search walks again and finds the single "get" line of late.py, one more
  // than the cached walk gave.
  EXPECT_EQ(fresh->size(), in_call->size() + 1);
}

TEST(ProjectSearchInCall, ReadsEachFileOnce) {
  TempTree tree;
  tree.write("a.py", "old text\n");
  auto ctx = make_context(tree.root());
  ASSERT_TRUE(search::search(ctx, tree.root(), "text", "*.py"));
  tree.write("a.py", "new text\n");
  auto again = search::search(ctx, tree.root(), "text", "*.py");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].content, "old text"); // the text read earlier in this call
}

TEST(ProjectSearchInCall, Errors) {
  TempTree tree;
  write_project(tree);
  auto ctx = make_context(tree.root());
  auto bad = search::search(ctx, tree.root(), "(", "*.py");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing ): (");
  auto bad_glob = search::search_files(ctx, tree.root(), "x", "[");
  ASSERT_FALSE(bad_glob);
  EXPECT_EQ(bad_glob.error().message, "invalid glob '[': missing ]"); // the glob, not its regex
  // A root that does not exist is not an error: the search succeeds with no matches.
  auto missing = search::search(ctx, tree.root() + "/missing", "x", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(ProjectSearchInCall, ConcurrentSearchesAgree) {
  TempTree tree;
  write_project(tree);
  // Fifty extra files give the four threads work that overlaps while they fill the shared context.
  for (int i = 0; i < 50; ++i) tree.write("pkg/m" + std::to_string(i) + ".py", "x = get()\n");
  auto ctx = make_context(tree.root());
  auto expected = search::search(tree.root(), "get", "*.py");
  ASSERT_TRUE(expected);
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      auto found = search::search(ctx, tree.root(), "get", "*.py");
      if (found) results[t] = lines_of(*found);
    });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, lines_of(*expected));
}

TEST(ByteScan, AgreesWithPlainLoopsAcrossBlockBoundaries) {
  // The fixed seed makes the 2000 random texts, needles and start positions the same on every run.
  std::mt19937 rng(7);
  const std::string alphabet = "ab\n";
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 99 over the letters a, b and newline, so newlines and partial matches
    // fall at many offsets.
    std::string text(rng() % 100, 'a');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    size_t newlines = 0;
    for (char c : text) newlines += c == '\n';
    EXPECT_EQ(search::count_newlines(text), newlines);
    std::string needle(1 + rng() % 4, 'a');
    // rng() % 2 picks only a or b, so needles never hold a newline.
    for (char& c : needle) c = alphabet[rng() % 2];
    // from ranges over 0..size inclusive, so a start at the very end, where std::string::find
    // returns npos, is tested too.
    const size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    EXPECT_EQ(search::find_literal(text, needle, from), text.find(needle, from))
        << text << " / " << needle << " from " << from;
  }
}

TEST(ReadFileBytes, OpeningsOfLinksFifosAndPathsWithNul) {
  const TempTree tree;
  // The explicit length keeps the embedded NUL, at which a plain string literal would end.
  tree.write("a.txt", std::string("one\0two", 7));
  const std::string file = tree.root() + "/a.txt";
  const std::string link = tree.root() + "/link.txt";
  const std::string fifo = tree.root() + "/fifo";
  fs::create_symlink(file, link);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(ostrel::read_file_bytes(file).value(), std::string("one\0two", 7));
  EXPECT_EQ(ostrel::read_file_bytes(link).value(), std::string("one\0two", 7));
  EXPECT_FALSE(ostrel::read_file_bytes(link, {.follow_links = false}));
  // No writer: a non-blocking read finds the FIFO empty instead of waiting for one.
  EXPECT_EQ(ostrel::read_file_bytes(fifo, {.nonblocking = true}).value(), "");
  // A path with an embedded NUL fails rather than being cut at the NUL, which would have opened
  // a.txt.
  EXPECT_FALSE(ostrel::read_file_bytes(file + std::string("\0x", 2)));
  const auto missing = ostrel::read_file_bytes(tree.root() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(ostrel::read_file_bytes(tree.root()));
}

} // namespace
