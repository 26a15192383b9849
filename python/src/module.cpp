// The `kaz` Python module: challenges generated or built from arrays, whose lists NumPy views
// in place; the evaluator; solves through the host's runner, in a child process; and the
// reader of result files.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <nlohmann/json.hpp>

#include "challenge_arrays.hpp"
#include "json_objects.hpp"
#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/challenge_file.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/report.hpp"
#include "kaz_host/result_file.hpp"
#include "kaz_host/runner.hpp"
#include "kaz_rt/panic.hpp"

namespace py = pybind11;
namespace knapsack = kaz_challenges::knapsack;

namespace {

// The same budget as kaz solve's default.
constexpr std::int64_t default_fuel = 1'000'000'000'000;

// This module's own file.
std::filesystem::path module_path() {
    // Looking up the address of a function defined here makes the answer the shared object that
    // holds this code, not the interpreter that loaded it. dladdr returns 0 when no loaded object
    // contains the address.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_path), &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot locate the kaz module's file");
    // Links are resolved, so a module reached through a link reports the directory of its target,
    // and default_plugin then looks there. A path that does not exist throws.
    return std::filesystem::canonical(info.dli_fname);
}

// The plug-in the package carries beside this module: in a build, a link to the build's own,
// named by the path the link leads to, as kaz names its plug-in.
std::filesystem::path default_plugin() {
    std::filesystem::path beside = module_path().parent_path() / "libkaz_native_knapsack.so";
    std::error_code ec;
    // With an error_code this overload reports a missing file through ec instead of throwing, so
    // an absent plug-in yields the unresolved path and the failure is left to whoever opens it.
    std::filesystem::path real = std::filesystem::canonical(beside, ec);
    return ec ? beside : real;
}

// Python loads extension modules RTLD_LOCAL, so a plug-in loaded later could not bind to the
// host allocator this module defines; loading the module again RTLD_GLOBAL (it is loaded
// already, so nothing else happens) makes its exports visible to plug-ins.
void export_host_allocator() {
    std::string path = module_path().string();
    // RTLD_NOLOAD gives null instead of loading a second copy if the loader does not know this
    // path. The handle is never closed, which keeps one reference to the module for the life of
    // the process.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr)
        throw std::runtime_error("cannot make the host allocator visible to plug-ins: " +
                                 std::string(dlerror()));
}

// Accepts two spellings of a seed and needs the GIL, since it inspects a Python object. A wrong
// length or bad digits is a ValueError; any other type, bytearray included, is a TypeError.
knapsack::Seed seed_from(const py::object& seed) {
    if (py::isinstance<py::bytes>(seed)) {
        // The cast copies the raw bytes, zero bytes included, so size() is the true length. Hex
        // digits passed as bytes are not decoded: 64 of them fail with "not 64".
        std::string bytes = seed.cast<std::string>();
        if (bytes.size() != 32)
            throw py::value_error("the seed must be 32 bytes, not " + std::to_string(bytes.size()));
        knapsack::Seed out{};
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return out;
    }
    if (py::isinstance<py::str>(seed)) {
        std::string hex = seed.cast<std::string>();
        if (std::optional<knapsack::Seed> out = knapsack::seed_from_hex(hex)) return *out;
        throw py::value_error("the seed must be 64 hex digits, not '" + hex + "'");
    }
    throw py::type_error("the seed must be a str of 64 hex digits or 32 bytes");
}

knapsack::Track track_from(const std::string& text) {
    try {
        return knapsack::track_from_text(text);
    } catch (const knapsack::TextFormError& e) {
        throw py::value_error(e.what());
    }
}

std::shared_ptr<knapsack::Challenge> generate(const py::object& seed, const std::string& track) {
    knapsack::Seed bytes = seed_from(seed);
    knapsack::Track parsed = track_from(track);
    // Both arguments are plain C++ values by now, so the GIL can go while the instance is
    // generated. Parsing has to stay above this line because it reads a Python object and raises
    // Python errors.
    py::gil_scoped_release released;
    return std::make_shared<knapsack::Challenge>(knapsack::generate_instance(bytes, parsed));
}

std::shared_ptr<knapsack::Challenge> load(const std::string& path) {
    // The path is already a C++ string. If reading throws, unwinding takes the GIL back before the
    // exception is translated into a Python one.
    py::gil_scoped_release released;
    return std::make_shared<knapsack::Challenge>(
        kaz_host::read_challenge_file(path, kaz_host::ChallengeFormat::detect));
}

// A selection the evaluator rejects is a normal result, not an exception: the dict holds "valid"
// and exactly one of "value" and "error". A negative index never arrives here, as its conversion
// to uint64 fails with a TypeError.
py::dict evaluate(const knapsack::Challenge& challenge, const std::vector<std::uint64_t>& items) {
    knapsack::Evaluation evaluation = challenge.evaluate_total_value(knapsack::Solution{items});
    py::dict result;
    result["valid"] = evaluation.value.has_value();
    if (evaluation.value)
        result["value"] = *evaluation.value;
    else
        result["error"] = evaluation.error;
    return result;
}

py::dict solve(const knapsack::Challenge& challenge, std::optional<std::string> plugin,
               std::int64_t fuel, std::optional<double> timeout,
               std::optional<std::uint64_t> memory_limit,
               std::optional<std::string> hyperparameters) {
    // The type is signed so that a negative budget reaches this check and gets a clear message; 0
    // is accepted.
    if (fuel < 0) throw py::value_error("the fuel must be 0 or more, not " + std::to_string(fuel));
    // The fields are filled by position, so this order must follow the declaration of
    // SolveRequest.
    kaz_host::SolveRequest request{plugin ? std::filesystem::path(*plugin) : default_plugin(),
                                   challenge,
                                   std::move(hyperparameters),
                                   fuel,
                                   timeout,
                                   memory_limit};
    // Declared outside the block so that it outlives the GIL release: the report is built without
    // the GIL, but turning it into Python objects below needs it.
    nlohmann::ordered_json report;
    {
        py::gil_scoped_release released;
        report = kaz_host::solve_report(request, kaz_host::run_solve(request));
    }
    return kaz_python::to_python(report).cast<py::dict>();
}

// Yields the lines of a result file one by one.
class ResultLines {
public:
    explicit ResultLines(std::string path) : reader_(std::move(path)) {}
    py::object next() {
        // An empty optional marks the end of the file and becomes StopIteration, which ends a
        // Python for loop.
        std::optional<kaz_host::ResultLine> line = reader_.next();
        if (!line) throw py::stop_iteration();
        return kaz_python::to_python(line->record);
    }

private:
    // Holds the reading position, so the lines can be gone through once; a second loop over the
    // same object continues where the first stopped.
    kaz_host::ResultReader reader_;
};

}  // namespace

PYBIND11_MODULE(_kaz, m) {
    m.doc() = "kaz: knapsack challenges, their evaluator, metered solves and result files";
    m.attr("__version__") = KAZ_VERSION;
    // Done at import, before any solve can load a plug-in. A throw here makes the import fail with
    // ImportError.
    export_host_allocator();

    py::register_exception<kaz_host::LoadError>(m, "LoadError", PyExc_OSError);
    py::register_exception<kaz_host::ResultFileError>(m, "ResultFileError", PyExc_ValueError);
    // Rethrowing is how the stored exception's type is found. Types without a handler here leave
    // the lambda, and pybind11 passes them on to the translators registered earlier.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const knapsack::TextFormError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const kaz_host::ChallengeFileError& e) {
            // A file that cannot be read is an OSError of its errno (FileNotFoundError, ...).
            if (e.cause)
                PyErr_SetObject(PyExc_OSError, py::make_tuple(e.cause.value(), e.what()).ptr());
            else
                PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const kaz_rt::Panic& e) {
            // Panic has no std::exception base, so pybind11's own translation could not recover
            // its message.
            PyErr_SetString(PyExc_RuntimeError, e.message);
        }
    });

    // Registered ahead of the functions that take or return a challenge, so that their generated
    // signatures show the Python class name.
    kaz_python::bind_challenge(m);

    m.def("generate", &generate, py::arg("seed"), py::arg("track"),
          "The challenge of a seed (64 hex digits or 32 bytes) and a track such as "
          "'num_items=200,density=25', as kaz generate makes it.");
    m.def("load", &load, py::arg("path"),
          "The challenge in a file: a JSON challenge record or a QKP instance, plain or "
          "gzip-compressed, told apart as kaz solve --challenge tells them.");
    m.def("evaluate", &evaluate, py::arg("challenge"), py::arg("items"),
          "Checks a selection of item indices and values it: {'valid': True, 'value': V} or "
          "{'valid': False, 'error': the evaluator's message}, as kaz evaluate prints.");
    // The None defaults arrive in solve as empty optionals, which is how it tells an omitted
    // plug-in, timeout or limit from a given one.
    m.def("solve", &solve, py::arg("challenge"), py::arg("plugin") = py::none(),
          py::arg("fuel") = default_fuel, py::arg("timeout") = py::none(),
          py::arg("memory_limit") = py::none(), py::arg("hyperparameters") = py::none(),
          "Solves the challenge with a plug-in (None: the one this build made) in a child "
          "process, under a fuel budget and optional timeout (seconds) and memory limit "
          "(bytes); hyperparameters is a JSON object's text or None. Returns the fields of "
          "kaz solve's result as a dict; runtime_signature is a decimal str, as there.");

    // __iter__ returns the object itself: pybind11 recognises the reference as an existing
    // instance and hands back the same Python object, so iteration shares one reader.
    py::class_<ResultLines>(m, "ResultLines")
        .def(py::init<std::string>(), py::arg("path"))
        .def("__iter__", [](ResultLines& self) -> ResultLines& { return self; })
        .def("__next__", &ResultLines::next);
}
