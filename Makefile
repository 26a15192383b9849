# The two commands a new user needs: `make demo` and `make test`.
BUILD   ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
JOBS    ?= $(shell nproc)
# The Python interpreter the kaz module is built for; empty: the first python3 on PATH that has
# NumPy and Python's headers, else /usr/bin/python3. Given, it configures the build again.
PYTHON  ?=
ifneq ($(PYTHON),)
CMAKE_FLAGS += -DPython3_EXECUTABLE=$(PYTHON)
.PHONY: $(BUILD)/build.ninja
endif

# Where `make install` puts kaz.
PREFIX  ?= /usr/local

.PHONY: setup configure build demo test test-sanitize bench clean fuzz install package

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only what the demo runs; tests, benchmarks and fuzzers wait for their own commands.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target demo_programs
	@bash scripts/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of what is installed, in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAZ_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

# Every benchmark program, one after another; stops at the first that fails.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@while read -r program; do echo "== $$program"; "$$program" || exit 1; done \
	  < $(BUILD)/bench/programs.txt

clean:
	rm -rf $(BUILD)

# Runs every fuzz target for FUZZ_SECONDS (default 120) each.
fuzz: configure
	FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build $(BUILD) -j $(JOBS) --target fuzz
