// The string body of a string-typed column: its slot and arena sections,
// checked against the descriptor and copied into one StringBody block.
#pragma once

#include "korvo/brisel.h"
#include "korvo/status.h"
#include "reader/row_group_footer.h"
#include "reader/section_reader.h"

namespace korvo {

// On success *body is a brisel_malloc block holding the StringBody record,
// its slots and its arena; `validity` becomes the body's validity pointer.
Status build_string_body(SectionReader& sections, const ColumnNode& descriptor, uint8_t* validity,
                         void** body);

}  // namespace korvo
