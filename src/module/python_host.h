#pragma once
// The interpreter side of the backend exchanges and of the pipeline, on the calling thread: the
// lock given up around network waits, sleeps and native work, pending signals (Ctrl-C) checked
// each time it is taken back, progress reported to the caller's callback.

#include "http/client.h"
#include "pipeline/orchestrator.h"
#include "python/py_ref.h"

namespace ostrel::module {

/// The limits of the backend exchanges of this process.
const http::ClientSettings& exchange_settings();

/// Lowers the body cap, and both the body's and the stream's total deadline, for the rest of
/// the process (never raises them); for the tests, through the private _bridge submodule,
/// before any exchange starts.
void lower_exchange_limits(uint64_t max_body_bytes, std::chrono::milliseconds deadline);

class PythonHost final : public pipeline::PipelineHost {
public:
  /// `callback` is borrowed (null: no callback); the calling thread holds the lock.
  explicit PythonHost(PyObject* callback = nullptr) : callback_(callback) {}

  void release() override { saved_ = PyEval_SaveThread(); }
  void reacquire() override { PyEval_RestoreThread(saved_); }
  Result<void> check_signals() override;
  void progress(std::string_view message, int percent) override;
  bool wants_progress() const override { return callback_ != nullptr; }

  SourceParser source_parser(StopToken stop) override;
  CallTreeParser call_tree_parser(StopToken stop) override;
  Result<std::optional<json::Value>> load_routes(std::string_view app_path) override;
  Result<std::string> python_version() override;
  Result<void> run_stoppable(std::stop_source& stop, const std::function<void()>& work) override;

private:
  PyObject* callback_;
  PyThreadState* saved_ = nullptr;
};

} // namespace ostrel::module
