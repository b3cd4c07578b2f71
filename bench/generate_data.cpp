// Writes a realistic data file of about the requested size: lines of 0 to 60
// bytes of lowercase letters, numerals and digit words, overlapping pairs such
// as "twone" among them, and now and then a CRLF ending or a multi-byte
// character. The same seed always gives the same file, on any machine. Two
// other shapes stress the ends of the range: lines of about 6 bytes, a
// numeral in every fourth byte, and lines of about 2 KiB with rare numerals.
//
//   generate_data [--shape mixed|short|long] <bytes> <output> [seed]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// splitmix64: tiny, fast, and fully specified, unlike the standard
// distributions, whose output differs between library versions.
struct Random {
  std::uint64_t state;
};

std::uint64_t next(Random& random) {
  std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t below(Random& random, std::uint64_t bound) { return next(random) % bound; }

constexpr std::string_view kWords[] = {"zero", "one", "two",   "three", "four",
                                       "five", "six", "seven", "eight", "nine"};
constexpr std::string_view kOverlaps[] = {"twone",    "eightwo",  "oneight", "threeight",
                                          "nineight", "sevenine", "fiveight"};
constexpr std::string_view kMultiByte[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};

std::string make_line(Random& random) {
  const std::uint64_t length = below(random, 61);
  std::string line;
  while (line.size() < length) {
    const std::uint64_t pick = below(random, 100);
    if (pick < 8) {
      line += kWords[below(random, std::size(kWords))];
    } else if (pick < 10) {
      line += kOverlaps[below(random, std::size(kOverlaps))];
    } else if (pick < 18) {
      line += static_cast<char>('0' + below(random, 10));
    } else {
      line += static_cast<char>('a' + below(random, 26));
    }
  }
  if (below(random, 100) < 2) line += kMultiByte[below(random, std::size(kMultiByte))];
  if (below(random, 100) < 2) line += '\r';
  line += '\n';
  return line;
}

// A line of `typical` / 2 to 3 * `typical` / 2 letters, each byte a numeral
// with a chance of one in `numeral_odds`.
std::string plain_line(Random& random, std::uint64_t typical, std::uint64_t numeral_odds) {
  const std::uint64_t length = typical / 2 + below(random, typical);
  std::string line;
  for (std::uint64_t i = 0; i < length; ++i) {
    line += below(random, numeral_odds) == 0 ? static_cast<char>('0' + below(random, 10))
                                             : static_cast<char>('a' + below(random, 26));
  }
  line += '\n';
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view shape = "mixed";
  if (argc >= 3 && std::string_view(argv[1]) == "--shape") {
    shape = argv[2];
    argc -= 2;
    argv += 2;
    if (shape != "mixed" && shape != "short" && shape != "long") {
      std::fprintf(stderr, "generate_data: the shape is mixed, short or long, not '%.*s'\n",
                   static_cast<int>(shape.size()), shape.data());
      return 2;
    }
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: generate_data [--shape mixed|short|long] <bytes> <output> [seed]\n");
    return 2;
  }
  // strtoull takes "-5" as a huge number and "x" as 0: only plain digits here.
  const std::string_view size_text = argv[1];
  if (size_text.empty() || size_text.size() > 15 ||
      size_text.find_first_not_of("0123456789") != std::string_view::npos) {
    std::fprintf(stderr,
                 "generate_data: the size must be a positive whole number of bytes, not '%s'\n",
                 argv[1]);
    return 2;
  }
  const std::uint64_t target = std::strtoull(argv[1], nullptr, 10);
  if (target == 0) {
    std::fprintf(stderr, "generate_data: the size must be more than 0\n");
    return 2;
  }
  Random random{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261221};
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::uint64_t written = 0;
  while (written < target) {
    std::string line = shape == "short"  ? plain_line(random, 6, 4)
                       : shape == "long" ? plain_line(random, 2048, 400)
                                         : make_line(random);
    // Cutting a line could split a multi-byte character; pad with letters instead.
    if (written + line.size() > target) line.assign(target - written, 'a');
    written += std::fwrite(line.data(), 1, line.size(), out);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
