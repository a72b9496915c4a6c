# The front door: `make demo` and `make test` each set the machine up, build, and run. Every
# target installs what it needs on first use (scripts/setup with the target's profile); building
# and the tests need only the base profile.
BUILD  ?= build
JOBS   ?= 2
# Debian's interpreter, where python3-pytest and python3-pexpect are installed.
PYTHON ?= /usr/bin/python3
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
# The end-to-end tests, run against the binary that KESTROV names.
PYTEST = $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e
# ctest's per-test lines are dropped; failures and the closing summary stay.
CTEST = ctest -j $(JOBS) --output-on-failure | grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +\#[0-9]+: .* Passed)'

.PHONY: all setup configure build test unit e2e demo clean
.PHONY: sanitize fuzz lint format format-check bench bench-setup package

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

unit: build
	@cd $(BUILD) && $(CTEST)

e2e: build
	@KESTROV=$(abspath $(BUILD))/kestrov $(PYTEST)

test: build
	@status=0; \
	 (cd $(BUILD) && $(CTEST)) || status=1; \
	 KESTROV=$(abspath $(BUILD))/kestrov $(PYTEST) || status=1; \
	 exit $$status

demo: build
	@KESTROV=$(abspath $(BUILD))/kestrov examples/demo.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# ---- Hardening and delivery -------------------------------------------------------------
# clang 19 from Debian: clang 14 cannot compile libstdc++ 12's <expected> (it lacks
# conditionally trivial special members), so the fuzzers and clang-tidy use the newer one.
CLANGXX      ?= clang++-19
CLANG_TIDY   ?= clang-tidy-19
RUN_TIDY     ?= run-clang-tidy-19
ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS  = $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))

# Unit and end-to-end tests of a build with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer. Reports go to files, and any file fails the run, so that a report
# from a child that a test expected to fail cannot pass unseen.
sanitize: setup
	@cmake -S . -B $(ASAN_BUILD) -DKESTROV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) -- --no-print-directory
	@logs=$(abspath $(ASAN_BUILD))/reports; rm -rf $$logs; mkdir -p $$logs; \
	 leaks=1; \
	 if ASAN_OPTIONS=detect_leaks=1 $(ASAN_BUILD)/kestrov --version 2>&1 | grep -q 'LeakSanitizer has encountered a fatal error'; then \
	   leaks=0; echo "sanitize: LeakSanitizer cannot run here (ptrace?); leak checks are off"; \
	 fi; \
	 export ASAN_OPTIONS=halt_on_error=1:detect_leaks=$$leaks:log_path=$$logs/asan; \
	 export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$$logs/ubsan; \
	 status=0; \
	 (cd $(ASAN_BUILD) && $(CTEST)) || status=1; \
	 KESTROV=$(abspath $(ASAN_BUILD))/kestrov $(PYTEST) || status=1; \
	 if [ -n "$$(ls -A $$logs)" ]; then \
	   status=1; echo "sanitize: sanitizer reports:"; head -n 60 $$logs/*; \
	 fi; \
	 exit $$status

# Each libFuzzer target for FUZZ_SECONDS, starting from its committed corpus (which also keeps
# every input that once crashed it); new inputs go to $(FUZZ_BUILD)/work, crashes to
# $(FUZZ_BUILD)/artifacts.
fuzz:
	@scripts/setup fuzz
	@CXX=$(CLANGXX) cmake -S . -B $(FUZZ_BUILD) -DKESTROV_FUZZ=ON -DKESTROV_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets -- --no-print-directory
	@status=0; mkdir -p $(FUZZ_BUILD)/artifacts; \
	 for t in $(FUZZ_TARGETS); do \
	   mkdir -p $(FUZZ_BUILD)/work/$$t; \
	   if $(FUZZ_BUILD)/$${t}_fuzz $(FUZZ_BUILD)/work/$$t fuzz/corpus/$$t -max_total_time=$(FUZZ_SECONDS) \
	        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	        -artifact_prefix=$(abspath $(FUZZ_BUILD))/artifacts/$$t- >$(FUZZ_BUILD)/$$t.log 2>&1; then \
	     echo "fuzz $$t: $$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/$$t.log) runs in $(FUZZ_SECONDS) s, no fault"; \
	   else \
	     status=1; echo "fuzz $$t: FAILED"; grep -E -A25 '^==[0-9]+==|runtime error|deadly signal' $(FUZZ_BUILD)/$$t.log | head -60; \
	   fi; \
	 done; exit $$status

# The floors of src/ (every include points down; scripts/check-layers says how), then clang-tidy
# with the checks of .clang-tidy over the tool's sources, as the main build compiles them.
lint: configure
	@scripts/setup lint
	@scripts/check-layers
	@$(RUN_TIDY) -clang-tidy-binary $(CLANG_TIDY) -p $(BUILD) -j $(JOBS) -quiet -warnings-as-errors='*' \
	   -extra-arg=-Wno-unknown-warning-option \
	   '$(abspath .)/src/' >$(BUILD)/lint.log 2>&1 \
	 && echo "lint: clean" \
	 || { grep -E 'warning:|error:' -A3 $(BUILD)/lint.log | grep -v '^Suppressed' | head -100; echo "lint: findings above"; exit 1; }

# clang-format over every C and C++ file of the project (.clang-format holds the house style):
# `format` rewrites them, `format-check` lists the files that differ and fails, as CI's lint
# stage does.
CLANG_FORMAT ?= clang-format
FORMAT_FILES  = $(shell git ls-files '*.cpp' '*.hpp' '*.c' '*.h')

format:
	@scripts/setup lint
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@scripts/setup lint
	@unformatted=$$(for f in $(FORMAT_FILES); do \
	   $(CLANG_FORMAT) --dry-run --Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	 if [ -n "$$unformatted" ]; then \
	   echo "format-check: these files differ from clang-format's layout (make format fixes them):"; \
	   echo "$$unformatted"; exit 1; \
	 fi; echo "format-check: clean"

# The benchmark's runner and floor are small C programs, built with the system's C compiler.
# BENCH_ARGS passes options to bench/run, e.g. BENCH_ARGS="--scale 2" or "--only sign".
BENCH_TOOLS ?= $(BUILD)/bench-tools
BENCH_ARGS  ?=

bench-setup:
	@scripts/setup bench

$(BENCH_TOOLS)/%: bench/%.c | bench-setup
	@mkdir -p $(@D)
	@$(CC) -O2 -Wall -Wextra -Werror -o $@ $<

bench: build $(BENCH_TOOLS)/runner $(BENCH_TOOLS)/floor
	@$(PYTHON) bench/run --tools $(BENCH_TOOLS) $(BENCH_ARGS) $(BUILD)/kestrov

# A Debian package of the main build (stripped binary, manual page, completion, documents),
# checked by lintian with the package profile: an error or warning that the package does not
# override (usr/share/lintian/overrides/kestrov, each with its reason) fails the target, and
# informational tags are shown. lintian's complaint about running as root is left out. Then the
# packaged binary, stripped as installed, must start and load no shared library but glibc's.
package: build
	@scripts/setup package
	@cd $(BUILD) && rm -f kestrov_*.deb && cpack -G DEB >/dev/null
	@deb=$$(ls -1 $(abspath $(BUILD))/kestrov_*.deb) && echo "$$deb" && \
	 lintian --display-info --fail-on error,warning "$$deb" 2> >(grep -v '^running with root privileges' >&2) && \
	 echo "lintian: no error or warning"
	@root=$$(mktemp -d) && trap 'rm -rf "$$root"' EXIT && \
	 dpkg-deb -x $(BUILD)/kestrov_*.deb "$$root" && \
	 "$$root/usr/bin/kestrov" --version && \
	 others=$$(ldd "$$root/usr/bin/kestrov" | grep -vE '^\s*(linux-vdso|libc|libm|/lib64/ld-linux-x86-64)\.so') ; \
	 if [ -n "$$others" ]; then echo "package: the binary loads more than glibc:"; echo "$$others"; exit 1; fi
