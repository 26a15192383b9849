#pragma once
// kaz.Challenge: the record with its lists seen as NumPy arrays over the record's own storage.
#include <pybind11/pybind11.h>

namespace kaz_python {

void bind_challenge(pybind11::module_& m);

}  // namespace kaz_python
