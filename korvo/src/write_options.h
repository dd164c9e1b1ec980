// The eight keyword-only write options shared by write_morsel and the
// KorvoWriter constructor: one table (write_options.cpp) gives each its
// keyword, its default and its conversion into the library's WriteOptions.
#pragma once

#include <Python.h>

#include "arguments.h"
#include "korvo/options.h"

namespace korvo_binding {

inline constexpr int kWriteOptionCount = 8;

// The options as the text signatures of write_morsel and KorvoWriter show
// them, defaults included. Python reads a signature only from the docstring
// literal, so this text is written out; the signature tests hold it to the
// defaults that the table builds.
#define KORVO_WRITE_OPTIONS_TEXT_SIGNATURE                               \
  "read_acceleration=False, codec='none', zstd_level=0, "                \
  "bloom_columns=None, bloom_false_positive_rate=0.05, field_ids=None, " \
  "created_at_unix_us=0, writer_tag=''"

// write_morsel(morsel, *, <options>): `morsel` by position or keyword, then
// the options by keyword, with the defaults from make_write_option_defaults.
extern const Signature kWriteMorselSignature;
// KorvoWriter(*, <options>): the options alone, by keyword only.
extern const Signature kKorvoWriterSignature;

// The eight default objects, in signature order, built once at start-up and
// held for the life of the process. Null with a Python exception set.
PyObject* const* make_write_option_defaults();

// Fills *options (a fresh default WriteOptions) from the eight objects given
// in signature order. They are examined in a fixed order: codec,
// read_acceleration, zstd_level, bloom_false_positive_rate,
// created_at_unix_us, writer_tag, bloom_columns, field_ids. The first refusal
// stops it: returns false with a Python exception set, and the caller
// discards *options. Nothing touches file_uuid, which stays all zero.
bool fill_write_options(korvo::WriteOptions* options, PyObject* const* values);

}  // namespace korvo_binding
