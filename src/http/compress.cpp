#include "http/compress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace ostrel::http {
namespace {

std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

/// Ends the stream on every path.
struct Deflater {
  z_stream stream{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&stream);
  }
};

/// zlib counts in 32 bits, so the output is handed to it in windows of at most `window` bytes.
/// Where the next window starts is what zlib has written, not the buffer's size: a window
/// smaller than the buffer fills before the buffer does.
class Output {
public:
  Output(z_stream& stream, size_t initial, size_t window)
      : stream_(stream), window_(std::max<size_t>(window, 1)) {
    out_.resize(std::max<size_t>(initial, 1));
    point(0);
  }

  /// Room for more output once zlib has used up its window.
  void refill() {
    if (stream_.avail_out != 0) return;
    const size_t written = reinterpret_cast<char*>(stream_.next_out) - out_.data();
    if (written == out_.size()) out_.resize(out_.size() * 2 + 64);
    point(written);
  }

  std::string finish() {
    out_.resize(reinterpret_cast<char*>(stream_.next_out) - out_.data());
    return std::move(out_);
  }

private:
  void point(size_t written) {
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + written);
    stream_.avail_out = static_cast<uInt>(std::min(out_.size() - written, window_));
  }

  z_stream& stream_;
  size_t window_;
  std::string out_;
};

} // namespace

Result<std::string> zlib_compress(std::string_view bytes, int level) {
  return zlib_compress(bytes, level, UINT_MAX);
}

Result<std::string> zlib_compress(std::string_view bytes, int level, size_t window) {
  window = std::clamp<size_t>(window, 1, UINT_MAX);
  Deflater d;
  if (const int rc = deflateInit(&d.stream, level); rc != Z_OK)
    return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
  d.open = true;

  Output out(d.stream, deflateBound(&d.stream, static_cast<uLong>(bytes.size())), window);

  // Feed the input in pieces that fit the window as well.
  size_t fed = 0;
  while (fed < bytes.size()) {
    const size_t piece = std::min(bytes.size() - fed, window);
    d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
    d.stream.avail_in = static_cast<uInt>(piece);
    while (d.stream.avail_in > 0) {
      out.refill();
      if (const int rc = deflate(&d.stream, Z_NO_FLUSH); rc != Z_OK && rc != Z_BUF_ERROR)
        return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
    }
    fed += piece;
  }

  for (;;) {
    out.refill();
    const int rc = deflate(&d.stream, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail_runtime("Compression finish error: " + zlib_text(d.stream, rc));
  }
  return out.finish();
}

} // namespace ostrel::http
