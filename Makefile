# The whole set-up: `make run` and `make check`. Everything else is a convenience.
comma := ,
SHELL := /bin/bash
NPROC := $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 5G

SANITIZE ?=
ifeq ($(SANITIZE),)
BUILD ?= build
SANFLAG :=
else
BUILD ?= build-san-$(subst $(comma),-,$(SANITIZE))
SANFLAG := -DQOV_SANITIZE=$(SANITIZE)
endif

CMAKE_FLAGS ?=
# log4cxx 1.0's rolling-file appender frees with a mismatched delete inside the library itself.
# intercept_tls_get_addr=0: the sanitizer runtime of this compiler takes a dynamic TLS block
# that happens to start 16 bytes into a page for an old glibc's header and hands the leak
# checker a bogus range, which crashes it at exit ("Tracer caught signal 11", one layout in a
# few: the GL draw tests). The blocks stay reachable through the thread's DTV, which is scanned.
export ASAN_OPTIONS ?= new_delete_type_mismatch=0:intercept_tls_get_addr=0
# Reports inside libraries built without the sanitizer; each entry says why.
# history_size=7: the largest history, so that TSan restores the writer's stack of a report
# inside GStreamer (without it the report has no stack for the suppressions to match).
export TSAN_OPTIONS ?= suppressions=$(CURDIR)/tools/tsan.supp:history_size=7
# GLib's slice allocator hands a freed block to the next allocation of any thread under its own
# locks, which the thread sanitizer does not see (two users of one block look racing): the thread
# sanitizer's runs take plain malloc, whose frees and allocations it sees.
ifneq ($(findstring thread,$(SANITIZE)),)
export G_SLICE ?= always-malloc
endif
# Leaks that are a library's design, not ours (fuzz targets and ASan tests); each entry says why.
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tools/lsan.supp

.PHONY: all deps configure build check run bench fuzz clean

all: build

deps:
	@bash tools/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(SANFLAG) $(CMAKE_FLAGS) > $(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(NPROC)

# A loopback peer on a loaded machine fails now and then: the failed tests get one more run,
# alone, and still fail the check if they fail again. The tests that needed it are listed last,
# so that a flaky test is seen, not absorbed.
# CTest's slots are half processors (QOV_TEST_PROCESSORS, cmake/QOV.cmake): a test takes two, a
# light real-time case one.
SLOTS = $(shell echo $$(( 2 * $(NPROC) )))
check: build
	@cd $(BUILD) && { ctest --output-on-failure -j $(SLOTS) -LE 'slow|pending' --timeout 600 || { \
	  cp Testing/Temporary/LastTestsFailed.log Testing/Temporary/FirstRunFailed.log; \
	  echo "check: running the failed tests once more, alone"; \
	  ctest --output-on-failure -LE 'slow|pending' --timeout 900 --rerun-failed; status=$$?; \
	  echo "check: these tests failed on the first run and were run again:"; \
	  sed 's/^[0-9]*:/  /' Testing/Temporary/FirstRunFailed.log; \
	  if [ $$status -ne 0 ]; then echo "check: still failing on the rerun:"; \
	    sed 's/^[0-9]*:/  /' Testing/Temporary/LastTestsFailed.log; fi; \
	  exit $$status; }; }

check-slow: build
	@cd $(BUILD) && ctest --output-on-failure -j $(SLOTS) -L slow -LE pending

run: build
	@bash tools/run-main "$(BUILD)"

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOV_BUILD_BENCH=ON -DQOV_BUILD_TESTS=OFF > build-bench.configure.log 2>&1 || { cat build-bench.configure.log; exit 1; }
	@cmake --build build-bench -j $(NPROC)
	@bash tools/run-bench build-bench

# FUZZ_JOBS: how many targets run at a time.
FUZZ_JOBS ?= 1
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOV_BUILD_FUZZ=ON -DQOV_BUILD_TESTS=OFF > build-fuzz.configure.log 2>&1 || { cat build-fuzz.configure.log; exit 1; }
	@cmake --build build-fuzz -j $(NPROC)
	@FUZZ_JOBS=$(FUZZ_JOBS) bash tools/run-fuzz build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-* *.configure.log
