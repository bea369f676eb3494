// Placeholder: being written.
#include "normaldistribution.h"
