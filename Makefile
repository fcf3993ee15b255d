# Vantrel: the commands a newcomer needs. Each one installs what is missing first.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps build test test-asan test-crash test-trixie demo run clean install uninstall package test-package

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite on Debian 13 (trixie): a minimal trixie root made once by debootstrap in
# $(BUILD)/trixie-root and kept, the last commit (TRIXIE_TREE=worktree: the tracked files as
# they are) copied into it with ../shared beside it, install-deps and `make test` run there.
test-trixie: deps
	scripts/test-trixie $(BUILD) $(JOBS)

# convert and extract-previews killed (strace) at every call that changes a file, each kill
# checked and followed by a rerun that must finish the work. Slow, so not part of `make test`.
test-crash: build
	$(BUILD)/bin/test_crash

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer in $(ASAN_BUILD),
# with clang: its UBSan writes to log_path, gcc 12's to stderr only. The children the tests
# start (vantrel-cli, vantrel-decode) are sanitized too and inherit the options; reports go to
# files, so a finding in a child whose failure a test expects still fails the run. The test
# programs also run at build time to list their tests, hence the options there. The full
# unwinder lets the suppressions match frames inside libraries built without frame pointers.
ASAN_BUILD ?= build-asan
SANITIZER_LOGS = $(CURDIR)/$(ASAN_BUILD)/sanitizer-logs
SANITIZER_COMMON = exitcode=23:log_path=$(SANITIZER_LOGS)/report
SANITIZER_ENV = \
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:fast_unwind_on_malloc=0:$(SANITIZER_COMMON) \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:$(SANITIZER_COMMON) \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0

test-asan: deps
	@command -v clang++-14 >/dev/null || { echo "make test-asan needs clang 14: apt-get install clang-14"; exit 1; }
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(ASAN_BUILD) -G Ninja -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF
	rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	$(SANITIZER_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS); status=$$?; \
	if ls $(SANITIZER_LOGS)/report.* >/dev/null 2>&1; then \
		cat $(SANITIZER_LOGS)/report.*; echo "Sanitizer reports in $(SANITIZER_LOGS)"; exit 1; \
	fi; exit $$status

# Extract Previews on a small sample catalog made by the project's own fixture code.
demo: build
	rm -rf demo-out $(BUILD)/demo-catalog
	$(BUILD)/bin/vantrel-make-sample $(BUILD)/demo-catalog
	$(BUILD)/bin/vantrel-cli extract-previews "$(BUILD)/demo-catalog/Sample Catalog.lrcat" demo-out
	@echo
	@echo "The extracted JPEGs are in $(CURDIR)/demo-out/"

# The window (needs a display; under a headless machine use xvfb-run).
run: build
	$(BUILD)/bin/vantrel

# The fuzz targets of tests/fuzz, built with clang, libFuzzer and the sanitizers in
# $(FUZZ_BUILD), each run over a scratch copy of its seed corpus for FUZZ_SECONDS; fails when
# one finds a crash. FUZZ_SEED fixes the order of the mutations, so a run can be repeated.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 10
FUZZ_SEED ?=

.PHONY: fuzz
fuzz: deps
	@command -v clang++-14 >/dev/null || { echo "make fuzz needs clang 14: apt-get install clang-14"; exit 1; }
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTREL_FUZZ=ON -DVANTREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TIMEOUT) $(FUZZ_SEED)

# Every fuzz target over the tree's seed corpus once, without mutating it: the inputs that
# once found a defect keep passing. Deterministic, so CI runs it.
.PHONY: fuzz-seeds
fuzz-seeds: deps
	@command -v clang++-14 >/dev/null || { echo "make fuzz-seeds needs clang 14: apt-get install clang-14"; exit 1; }
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTREL_FUZZ=ON -DVANTREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@for target in $(FUZZ_BUILD)/bin/fuzz_*; do \
		name=$${target##*/fuzz_}; \
		echo "== fuzz_$$name over its seeds"; \
		$$target -timeout=$(FUZZ_TIMEOUT) -rss_limit_mb=2048 tests/fuzz/corpus/$$name/* \
			> $(FUZZ_BUILD)/seeds-$$name.log 2>&1 \
			|| { tail -n 30 $(FUZZ_BUILD)/seeds-$$name.log; exit 1; }; \
	done; echo "fuzz-seeds: every target passed its seed corpus"

# Installs the programs, their decoder (PREFIX/libexec/vantrel), the menu entry, icons, AppStream
# metainfo, man pages and bash completion under PREFIX; DESTDIR stages them elsewhere.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last `make install` from $(BUILD) put in place.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "uninstall: no $(BUILD)/install_manifest.txt (nothing installed from $(BUILD))"; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f --
	-rmdir "$(DESTDIR)$(PREFIX)/libexec/vantrel" "$(DESTDIR)$(PREFIX)/share/doc/vantrel" 2>/dev/null

# vantrel_<version>_amd64.deb in $(PACKAGE_BUILD), built with Debian's hardening flags and
# without the tests.
PACKAGE_BUILD ?= build-package

PACKAGE_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --get

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DBUILD_TESTING=OFF -DVANTREL_BUILD_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="$$($(PACKAGE_FLAGS) CXXFLAGS) $$($(PACKAGE_FLAGS) CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(PACKAGE_FLAGS) LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

# The package installed into a scratch root: the programs run from there, lintian checks it.
test-package: package build
	scripts/test-package $(PACKAGE_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) demo-out
