// Placeholder: being written.
#include "erf_cody.h"
