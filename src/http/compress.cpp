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

} // namespace

Result<std::string> zlib_compress(std::string_view bytes, int level) {
  Deflater d;
  if (const int rc = deflateInit(&d.stream, level); rc != Z_OK)
    return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
  d.open = true;

  std::string out;
  out.resize(deflateBound(&d.stream, static_cast<uLong>(bytes.size())));
  d.stream.next_out = reinterpret_cast<Bytef*>(out.data());
  d.stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));

  // Feed the input in pieces that fit zlib's 32-bit counters.
  size_t fed = 0;
  while (fed < bytes.size()) {
    const size_t piece = std::min<size_t>(bytes.size() - fed, UINT_MAX);
    d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
    d.stream.avail_in = static_cast<uInt>(piece);
    while (d.stream.avail_in > 0) {
      if (d.stream.avail_out == 0) {
        const size_t used = out.size();
        out.resize(used * 2 + 64);
        d.stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        d.stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT_MAX));
      }
      if (const int rc = deflate(&d.stream, Z_NO_FLUSH); rc != Z_OK && rc != Z_BUF_ERROR)
        return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
    }
    fed += piece;
  }

  for (;;) {
    if (d.stream.avail_out == 0) {
      const size_t used = out.size();
      out.resize(used * 2 + 64);
      d.stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      d.stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT_MAX));
    }
    const int rc = deflate(&d.stream, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail_runtime("Compression finish error: " + zlib_text(d.stream, rc));
  }
  out.resize(d.stream.total_out);
  return out;
}

} // namespace ostrel::http
