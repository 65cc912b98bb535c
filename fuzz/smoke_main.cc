// Runs a fuzz target without a fuzzer: on every file of its seed corpus and on many
// mutations of them, so that every test run covers the target's hostile inputs a little.
// usage: <target>_fuzz_smoke [CORPUS_DIR [ROUNDS]] (by default the target's seeds in the
// source tree, 3000 rounds); a crashing input is left in ./crash-input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, written out by the signal handler when the target crashes, so
// that the finding can be run again: <target> crash-input.
const std::string* current = nullptr;

void RunOne(const std::string& input) {
  current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  current = nullptr;
}

void WriteCrashInput(int signal) {
  if (current) {
    int fd = open("crash-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t ignored = write(fd, current->data(), current->size());
      (void)ignored;
      close(fd);
    }
    const char message[] = "the input is in ./crash-input\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  const char* corpus = argc > 1 ? argv[1] : DORVAK_FUZZ_SEEDS;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3000;
  std::vector<std::string> seeds;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", corpus);
    return 2;
  }
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, WriteCrashInput);
  for (const std::string& seed : seeds) RunOne(seed);
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    std::string input = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = input.empty() ? 0 : random() % input.size();
      switch (random() % 5) {
        case 0:
          if (!input.empty()) input[at] = static_cast<char>(random());
          break;
        case 1: input.erase(at, 1 + random() % 16); break;
        case 2: input.insert(at, std::string(1 + random() % 4, "\r\n\"-=\\/.%:<>"[random() % 13])); break;
        case 3:
          if (!input.empty()) input.insert(at, input.substr(random() % input.size(), random() % 64));
          break;
        default: input.insert(at, 1, static_cast<char>(0x80 + random() % 0x80)); break;
      }
    }
    RunOne(input);
  }
  std::printf("%zu seeds and %d mutations, no finding\n", seeds.size(), rounds);
  return 0;
}
