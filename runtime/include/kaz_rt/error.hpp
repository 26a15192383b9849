#pragma once
// Error values as they cross the boundary: one metered block carrying its message.
#include "kaz_plugin.h"

namespace kaz_rt {

KazError* make_error(const char* message);
void release_error(KazError* error);

}  // namespace kaz_rt
