// Rewrites the fixture files in tests/writer/data/fixtures/ from the current
// writer. Run it by hand, only when a change is meant to alter the file bytes:
//   build/dev/tests/korvo_fixture_generator tests/writer/data/fixtures
#include <cstdio>
#include <fstream>

#include "fixture_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fixture directory>\n", argv[0]);
    return 2;
  }
  for (const auto& fixture : korvo::testing::fixtures::fixture_cases()) {
    const std::vector<uint8_t> image = korvo::testing::fixtures::write_case(fixture);
    const std::string path = std::string(argv[1]) + "/" + fixture.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    if (!out) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), image.size());
  }
  return 0;
}
