// write_morsel(morsel, *, <the eight write options>).
#include <memory>

#include "arguments.h"
#include "brisel_interface.h"
#include "errors.h"
#include "functions.h"
#include "image_bytes.h"
#include "korvo/image_buffer.h"
#include "korvo/writer.h"
#include "module_state.h"
#include "morsel_argument.h"
#include "unlocked_call.h"
#include "write_options.h"

namespace korvo_binding {
namespace {

// values[0] is the morsel and values[1..8] are the options in signature order, with absent
// keywords filled from the shared defaults. Each nullptr return passes on a failure from the call
// before it.
PyObject* write_morsel_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* values[1 + kWriteOptionCount];
  if (!take_arguments(kWriteMorselSignature, args, nargs, kwnames,
                      state.constants.write_option_defaults, values)) {
    return nullptr;
  }
  // The morsel is checked before any option is converted, so a bad morsel is reported ahead of a
  // bad option.
  if (!check_morsel_argument("write_morsel", values[0])) return nullptr;
  korvo::WriteOptions options;
  if (!fill_write_options(&options, values + 1)) return nullptr;
  // The shared_ptr keeps the converted morsel alive across the unlocked call, where the lambda
  // refers to it.
  std::shared_ptr<CxxMorsel> morsel = morsel_to_cxx(values[0]);
  if (!morsel) return nullptr;

  // The guess keeps room beyond the sections for the head, the footers and
  // the tail.
  BytesStorage storage(estimated_section_bytes(*morsel));
  korvo::ImageBuffer image(storage);
  // The writer runs with the interpreter lock released. A failing Status or an escaped native
  // exception both come back as false with a Python exception set.
  if (!run_without_lock([&] { return korvo::write_morsel(*morsel, options, &image); }))
    return nullptr;  // the partial image goes with the storage
  // Only image.size() bytes are handed out: the written image, not the estimated capacity of the
  // storage.
  return storage.hand_out(image.size());
}

// All of the body's work runs inside run_entry_point, which is given the function's qualified
// name.
PyObject* write_morsel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.write_morsel",
                         [&] { return write_morsel_body(args, nargs, kwnames); });
}

}  // namespace

// METH_FASTCALL | METH_KEYWORDS tells CPython the function's real signature; the cast through void
// (*)(void) only changes the stored pointer type. The "--" line ends the text signature that
// Python reads from the docstring.
PyMethodDef write_morsel_def = {
    "write_morsel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(write_morsel)),
    METH_FASTCALL | METH_KEYWORDS,
    "write_morsel(morsel, *, " KORVO_WRITE_OPTIONS_TEXT_SIGNATURE
    ")\n--\n\n"
    "Serialize a brisel Morsel to .korvo bytes.\n"
    "\n"
    "    read_acceleration=True enables value ordering + statistics + zone maps\n"
    "    (the writer's for_storage posture); the default is the spill posture.\n"
    "\n"
    "    codec selects the per-section general-purpose compressor: \"none\" (the\n"
    "    default), \"zstd\" (ratio-first, and the only one zstd_level applies to), or\n"
    "    \"lz4\" (read-first — ~70% of zstd's ratio decoding ~2.7x faster). A\n"
    "    zstd_level given without codec=\"zstd\" is an error rather than a silently\n"
    "    ignored argument.\n"
    "    "};

}  // namespace korvo_binding
