#pragma once
// Pass 1: identical runs of at least six source lines, compared after trimming each line.

#include "audits/clones/clone_pair.h"
#include "common/stop.h"

#include <string_view>

namespace ostrel::audits {

/// True for lines that carry no logic of their own (pass, else:, comments, def/class headers,
/// decorators...); the line is already trimmed.
bool is_trivial_line(std::string_view line);

/// Appends the token findings of `text`: windows of six trimmed lines with at least two
/// substantial lines, grown while the following lines stay equal.
/// A requested stop ends the pass early, with part of its findings appended.
void token_clones(std::string_view text, ClonePairs& out, const StopToken& stop = {});

} // namespace ostrel::audits
