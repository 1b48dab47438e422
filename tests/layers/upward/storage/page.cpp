// A lower layer that reaches up: the include rule must refuse it.
#include "api/facade.h"

int pageCount() { return facadeCount(); }
