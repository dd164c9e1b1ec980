// The functions, methods and type that start-up registers in the module.
#pragma once

#include <Python.h>

namespace korvo_binding {

// Module functions, in registration order.
extern PyMethodDef probe_version_def;
extern PyMethodDef footer_extent_def;
extern PyMethodDef read_metadata_def;
extern PyMethodDef read_row_group_metadata_def;
extern PyMethodDef read_morsel_def;
extern PyMethodDef write_morsel_def;

// The streaming writer type and the methods that start-up places in its dict.
extern PyTypeObject KorvoWriterType;
extern PyMethodDef add_row_group_def;
extern PyMethodDef finish_def;
extern PyMethodDef write_to_def;
extern PyMethodDef reduce_def;
extern PyMethodDef setstate_def;

// Completes the KorvoWriter type object (once; later calls do nothing).
int ready_korvo_writer_type();

}  // namespace korvo_binding
