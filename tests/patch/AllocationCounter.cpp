// The counting allocation operators of the patch runtime test program.
#include "common/AllocationCounterDefinitions.h"
