#pragma once
// Pass 1: identical runs of at least six source lines, compared after trimming each line.

#include "audits/clones/clone_pair.h"

#include <string_view>

namespace ostrel::audits {

/// True for lines that carry no logic of their own (pass, else:, comments, def/class headers,
/// decorators...); the line is already trimmed.
bool is_trivial_line(std::string_view line);

/// Hands the token findings of `text` to the sink: windows of six trimmed lines with at least
/// two substantial lines, grown while the following lines stay equal, one finding per maximal
/// run at each distance. Ends early, with part of its findings handed over, when the sink says
/// so (its limit passed, or a stop requested).
void token_clones(std::string_view text, CloneSink& sink);

} // namespace ostrel::audits
