/* Compiled, not run: the boundary header is clean under -Wpedantic -Werror as C99 and as C++,
 * and its records have the layout of KAZ_PLUGIN_ABI_VERSION, so a layout change without a new
 * version fails here. */
#include "kaz_plugin.h"

#include <stddef.h>

#if KAZ_PLUGIN_ABI_VERSION != 1
#error "a new KAZ_PLUGIN_ABI_VERSION: write down its layout below"
#endif

/* C99 has no static assertions: an array of size -1 fails to compile. */
#define KAZ_LAYOUT(name, holds) typedef char kaz_layout_##name[(holds) ? 1 : -1]

KAZ_LAYOUT(u32_list, sizeof(KazU32List) == 16 && offsetof(KazU32List, len) == 8);
KAZ_LAYOUT(i32_list, sizeof(KazI32List) == 16 && offsetof(KazI32List, len) == 8);
KAZ_LAYOUT(i32_rows, sizeof(KazI32Rows) == 16 && offsetof(KazI32Rows, len) == 8);
KAZ_LAYOUT(challenge, sizeof(KazChallenge) == 96 && offsetof(KazChallenge, weights) == 32 &&
                          offsetof(KazChallenge, values) == 48 &&
                          offsetof(KazChallenge, interaction_values) == 64 &&
                          offsetof(KazChallenge, num_items) == 80 &&
                          offsetof(KazChallenge, max_weight) == 88);
KAZ_LAYOUT(solution, sizeof(KazSolution) == 16 && offsetof(KazSolution, len) == 8);
KAZ_LAYOUT(save_solution, sizeof(KazSaveSolution) == 16 &&
                              offsetof(KazSaveSolution, context) == 8);
KAZ_LAYOUT(owned_text, sizeof(KazOwnedText) == 24 && offsetof(KazOwnedText, len) == 8 &&
                           offsetof(KazOwnedText, capacity) == 16);
/* The message follows the length directly, and kaz_error_size's sizeof is that offset. */
KAZ_LAYOUT(error, offsetof(KazError, message) == 8 && sizeof(KazError) == 8 &&
                      KAZ_ERROR_ALIGN == 8);
