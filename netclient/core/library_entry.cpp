// The shared library's own translation unit: the exports come from the core archive, linked
// whole. Loading and unloading the library do no work; all set-up is in VLNET_Startup.
#include "vlnet.h"
