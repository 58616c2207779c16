// image-decode / image-encode: enciphered image buffers to and from binary PGM files, for
// inspecting data media and for making demo data and test fixtures.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "display/codec/image_buff_decoder.h"
#include "display/codec/image_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// After ParseOptions succeeds, exactly one of grey and mono is set and both file names are
// non-null. The names point into argv and are not owned. The key's length is left for the commands
// to check.
struct Options {
  std::string key;
  bool grey = false;
  bool mono = false;
  const char* in = nullptr;
  const char* out = nullptr;
};

// Returns the exit code, so that a command can report and leave in one statement.
int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "vdbtool %s: %s\n", command, message.c_str());
  return 2;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    // When --key is the last argument it has no value, fails this test and is refused by the "--"
    // branch further down. A value that itself starts with "--" is accepted as the key.
    if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
      o->key = argv[++i];
    } else if (std::strcmp(argv[i], "--grey") == 0) {
      o->grey = true;
    } else if (std::strcmp(argv[i], "--mono") == 0) {
      o->mono = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return false;
    } else {
      files.push_back(argv[i]);
    }
  }
  // Equality catches both mistakes at once: neither mode given, or both.
  if (files.size() != 2 || o->grey == o->mono) return false;
  o->in = files[0];
  o->out = files[1];
  return true;
}

// An empty file gives an empty vector, not nullopt, so rejecting it is up to whoever parses the
// bytes.
std::optional<Bytes> ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return b;
}

bool WriteFile(const char* path, const Bytes& data) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered data may only fail to reach the disk at this point. A failed write can
  // leave a partial file behind.
  return std::fclose(f) == 0 && ok;
}

struct Pgm {
  std::uint32_t width = 0, height = 0, maxval = 0;
  std::vector<std::uint32_t> pixels;  // row after row
};

// Binary PGM (P5) with comments; 8- or 16-bit samples. Every field and the sample count are
// checked against the file's size.
std::optional<Pgm> ParsePgm(const Bytes& b) {
  // The read position is shared by both lambdas: each call to number() carries on where the last
  // one stopped.
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < b.size()) {
      // The comment is skipped up to its newline, which the next pass then consumes as white
      // space.
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') ++i;
      } else if (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n') {
        ++i;
      } else {
        break;
      }
    }
  };
  auto number = [&](std::uint32_t* v) {
    skip_space();
    // The loop stops as soon as n passes 32 bits, so the 64-bit value cannot overflow however many
    // digits follow. The test after it then refuses the number, as it does when no digit was
    // found.
    std::uint64_t n = 0;
    const std::size_t start = i;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && n <= 0xFFFFFFFFu) n = n * 10 + (b[i++] - '0');
    if (i == start || n > 0xFFFFFFFFu) return false;
    *v = static_cast<std::uint32_t>(n);
    return true;
  };
  if (b.size() < 2 || b[0] != 'P' || b[1] != '5') return std::nullopt;
  i = 2;
  Pgm p;
  if (!number(&p.width) || !number(&p.height) || !number(&p.maxval)) return std::nullopt;
  if (i >= b.size() || p.width == 0 || p.height == 0 || p.maxval == 0 || p.maxval > 65535)
    return std::nullopt;
  ++i;  // the single white-space character before the samples
  const std::uint64_t sample_bytes = p.maxval > 255 ? 2 : 1;
  const std::uint64_t count = std::uint64_t{p.width} * p.height;
  // The count is capped at 2^30 before it is multiplied or used for the allocation, so a header
  // with huge sizes cannot claim memory the file does not back. A 3 x 2 image needs 6 bytes at
  // maxval 255 and 12 at 65535. Extra bytes at the end are ignored.
  if (count > (std::uint64_t{1} << 30) || b.size() - i < count * sample_bytes) return std::nullopt;
  p.pixels.resize(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    // Two-byte samples have the high byte first: 01 02 is 258.
    p.pixels[k] = sample_bytes == 2 ? std::uint32_t{b[i]} << 8 | b[i + 1] : b[i];
    i += sample_bytes;
    // Refusing samples above maxval keeps the scaled values in ImageEncode within 0 to 3.
    if (p.pixels[k] > p.maxval) return std::nullopt;
  }
  return p;
}

// The levels must hold width x height bytes scaled to 0..255; the size is not checked here.
Bytes MakePgm(std::uint32_t width, std::uint32_t height, const Bytes& levels) {
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), levels.begin(), levels.end());
  return out;
}

int ImageDecode(int argc, char** argv) {
  const char* cmd = "image-decode";
  Options o;
  if (!ParseOptions(argc, argv, &o))
    return Fail(cmd, "usage: image-decode --key KEY (--grey | --mono) BUFFER OUT.pgm");
  if (o.key.size() != 16) return Fail(cmd, "the key must be 16 characters");
  const auto block = ReadFile(o.in);
  if (!block) return Fail(cmd, std::string("cannot read ") + o.in);

  // Parsing, deciphering and building must run in this order, and && stops at the first step that
  // fails. The size and pixels are read only once all three have succeeded.
  CImageBuffDecoder d(o.key);
  const bool ok = o.grey ? d.ParseTwoParts(block->data(), block->size()) && d.DecipherTwoParts() &&
                               d.BuildGreyBmp()
                         : d.ParseOnePart(block->data(), block->size()) && d.DecipherOnePart() &&
                               d.BuildMonoBmp();
  if (!ok) return Fail(cmd, std::string(o.in) + " does not decode as a " +
                                (o.grey ? "two-part grey" : "one-part mono") + " image buffer");

  const std::uint32_t w = static_cast<std::uint32_t>(d.Width());
  const std::uint32_t h = static_cast<std::uint32_t>(d.Height());
  Bytes levels(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t level;
      if (o.grey) {
        // Grey rows are stored bottom row first, two pixels a byte.
        const std::uint8_t byte = d.Pixels()[std::size_t{h - 1 - y} * d.PixelRowBytes() + x / 2];
        // An even x takes the high half of the byte and an odd x the low half: x = 5 is the low
        // half of byte 2. Multiplying by 85 spreads the greys 0, 1, 2, 3 over 0, 85, 170, 255.
        level = static_cast<std::uint8_t>(((x & 1) ? byte & 0x0F : byte >> 4) * 85);
      } else {
        // Mono rows are read top row first, without the flip, and the leftmost pixel is the
        // highest bit: x = 10 is byte 1, mask 0x20.
        const std::uint8_t byte = d.Pixels()[std::size_t{y} * d.PixelRowBytes() + x / 8];
        level = (byte & (0x80 >> (x & 7))) ? 255 : 0;
      }
      levels[std::size_t{y} * w + x] = level;
    }
  }
  if (!WriteFile(o.out, MakePgm(w, h, levels)))
    return Fail(cmd, std::string("cannot write ") + o.out + ": " + std::strerror(errno));
  return 0;
}

int ImageEncode(int argc, char** argv) {
  const char* cmd = "image-encode";
  Options o;
  if (!ParseOptions(argc, argv, &o))
    return Fail(cmd, "usage: image-encode --key KEY (--grey | --mono) IN.pgm BUFFER");
  if (o.key.size() != 16) return Fail(cmd, "the key must be 16 characters");
  const auto file = ReadFile(o.in);
  if (!file) return Fail(cmd, std::string("cannot read ") + o.in);
  const auto pgm = ParsePgm(*file);
  if (!pgm) return Fail(cmd, std::string(o.in) + " is not a binary PGM file");
  // ParsePgm limits only the product of the sides, so a 1 x 100000 image gets through it and has
  // to be stopped here.
  if (pgm->width > 32768 || pgm->height > 32768) return Fail(cmd, "the image is larger than 32768 x 32768");

  Bytes pixels(pgm->pixels.size());
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    // Adding half of maxval rounds to the nearest grey: at maxval 255, 42 gives 253 / 255 = 0 and
    // 43 gives 256 / 255 = 1. The levels ImageDecode writes map back to 0, 1, 2, 3. For mono, 127
    // is black and 128 white.
    const std::uint64_t v = pgm->pixels[k];
    // Nearest of the four greys; for mono, the upper half of the range is white.
    pixels[k] = o.grey ? static_cast<std::uint8_t>((v * 3 + pgm->maxval / 2) / pgm->maxval)
                       : static_cast<std::uint8_t>(v * 2 >= pgm->maxval ? 1 : 0);
  }
  const auto block = o.grey ? imageencode::EncodeImageBuff(pixels, pgm->width, pgm->height, o.key)
                            : imageencode::EncodeHeadBuff(pixels, pgm->width, pgm->height, o.key);
  if (!block) return Fail(cmd, "encoding failed");
  if (!WriteFile(o.out, *block))
    return Fail(cmd, std::string("cannot write ") + o.out + ": " + std::strerror(errno));
  return 0;
}

}  // namespace

VDBTOOL_COMMAND(image_decode, "image-decode",
                "image-decode --key KEY (--grey | --mono) BUFFER OUT.pgm", ImageDecode);
VDBTOOL_COMMAND(image_encode, "image-encode",
                "image-encode --key KEY (--grey | --mono) IN.pgm BUFFER", ImageEncode);
