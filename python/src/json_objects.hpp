/*
 * Turns a JSON tree into plain Python objects by recursion, with one switch case for each kind of
 * value.
 */
#pragma once
// JSON values as Python objects: integers stay exact (Python ints), objects keep their order.
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace kaz_python {

// Json is a parameter so that nlohmann::ordered_json works too; its value_t is the same enum as
// nlohmann::json's, so the case labels fit both.
template <class Json>
pybind11::object to_python(const Json& value) {
    namespace py = pybind11;
    switch (value.type()) {
        case nlohmann::json::value_t::null: return py::none();
        case nlohmann::json::value_t::boolean: return py::bool_(value.template get<bool>());
        case nlohmann::json::value_t::number_integer:
            return py::int_(value.template get<std::int64_t>());
        // Kept apart from the signed case because values above 2^63 - 1 do not fit std::int64_t.
        case nlohmann::json::value_t::number_unsigned:
            return py::int_(value.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return py::float_(value.template get<double>());
        case nlohmann::json::value_t::string:
            return py::str(value.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            py::list list;
            for (const Json& entry : value) list.append(to_python(entry));
            return std::move(list);
        }
        case nlohmann::json::value_t::object: {
            py::dict dict;
            for (const auto& [key, entry] : value.items()) dict[py::str(key)] = to_python(entry);
            return std::move(dict);
        }
        // Binary and discarded values end up here, having no case of their own.
        default: throw std::invalid_argument("a JSON value of no known kind");
    }
}

}  // namespace kaz_python
