# Vantrel: the commands a newcomer needs. Each one installs what is missing first.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps build test demo run clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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
# one finds a crash.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 10

.PHONY: fuzz
fuzz: deps
	@command -v clang++-14 >/dev/null || { echo "make fuzz needs clang 14: apt-get install clang-14"; exit 1; }
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTREL_FUZZ=ON -DVANTREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TIMEOUT)

clean:
	rm -rf $(BUILD) demo-out
