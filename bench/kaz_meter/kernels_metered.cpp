// Builds the shared kernels under the name metered, for comparison with plain.
#define KAZ_KERNELS metered
#include "kernels.inc"
