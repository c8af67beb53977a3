# make test   — install what is missing, configure, build, run every test
# make run    — the kestrion program in a whole session (a simulated screen unless a device is on the cable)
# make bench  — the benchmarks
# make deb    — the Debian package of the program (CPack): a Release build of it alone, stripped
BUILD ?= build
CMAKE_FLAGS ?=
# The package's own build folder and settings (ccache launchers, say).
DEB_BUILD ?= build-deb
DEB_CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench deb fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && LSAN_OPTIONS=$${LSAN_OPTIONS:-suppressions=$(CURDIR)/scripts/lsan-suppressions.txt} ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	@scripts/run-session $(BUILD)

bench: build
	@scripts/run-bench $(BUILD)

# Only what the package installs is built; CPack installs it stripped.
deb: deps
	@cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRION_BENCH=OFF \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON $(DEB_CMAKE_FLAGS) >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS) --target kestrion kestrion_icones
	@cd $(DEB_BUILD) && cpack -G DEB

fuzz: deps
	@scripts/run-fuzz

clean:
	rm -rf $(BUILD) $(DEB_BUILD) build-fuzz
