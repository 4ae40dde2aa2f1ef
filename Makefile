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

# ctest runs at most JOBS tests that keep a core busy at once (they take slots of the resource
# "cpu", see CMakeLists.txt) and up to WAIT_JOBS more beside them that mostly wait on the wall
# clock (the integration tests). The ten slowest tests are listed at the end, failed or not.
WAIT_JOBS ?= 4
define run_ctest
	@mkdir -p $(1)/Testing
	@echo '{"version":{"major":1,"minor":0},"local":[{"cpu":[{"id":"0","slots":'$$(( $(JOBS) > 2 ? $(JOBS) : 2 ))'}]}]}' >$(1)/Testing/cpu.json
	@cd $(1) && rc=0; $(2) ctest --output-on-failure -j $$(( $(JOBS) + $(WAIT_JOBS) )) --resource-spec-file Testing/cpu.json \
		--output-junit Testing/results.xml $(3) || rc=$$?; \
		python3 $(CURDIR)/tools/slowest-tests.py Testing/results.xml 10; exit $$rc
endef

test: build
	$(call run_ctest,$(BUILD),,--timeout 300)
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory test-asan
endif

# The sanitized tree keeps line tables only (-g1): the reports still name file and line, and it
# compiles about a tenth faster.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(call run_ctest,$(ASAN_BUILD),ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1,--timeout 600 -LE no-asan)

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
