#pragma once
// How alike two names are, to tell a renamed method from a new one.

#include <string_view>

namespace ostrel::audits::impact {

/// Jaccard similarity of the two sets of characters (code points): shared distinct characters
/// over all distinct characters; 0 when both texts are empty.
float name_similarity(std::string_view a, std::string_view b);

} // namespace ostrel::audits::impact
