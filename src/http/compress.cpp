#include "http/compress.h"

#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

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

/// Large inputs are deflated in pieces of this size side by side on the work pool, each piece
/// primed with the 32 KiB before it (what a single stream would see), as parallel gzip tools
/// do. The pieces are fixed by size, never by the number of threads, so the same input always
/// gives the same bytes.
constexpr size_t kPieceBytes = size_t{256} << 10;
constexpr size_t kPiecesFrom = size_t{1} << 20;
constexpr size_t kDictionaryBytes = size_t{32} << 10;

/// One piece as raw deflate data. Every piece but the last ends with a sync flush (an empty
/// stored block that ends on a byte boundary), so the pieces can be joined as they are.
Result<std::string> deflate_piece(std::string_view dictionary, std::string_view piece, int level,
                                  bool last) {
  Deflater d;
  if (const int rc = deflateInit2(&d.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      rc != Z_OK)
    return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
  d.open = true;
  if (!dictionary.empty()) {
    const int rc = deflateSetDictionary(&d.stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                        static_cast<uInt>(dictionary.size()));
    if (rc != Z_OK) return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
  }
  Output out(d.stream, deflateBound(&d.stream, static_cast<uLong>(piece.size())) + 16, UINT_MAX);
  d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  d.stream.avail_in = static_cast<uInt>(piece.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    out.refill();
    const int rc = deflate(&d.stream, flush);
    if (last && rc == Z_STREAM_END) break;
    // A flush is complete once zlib stops short of the output room it was given.
    if (!last && (rc == Z_OK || rc == Z_BUF_ERROR) && d.stream.avail_in == 0 &&
        d.stream.avail_out != 0)
      break;
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail_runtime((last ? "Compression finish error: " : "Compression error: ") +
                          zlib_text(d.stream, rc));
  }
  return out.finish();
}

/// The two header bytes zlib writes for `level` (RFC 1950: deflate, 32 KiB window, no
/// dictionary, the level's flag, a check so that the pair is a multiple of 31).
std::string zlib_header(int level) {
  const int l = level == Z_DEFAULT_COMPRESSION ? 6 : level;
  const unsigned level_flag = l < 2 ? 0 : l < 6 ? 1 : l == 6 ? 2 : 3;
  unsigned header = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8;
  header |= level_flag << 6;
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

Result<std::string> compress_in_pieces(std::string_view bytes, int level) {
  const size_t count = (bytes.size() + kPieceBytes - 1) / kPieceBytes;
  std::vector<std::optional<Result<std::string>>> pieces(count);
  std::vector<uLong> checks(count);
  tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    const size_t begin = i * kPieceBytes;
    const std::string_view piece = bytes.substr(begin, kPieceBytes);
    const size_t primed = std::min(begin, kDictionaryBytes);
    pieces[i] = deflate_piece(bytes.substr(begin - primed, primed), piece, level, i + 1 == count);
    checks[i] = adler32_z(adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(piece.data()),
                          piece.size());
  });
  std::string out = zlib_header(level);
  size_t total = out.size() + 4;
  for (const auto& piece : pieces) {
    if (!*piece) return fail(piece->error());
    total += (*piece)->size();
  }
  out.reserve(total);
  uLong check = checks[0];
  for (size_t i = 0; i < count; ++i) {
    out.append(**pieces[i]);
    std::string().swap(**pieces[i]);
    if (i > 0) {
      const size_t length = std::min(kPieceBytes, bytes.size() - i * kPieceBytes);
      check = adler32_combine(check, checks[i], static_cast<z_off_t>(length));
    }
  }
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(check >> shift));
  return out;
}

} // namespace

Result<std::string> zlib_compress(std::string_view bytes, int level) {
  if (bytes.size() >= kPiecesFrom) return compress_in_pieces(bytes, level);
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
