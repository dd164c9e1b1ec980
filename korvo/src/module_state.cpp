// The one instance of the module's process-wide state.
#include "module_state.h"

namespace korvo_binding {

ModuleState state;

}  // namespace korvo_binding
