// A voice-side source that names a dispatch header by a path relative to
// its own folder: the compiler looks there before the include trees, so
// only the scan finds it.
#include "../dispatch/event_dispatch.h"
