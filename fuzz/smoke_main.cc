// Runs the fuzz target without a fuzzer: on the seed bodies and on many mutations of them,
// so that every test run covers the parser's hostile inputs a little.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/multipart_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
  using dorvak::testing::MultipartBody;
  std::vector<std::string> seeds = {
      MultipartBody("AB").Field("t", "hi").File("f", "C:\\x\\a.txt", "XYZ").Build(),
      MultipartBody("b").File("f", "\xD6\xD0.bin", std::string(5000, 'q')).Field("f", "\xB0\"").Build(),
      "--AB\r\nContent-Disposition: form-data; filename=\"x\"; name=\"y\r\n\r\n--AB--",
      MultipartBody("d").File("f", "..\\out.txt", "1").File("g", "../out.bin", "2").Build(),
      "",
  };
  std::mt19937 random(12345);
  size_t runs = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string input = std::string(1, static_cast<char>(random())) + seeds[random() % seeds.size()];
    int edits = round == 0 ? 0 : 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      size_t at = random() % input.size();
      switch (random() % 4) {
        case 0: input[at] = static_cast<char>(random()); break;
        case 1: input.erase(at, 1 + random() % 16); break;
        case 2: input.insert(at, std::string(1 + random() % 4, "\r\n\"-="[random() % 5])); break;
        default: input.insert(at, input.substr(random() % input.size(), random() % 64)); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++runs;
  }
  std::printf("%zu inputs, no crash\n", runs);
  return 0;
}
