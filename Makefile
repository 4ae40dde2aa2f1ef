# The README's commands. `make run` brings the game up; `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
# Let ccache share objects between clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps configure build test test-asan bench fuzz run run-cluster package clean format format-check lint

all: build

deps:
	@bash tools/deps.sh

$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory test-asan
endif

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -LE no-asan

bench: build
	@bash bench/run.sh $(BUILD)

# libFuzzer targets in their own clang tree, each run for FUZZ_SECONDS (see fuzz/run.sh).
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash fuzz/run.sh --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

# Debian packages of the programs (CPack; packaging/packaging.cmake) in $(BUILD)/packages.
package: build
	@cd $(BUILD) && cpack -G DEB -B $(abspath $(BUILD))/packages

run: build
	@bash tools/run.sh $(BUILD)

run-cluster: build
	@bash tools/run-cluster.sh $(BUILD)

# Style (.clang-format) and lint (.clang-tidy); FILES=... limits either to those files.
FORMAT_FILES = $(or $(FILES),$(shell git ls-files '*.cpp' '*.hpp'))
format:
	@clang-format -i --style=file $(FORMAT_FILES)

format-check:
	@clang-format --dry-run -Werror --style=file $(FORMAT_FILES)

lint: $(BUILD)/CMakeCache.txt
	@JOBS=$(JOBS) bash tools/lint.sh $(BUILD) $(FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
