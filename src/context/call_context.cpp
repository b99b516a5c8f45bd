#include "context/call_context.h"

#include "common/file_text.h"
#include "context/background_release.h"

namespace ostrel {

const Result<SharedText>& CallContext::file_text(const std::string& path) {
  return texts_.get(path, [&]() -> Result<SharedText> {
    auto text = read_text_file(path);
    if (!text) return fail(text.error());
    return std::make_shared<const std::string>(std::move(*text));
  });
}

const Result<SharedTree>& CallContext::file_tree(const std::string& path) {
  return trees_.get(path, [&]() -> Result<SharedTree> {
    const auto& text = file_text(path);
    if (!text) return fail(text.error());
    auto tree = parser_(**text);
    if (!tree) return fail(tree.error());
    auto shared = std::make_shared<const json::Value>(std::move(*tree));
    std::lock_guard lock(parsed_mutex_);
    parsed_.push_back(shared);
    return shared;
  });
}

CallContext::~CallContext() {
  trees_.clear(); // so that the background thread holds the last references
  for (auto& tree : parsed_) release_in_background(std::move(tree));
}

} // namespace ostrel
