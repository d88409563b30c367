// The counting allocation operators of the support test program.
#include "common/AllocationCounterDefinitions.h"
