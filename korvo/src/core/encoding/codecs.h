// Section decompression: thin wrappers around zstd (frames, content sizes in
// their headers or not) and LZ4 (one raw block). The decoders insist that a
// section decodes to exactly the plain length its directory entry declares.
// The encoders are in section_encoders.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/status.h"

namespace korvo {

// Largest input of one LZ4 block.
constexpr size_t kLz4MaxInputSize = 0x7E000000;
// Largest stored or plain length that the LZ4 decoder accepts (fits an int).
constexpr size_t kLz4DecodeCeiling = 0x7FFFFFFF;

// Decodes the `stored_length` bytes at `stored` into exactly `plain_length`
// bytes at `destination`, which must hold `plain_length` bytes; nothing else
// is written. Every failure is code 7; the destination is then unspecified.
// A section may hold several frames, with or without recorded sizes; their
// decoded bytes together must be exactly `plain_length`.
Status zstd_decode(const void* stored, size_t stored_length, size_t plain_length,
                   void* destination);

// Judges the content sizes that the frame headers record against
// `plain_length` without decoding: refused (code 7) when a frame has a raw or
// RLE block larger than the format's block maximum or records more than its
// blocks can hold, and (code 7, the decoder's own messages) when the sizes
// add up to another size; *recorded is true when they add up to exactly
// `plain_length`, false when a frame records no size or a header cannot be
// read (only a decode can tell).
Status zstd_check_recorded_size(const void* stored, size_t stored_length, size_t plain_length,
                                bool* recorded);

// As zstd_decode, into `output`, which ends up holding exactly the plain bytes.
// The output grows in steps as the decode fills it, also when the frames
// record their sizes (a recorded size is a claim, not a proof), and the
// decode fails as soon as it would pass `plain_length`. So beyond a first buffer of
// a small multiple of the stored bytes, a section never costs more memory
// than twice what its frames really decode to. On failure the output's
// contents are unspecified.
Status zstd_decode_bounded(const void* stored, size_t stored_length, size_t plain_length,
                           std::vector<uint8_t>& output);

// As zstd_decode, for one raw LZ4 block.
Status lz4_decode(const void* stored, size_t stored_length, size_t plain_length, void* destination);

}  // namespace korvo
