/*
 * Makes and frees error blocks that hold their message inline, so release recomputes the block's
 * size from the stored len, which must stay unchanged.
 */
#include "kaz_rt/error.hpp"

#include <cstring>

#include "kaz_rt/alloc.hpp"

namespace kaz_rt {

KazError* make_error(const char* message) {
    std::size_t len = std::strlen(message);
    auto* error = static_cast<KazError*>(allocate(kaz_error_size(len), KAZ_ERROR_ALIGN));
    error->len = len;
    std::memcpy(error->message, message, len + 1);
    return error;
}

void release_error(KazError* error) {
    release(error, kaz_error_size(error->len), KAZ_ERROR_ALIGN);
}

}  // namespace kaz_rt
