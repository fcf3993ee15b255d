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

clean:
	rm -rf $(BUILD) demo-out
