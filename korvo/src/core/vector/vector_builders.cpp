// The three ways to wrap stored values as a vector view. Dense and constant
// vectors share the process-wide selection buffers; none of the builders
// allocates or checks anything else.
#include "korvo/brisel.h"

namespace {

BriselVector make_vector(const void* data, const uint32_t* selection, uint32_t data_length,
                         uint32_t length, const uint8_t* validity, uint32_t type, uint8_t flags) {
  BriselVector vector;
  vector.data = data;
  vector.selection = selection;
  vector.data_length = data_length;
  vector.length = length;
  vector.validity = validity;
  vector.type = type;
  vector.flags = flags;
  return vector;
}

}  // namespace

extern "C" BriselVector brisel_vector_from_dense(const void* data, uint32_t length, uint32_t type,
                                                 const uint8_t* validity) {
  return make_vector(data, brisel_identity_sel(length), length, length, validity, type,
                     SEL_IDENTITY | SEL_PERMUTATION);
}

extern "C" BriselVector brisel_vector_from_constant(const void* data, uint32_t length,
                                                    uint32_t type, const uint8_t* validity) {
  // One stored value, even for zero rows.
  return make_vector(data, brisel_zero_sel(length), 1, length, validity, type, 0);
}

extern "C" BriselVector brisel_vector_from_dict(const void* data, uint32_t data_length,
                                                const uint32_t* selection, uint32_t length,
                                                uint32_t type, const uint8_t* validity) {
  return make_vector(data, selection, data_length, length, validity, type, 0);
}
