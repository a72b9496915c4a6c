# The front door: `make demo` and `make test` each set the machine up, build, and run.
BUILD  ?= build
JOBS   ?= 2
# Debian's interpreter, where python3-pytest and python3-pexpect are installed.
PYTHON ?= /usr/bin/python3
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
# ctest's per-test lines are dropped; failures and the closing summary stay.
CTEST = ctest -j $(JOBS) --output-on-failure | grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +\#[0-9]+: .* Passed)'

.PHONY: all setup configure build test unit e2e demo clean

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
	@KESTROV=$(abspath $(BUILD))/kestrov $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e

test: build
	@status=0; \
	 (cd $(BUILD) && $(CTEST)) || status=1; \
	 KESTROV=$(abspath $(BUILD))/kestrov $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e || status=1; \
	 exit $$status

demo: build
	@KESTROV=$(abspath $(BUILD))/kestrov examples/demo.sh

clean:
	rm -rf $(BUILD)
