# Vantle: make (release bundle), make test (every test), make install, make run, make uninstall.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
# The install (as root) builds in a folder of its own, so that the person's own build folder
# never becomes root's and a later plain `make` keeps working.
INSTALL_BUILD_DIR ?= build-install
JOBS ?= $(shell nproc)

.PHONY: all deps deps-run build test install run benchmarks fuzz sanitize sanitize-ci format format-check clean build-profile

all: build

# Two sets of packages (scripts/install-deps): what building and running the app needs, for make,
# make run and make install; and that set with what the tests, the sanitizer build, fuzzing and the
# format check need, for make test and the other developers' targets.
deps-run:
	@scripts/install-deps run
deps:
	@scripts/install-deps test

# The release bundle alone: no tests, benchmarks or fuzz targets, whatever the folder held before.
# A first build here after `make run` or `make install` says why it starts from nothing: those
# build as root in their own folder, which this build must not write into.
build: deps-run
	@if [ "$(BUILD_DIR)" != "$(INSTALL_BUILD_DIR)" ] && [ ! -e "$(BUILD_DIR)/build.ninja" ] && [ -e "$(INSTALL_BUILD_DIR)/build.ninja" ]; then \
	  echo "make builds the release bundle in $(BUILD_DIR) for the first time: make run and make install built theirs as root in $(INSTALL_BUILD_DIR), which stays root's, so this build reuses none of it. To run what you build, use make run."; \
	fi
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVANTLE_TEST_HOOKS=OFF -DVANTLE_TESTS=OFF -DVANTLE_BENCHMARKS=OFF -DVANTLE_FUZZ=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The release build that ReleaseBuild.HoldsNoTestHooks reads is built before the suite, on all
# JOBS and beside nothing else; the test then finds it up to date and only reads it. TEST_JOBS
# tests run at once (default JOBS); CI runs three a core (at most 30), since most of the suite
# waits on processes, sockets and timeouts: a test keeps about a third of a core busy.
TEST_JOBS ?= $(JOBS)
# scripts/test-run ends with the wall time of each build and of ctest, and the compiler cache's hits.
test: deps
	@scripts/test-run $(TEST_BUILD_DIR) $(JOBS) $(TEST_JOBS)

# Refused before anything is built when not run as root. RELAY_URL, ASSIST_RENDEZVOUS_HOST and
# PRODUCTION_TOOL set this computer's relay server, rendezvous connector host and the place of the
# production tool (install-bundle --relay-url, --assist-rendezvous-host, --production-tool); left
# out, the ones already set are kept. They reach the install through its environment, never
# through a shell command line.
install: export VANTLE_INSTALL_RELAY_URL = $(RELAY_URL)
install: export VANTLE_INSTALL_ASSIST_RENDEZVOUS_HOST = $(ASSIST_RENDEZVOUS_HOST)
install: export VANTLE_INSTALL_PRODUCTION_TOOL = $(PRODUCTION_TOOL)
install:
	@if [ "$$(id -u)" -ne 0 ]; then echo "make install needs root: run sudo make install" >&2; exit 1; fi
	$(MAKE) build BUILD_DIR=$(INSTALL_BUILD_DIR)
	cmake --install $(INSTALL_BUILD_DIR)

# Builds (JOBS jobs) and installs through sudo when not root, unless the installed bundle is already
# this build; asks a running app to quit before its bundle is replaced; starts the app in the
# current display session (scripts/run-app).
# The make it runs goes through the environment: a recipe line that names $(MAKE) runs even under
# `make -n`, which would build and install instead of showing what would run.
INSTALLED_APP ?= /opt/Vantle.app
run: export VANTLE_RUN_MAKE = $(MAKE)
run:
	@scripts/run-app "$$VANTLE_RUN_MAKE" "$(INSTALLED_APP)" "$(INSTALL_BUILD_DIR)" "$(JOBS)"

# Removes what the install put outside the homes (cmake/uninstall-bundle.in): the bundle, the menu
# entry and icon, the PAM service file when it is the install's own, the empty home of programs
# not ours with the last install, and the state root and the two groups only when no one's store
# of secrets is left; and, as each home's own user, what the app
# made in that home (the command's link, the autostart entry, the login profile's PATH block),
# naming what it leaves. The install build's folder is configured
# again (nothing is built) so that the script knows the places this source tree installs to; it
# stays, root's, in this clone, and is named last with the command that removes it.
.PHONY: uninstall
uninstall:
	@if [ "$$(id -u)" -ne 0 ]; then echo "make uninstall needs root: run sudo make uninstall" >&2; exit 1; fi
	cmake -S . -B $(INSTALL_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVANTLE_TEST_HOOKS=OFF -DVANTLE_TESTS=OFF -DVANTLE_BENCHMARKS=OFF -DVANTLE_FUZZ=OFF > /dev/null
	$(INSTALL_BUILD_DIR)/uninstall-bundle
	@echo "make uninstall: left $(abspath $(INSTALL_BUILD_DIR)): the install's build, root's (sudo rm -r $(abspath $(INSTALL_BUILD_DIR)) removes it)"

benchmarks:
	@scripts/install-deps benchmarks
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_TEST_HOOKS=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	@for b in $(TEST_BUILD_DIR)/benchmarks/*Benchmark; do echo "== $$b"; $$b; done

# The fuzz executables and the libraries they test, nothing else of the tree: fuzz/<Name>Fuzzer.cpp
# is the target <Name>Fuzzer. They are built in the sanitizer build (below): one clang build whose
# objects serve the sanitized unit tests and the fuzzers alike.
FUZZ_TARGETS = $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*Fuzzer.cpp))
fuzz: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS) --target $(FUZZ_TARGETS)

# Where the last test build and test run spent their time: the slowest compile units, link steps
# and tests (scripts/build-profile; TOP=<n> lists more).
TOP ?= 10
build-profile:
	@scripts/build-profile --top $(TOP) $(TEST_BUILD_DIR) $(wildcard $(TEST_BUILD_DIR)-release-check)

# The unit tests and the fuzz seed replays under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build folder of their own. Any report ends the test program with a failure: leaks
# included, and at the first report rather than after the test has gone on. The integration and
# packaging tests are left out: they install the bundle with its group and modes and run it as
# another user, as the product runs, where a sanitizer runtime has no place. It is one clang
# build for the sanitizers and the fuzzers: the libraries the fuzz targets test also carry
# libFuzzer's coverage instrumentation (-fsanitize=fuzzer-no-link), so that `make fuzz` links the
# fuzz targets from the same objects instead of compiling the tree a fourth time. Clang 16, as
# the tests capture structured bindings in lambdas, which Debian 12's default clang (14) does not
# compile.
SANITIZE_BUILD_DIR ?= build-sanitize
# Every unit-test program is labelled with its folder under tests/, which mirrors Sources/: a
# library's (VantleDocuments) or a feature folder's (Vantle/Keychain, VantleUI/Prompts). The
# pattern takes them all by that shape, so that a new folder is never left out.
SANITIZE_LABELS ?= ^(Vantle[A-Za-z]*(/[A-Za-z]+){0,2}|fuzz)$$
SANITIZE_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 LSAN_OPTIONS=report_objects=1:suppressions=$(CURDIR)/tests/lsan-suppressions.txt
# CI's share of it (.ci/run), as the whole does not fit CI's time on a small machine: the modules
# that read outside input, each marked READS_OUTSIDE_INPUT in its vantle_module (the build writes
# their folders to sanitize-ci-folders.txt), and the fuzz seed replays; only their test programs
# are built, and they do not wait for the signed bundle: they read only the test resources.
# CI_SANITIZE_FOLDERS="<folder> ..." takes those folders instead (they too skip the signed
# bundle). Run the whole `make sanitize` before landing a change to a parser, the store, the
# channels or the relay.
CI_SANITIZE_FOLDERS ?=
empty :=
space := $(empty) $(empty)
CI_SANITIZE_PATTERN = $(subst $(space),|,$(strip $(CI_SANITIZE_FOLDERS)))
# It keeps line tables only, which is all a report's stack needs, and compiles unoptimised (-O0):
# the libraries the fuzz targets test, and the targets, are optimised as the sanitizers' and
# libFuzzer's own guides advise (-O1, fuzz/CMakeLists.txt), as they run for their speed; the rest
# only runs in unit tests, where an unoptimised access is checked as well and clang spent half of
# that build's time optimising it (decision BLD-09).
SANITIZE_CONFIGURE = cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVANTLE_TEST_HOOKS=ON -DVANTLE_SANITIZE=ON -DVANTLE_FUZZ=ON \
  -DVANTLE_BENCHMARKS=OFF "-DVANTLE_UNSIGNED_TEST_FOLDERS=$(subst $(space),;,$(strip $(CI_SANITIZE_FOLDERS)))"
sanitize: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD_DIR) -L '$(SANITIZE_LABELS)' --output-on-failure -j $(JOBS) --no-tests=error

sanitize-ci: deps
	@$(SANITIZE_ENV) scripts/sanitize-ci-run "$(SANITIZE_BUILD_DIR)" "$(JOBS)" '$(CI_SANITIZE_PATTERN)' -- $(SANITIZE_CONFIGURE)

# The C++ sources in the shape .clang-format gives them: `make format` rewrites every tracked C++
# file in place; `make format-check` (CI) changes nothing and fails when a C++ file changed since
# the merge base with the main line is not in that shape (scripts/format-check says how the base
# is found).
CLANG_FORMAT ?= clang-format
FORMAT_FILES = git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.cxx' '*.hxx'
format: deps
	$(FORMAT_FILES) | xargs -0 -r -n 50 -P $(JOBS) $(CLANG_FORMAT) -i
format-check: deps
	@CLANG_FORMAT=$(CLANG_FORMAT) scripts/format-check $(FORMAT_BASE)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TEST_BUILD_DIR)-release-check $(SANITIZE_BUILD_DIR)
