#pragma once
// What the entries on one target method share: the arguments (file_path, method_name,
// class_name=None) with the current directory as the project root, and the call's context over
// that project, parsing through the bridge.

#include "analyzers/analyzer.h"
#include "common/stop.h"
#include "context/call_context.h"
#include "python/py_ref.h"

namespace ostrel::module {

/// Extracts (file_path, method_name, class_name=None) for `function`; false with the Python
/// error set when they do not convert.
bool extract_target(const char* function, PyObject* args, PyObject* kwargs,
                    analyzers::Target& target);

/// The call's context over the target's project: whole trees and the call scans' trees come
/// from the bridge, whose parses not begun give up once `stop` is requested.
CallContext bridge_context(const analyzers::Target& target, const StopToken& stop);

} // namespace ostrel::module
