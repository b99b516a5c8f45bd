#pragma once
// The dead-code audit's unreachable code: statements that follow a terminal statement (return, raise, break, continue, or an
// if statement whose every branch ends in one) in the same block.

#include "audits/dead_code/issue.h"

namespace ostrel::audits {

/// Walks "body" as one block (every statement after the first terminal one is reported on its
/// own and not entered), then enters each statement of "orelse", "handlers" and "finalbody".
/// Only these four members are followed.
void find_unreachable(const json::Value& node, DeadCodeIssues& issues);

} // namespace ostrel::audits
