#include "challenge_arrays.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "kaz_challenges/knapsack.hpp"

namespace kaz_python {
namespace {

namespace py = pybind11;
namespace knapsack = kaz_challenges::knapsack;
using knapsack::Challenge;

// Refusals in the words of the Challenge record's JSON reader, so that a record built from
// arrays is refused as the same record in a file would be.
[[noreturn]] void refuse(const std::string& message) { throw knapsack::TextFormError(message); }

template <class T>
std::string integer_kind() {
    return std::is_signed_v<T> ? "a signed " + std::to_string(8 * sizeof(T)) + "-bit integer"
                               : "an unsigned " + std::to_string(8 * sizeof(T)) + "-bit integer";
}

// from_arrays takes num_items from the length of `weights`, so a wrong `weights` is reported
// against another list: 3 weights with 2 values gives "`values` has 2 entries but `num_items` is
// 3".
void check_length(const std::string& list, std::size_t length, std::uint64_t num_items) {
    if (length == num_items) return;
    refuse("invalid struct Challenge: `" + list + "` has " + std::to_string(length) +
           " entries but `num_items` is " + std::to_string(num_items));
}

// An array of whole numbers, each checked to fit T; `name` is the field.
template <class T>
py::array_t<T> entries(const py::object& given, const char* name, int dimensions) {
    py::array array = py::array::ensure(given);
    if (!array) throw py::type_error(std::string(name) + " must be an array of integers");
    // An empty list holds no entry of a wrong kind, though NumPy makes it float64; [] stands
    // for the empty matrix too.
    const bool empty = array.size() == 0;
    if (empty && dimensions == 2 && array.ndim() == 1)
        array = py::array_t<T>(std::vector<py::ssize_t>{0, 0});
    char kind = array.dtype().kind();
    if (!empty && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) + " must hold integers, not " +
                             py::str(array.dtype()).cast<std::string>());
    if (array.ndim() != dimensions)
        throw py::value_error(std::string(name) + " must be a " + std::to_string(dimensions) +
                              "-D array, not " + std::to_string(array.ndim()) + "-D");
    // Values are compared as 64-bit integers of the array's own sign, so none wraps first.
    auto check = [&](auto wide) {
        using Wide = decltype(wide);
        py::array_t<Wide, py::array::c_style | py::array::forcecast> all(array);
        const Wide* data = all.data();
        for (py::ssize_t i = 0; i < all.size(); ++i) {
            if (std::in_range<T>(data[i])) continue;
            std::string where = name;
            if (dimensions == 2)
                where += "[" + std::to_string(i / all.shape(1)) + "][" +
                         std::to_string(i % all.shape(1)) + "]";
            else
                where += "[" + std::to_string(i) + "]";
            refuse("invalid value for field `" + where + "` of struct Challenge: number " +
                   std::to_string(data[i]) + ", expected " + integer_kind<T>());
        }
    };
    if (kind == 'u')
        check(std::uint64_t{});
    else
        check(std::int64_t{});
    return py::array_t<T, py::array::c_style | py::array::forcecast>(array);
}

void set_matrix(Challenge& challenge, const std::int32_t* rows, std::uint64_t n) {
    knapsack::InteractionMatrix matrix(n);
    for (std::uint64_t i = 0; i < n; ++i)
        std::copy(rows + i * n, rows + (i + 1) * n, matrix.row(i).begin());
    challenge.interaction_values = std::move(matrix);
}

std::shared_ptr<Challenge> from_arrays(const py::object& seed_text, const py::object& weights,
                                       const py::object& values,
                                       const py::object& interaction_values,
                                       const py::object& max_weight) {
    auto challenge = std::make_shared<Challenge>();
    std::string hex = py::str(seed_text).cast<std::string>();
    std::optional<knapsack::Seed> seed =
        py::isinstance<py::str>(seed_text) ? knapsack::seed_from_hex(hex) : std::nullopt;
    if (!seed) {
        // Quoted as the reader quotes a JSON string, cut after 37 characters.
        std::string found = py::isinstance<py::str>(seed_text) ? "string \"" + hex + "\"" : hex;
        if (py::isinstance<py::str>(seed_text) && found.size() > 47)
            found = found.substr(0, 44) + "...";
        refuse("invalid value for field `seed` of struct Challenge: " + found +
               ", expected a string of 64 hexadecimal digits");
    }
    challenge->seed = *seed;
    py::int_ capacity = py::int_(max_weight);
    if (!py::isinstance<py::int_>(max_weight) || capacity < py::int_(0) ||
        capacity > py::int_(std::numeric_limits<std::uint32_t>::max()))
        refuse("invalid value for field `max_weight` of struct Challenge: number " +
               py::str(max_weight).cast<std::string>() + ", expected " +
               integer_kind<std::uint32_t>());
    challenge->max_weight = capacity.cast<std::uint32_t>();

    py::array_t<std::uint32_t> w = entries<std::uint32_t>(weights, "weights", 1);
    py::array_t<std::uint32_t> v = entries<std::uint32_t>(values, "values", 1);
    py::array_t<std::int32_t> m =
        entries<std::int32_t>(interaction_values, "interaction_values", 2);
    const std::uint64_t n = static_cast<std::uint64_t>(w.size());
    challenge->num_items = n;
    check_length("values", static_cast<std::size_t>(v.size()), n);
    check_length("interaction_values", static_cast<std::size_t>(m.shape(0)), n);
    if (n > 0) check_length("interaction_values[0]", static_cast<std::size_t>(m.shape(1)), n);
    challenge->weights.assign(w.data(), w.data() + n);
    challenge->values.assign(v.data(), v.data() + n);
    set_matrix(*challenge, m.data(), n);
    return challenge;
}

// A read-only list over `data`, which `owner` keeps alive.
template <class T>
py::array view(const py::object& owner, std::size_t size, const T* data) {
    // Given a base object, pybind11 wraps `data` instead of copying it, and the array's reference
    // to `owner` keeps the memory valid after the caller drops the record.
    py::array_t<T> array({static_cast<py::ssize_t>(size)}, {sizeof(T)}, data, owner);
    // pybind11 marks a view on a base that is not an array as writable; clearing the bit stops
    // Python code from changing the record through it.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return std::move(array);
}

const Challenge& record(const py::object& self) { return self.cast<const Challenge&>(); }

// The record keeps its rows in one block, so the n x n array is a read-only view of it too.
py::array matrix_array(const py::object& self) {
    const knapsack::InteractionMatrix& matrix = record(self).interaction_values;
    const auto n = static_cast<py::ssize_t>(matrix.size());
    const std::int32_t* entries = n == 0 ? nullptr : matrix.row(0).data();
    py::array_t<std::int32_t> array(
        {n, n}, {n * py::ssize_t{sizeof *entries}, py::ssize_t{sizeof *entries}}, entries, self);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return std::move(array);
}

}  // namespace

void bind_challenge(py::module_& m) {
    py::class_<Challenge, std::shared_ptr<Challenge>>(
        m, "Challenge",
        "A knapsack challenge. weights and values are read-only NumPy arrays (uint32, n) over "
        "the record's own storage; interaction_values is a read-only int32 n x n array of "
        "its rows.")
        .def(py::init(&from_arrays), py::kw_only(), py::arg("seed"), py::arg("weights"),
             py::arg("values"), py::arg("interaction_values"), py::arg("max_weight"),
             "Builds a challenge from a seed (64 hex digits) and arrays of integers, checked as "
             "kaz checks a challenge file: every list and each matrix row has len(weights) "
             "entries and every entry fits its type; ValueError with the same message "
             "otherwise.")
        .def_property_readonly("seed",
                               [](const Challenge& c) { return knapsack::seed_to_hex(c.seed); })
        .def_property_readonly("num_items", [](const Challenge& c) { return c.num_items; })
        .def_property_readonly("max_weight", [](const Challenge& c) { return c.max_weight; })
        .def_property_readonly("weights",
                               [](const py::object& self) {
                                   const Challenge& c = record(self);
                                   return view(self, c.num_items, c.weights.data());
                               })
        .def_property_readonly("values",
                               [](const py::object& self) {
                                   const Challenge& c = record(self);
                                   return view(self, c.num_items, c.values.data());
                               })
        .def_property_readonly("interaction_values", &matrix_array)
        // Pickled as the arguments that build it, so an unpickled challenge is checked as a
        // built one is.
        .def(py::pickle(
            [](const py::object& self) {
                const Challenge& c = record(self);
                return py::make_tuple(
                    knapsack::seed_to_hex(c.seed), view(self, c.num_items, c.weights.data()),
                    view(self, c.num_items, c.values.data()), matrix_array(self), c.max_weight);
            },
            [](const py::tuple& state) {
                if (state.size() != 5)
                    throw py::value_error("a pickled kaz.Challenge holds 5 fields, not " +
                                          std::to_string(state.size()));
                return from_arrays(state[0], state[1], state[2], state[3], state[4]);
            }))
        .def("__eq__", [](const Challenge& a, const Challenge& b) { return a == b; })
        .def("__repr__", [](const Challenge& c) {
            return "<kaz.Challenge num_items=" + std::to_string(c.num_items) +
                   " max_weight=" + std::to_string(c.max_weight) +
                   " seed=" + knapsack::seed_to_hex(c.seed) + ">";
        });
}

}  // namespace kaz_python
