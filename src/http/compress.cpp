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

/// One piece as raw deflate data ending with a sync flush (an empty stored block that ends on
/// a byte boundary), so that pieces can be joined as they are.
Result<std::string> deflate_piece(std::string_view dictionary, std::string_view piece,
                                  int level) {
  Deflater d;
  // Raw deflate (negative window bits): the pieces are joined under one header and trailer.
  const int rc = deflateInit2(&d.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK)
    return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
  d.open = true;
  if (!dictionary.empty()) {
    const auto* bytes = reinterpret_cast<const Bytef*>(dictionary.data());
    const int rc = deflateSetDictionary(&d.stream, bytes, static_cast<uInt>(dictionary.size()));
    if (rc != Z_OK) return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
  }
  Output out(d.stream, deflateBound(&d.stream, static_cast<uLong>(piece.size())) + 16, UINT_MAX);
  d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  d.stream.avail_in = static_cast<uInt>(piece.size());
  for (;;) {
    out.refill();
    const int rc = deflate(&d.stream, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail_runtime("Compression error: " + zlib_text(d.stream, rc));
    // The flush is complete once zlib stops short of the output room it was given.
    if (d.stream.avail_in == 0 && d.stream.avail_out != 0) break;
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

/// The last block of a stream: empty, fixed codes, final bit set.
constexpr std::string_view kFinalBlock("\x03\x00", 2);

/// Appends the trailer: the Adler-32 of all the stream's bytes, most significant byte first.
void append_check(std::string& out, std::string_view whole) {
  const uLong check = adler32_z(adler32_z(0, nullptr, 0),
                                reinterpret_cast<const Bytef*>(whole.data()), whole.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(check >> shift));
}

} // namespace

Result<std::string> deflate_run(std::string_view before, std::string_view text, int level) {
  if (text.empty()) return std::string();
  const size_t count = (text.size() + kPieceBytes - 1) / kPieceBytes;
  std::vector<std::optional<Result<std::string>>> pieces(count);
  tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    const size_t begin = i * kPieceBytes;
    const std::string_view piece = text.substr(begin, kPieceBytes);
    // What precedes the piece in the stream: the run's own bytes, or those given before it.
    const std::string_view preceding = begin == 0 ? before : text.substr(0, begin);
    const size_t primed = std::min(preceding.size(), kDictionaryBytes);
    const std::string_view dictionary = preceding.substr(preceding.size() - primed);
    pieces[i] = deflate_piece(dictionary, piece, level);
  });
  std::string out;
  size_t total = 0;
  for (const auto& piece : pieces) {
    if (!*piece) return fail(piece->error());
    total += (*piece)->size();
  }
  out.reserve(total);
  for (auto& piece : pieces) {
    out.append(**piece);
    std::string().swap(**piece);
  }
  return out;
}

Result<std::string> zlib_compress_around(std::string_view whole, std::span<const ReadyRun> ready,
                                         int level) {
  // The stream in order: the stretches between the ready runs, cut into pieces, and the runs.
  struct Part {
    size_t begin = 0;
    size_t length = 0;
    const ReadyRun* run = nullptr; // null: a piece deflated here
    std::optional<Result<std::string>> deflated;
  };
  std::vector<Part> parts;
  const auto add_stretch = [&](size_t begin, size_t end) {
    for (size_t at = begin; at < end; at += kPieceBytes)
      parts.push_back({at, std::min(kPieceBytes, end - at), nullptr, std::nullopt});
  };
  size_t at = 0;
  for (const ReadyRun& run : ready) {
    add_stretch(at, run.begin);
    parts.push_back({run.begin, run.length, &run, std::nullopt});
    at = run.begin + run.length;
  }
  add_stretch(at, whole.size());

  tbb::parallel_for(size_t{0}, parts.size(), [&](size_t i) {
    Part& part = parts[i];
    if (part.run != nullptr) return;
    // Primed with the 32 KiB before the piece, whether deflated here or ahead: the reader has
    // them either way.
    const size_t primed = std::min(part.begin, kDictionaryBytes);
    part.deflated = deflate_piece(whole.substr(part.begin - primed, primed),
                                  whole.substr(part.begin, part.length), level);
  });

  std::string out = zlib_header(level);
  size_t total = out.size() + kFinalBlock.size() + 4;
  for (const Part& part : parts) {
    if (part.run != nullptr) {
      total += part.run->deflated.size();
    } else {
      if (!*part.deflated) return fail(part.deflated->error());
      total += (*part.deflated)->size();
    }
  }
  out.reserve(total);
  for (Part& part : parts) {
    if (part.run != nullptr) {
      out.append(part.run->deflated);
    } else {
      out.append(**part.deflated);
      std::string().swap(**part.deflated);
    }
  }
  out.append(kFinalBlock);
  append_check(out, whole);
  return out;
}

namespace {

Result<std::string> compress_in_pieces(std::string_view bytes, int level) {
  return zlib_compress_around(bytes, {}, level);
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
