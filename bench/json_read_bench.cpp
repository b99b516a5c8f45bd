// Reads each JSON file named on the command line with the native reader, several times, and
// prints the best time per file in seconds: "<seconds> <path>".

#include "json/reader.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    double best = 1e9, free_best = 1e9;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      auto value = ostrel::json::parse(text);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!value) {
        std::fprintf(stderr, "%s: %s\n", argv[i], value.error().c_str());
        return 1;
      }
      best = std::min(best, seconds);
      const auto free_start = std::chrono::steady_clock::now();
      value = ostrel::json::Value();
      free_best = std::min(free_best, std::chrono::duration<double>(std::chrono::steady_clock::now() - free_start).count());
    }
    std::printf("%.6f %s free %.6f\n", best, argv[i], free_best);
  }
  return 0;
}
