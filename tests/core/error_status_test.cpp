/*
 * Checks that each layer's status builder keeps the given code and formats the printf-style
 * message, cutting it to at most that layer's longest length.
 */
#include "core/error_status.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvo {
namespace {

// Each layer's builder and the longest message its layer keeps.
struct LayerCase {
  const char* layer;
  Status (*build)(int32_t code, const char* format, ...);
  size_t longest;
};

// Lets gtest print a case by its layer name.
void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.layer; }

class LayerError : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerError, KeepsTheCodeAndCutsToTheLayersBuffer) {
  // A 700-character name makes the full message 716 characters, longer than any layer keeps.
  const std::string name(700, 'n');
  const Status status = GetParam().build(UnsupportedType, "column '%s' is bad", name.c_str());
  const std::string full = "column '" + name + "' is bad";
  EXPECT_EQ(status.code, UnsupportedType);
  // Expects the first longest characters: 639 for the reader, 511 for the writer and the file
  // layer.
  EXPECT_EQ(status.message, full.substr(0, GetParam().longest));
}

INSTANTIATE_TEST_SUITE_P(Layers, LayerError,
                         ::testing::Values(LayerCase{"Reader", reader_error, 639},
                                           LayerCase{"Writer", writer_error, 511},
                                           LayerCase{"File", file_error, 511}),
                         [](const ::testing::TestParamInfo<LayerCase>& info) {
                           return std::string(info.param.layer);
                         });

}  // namespace
}  // namespace korvo
