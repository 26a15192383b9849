// Builds the shared kernels under the name plain, the baseline for metered.
#define KAZ_KERNELS plain
#include "kernels.inc"
