// Placeholder: being written.
#include "rationalcubic.h"
