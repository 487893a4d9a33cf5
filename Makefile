# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
TEST_BUILD ?= build-test
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build build-service run test test-sanitize bench clean dev-deploy package run-desktop

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# What `make run` serves, and nothing else: the service, the stand-in library and its tool.
build-service: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target orvanesd pelk pelk_tool

dev-deploy: build-service
	@./scripts/dev-deploy.sh $(BUILD)

# `make run` serves from the test build (the plain build `make test` uses: quick to compile, and
# shared with the tests, so either command reuses what the other compiled).
TEST_CONFIG = -DCMAKE_BUILD_TYPE=Debug -DORVANES_TEST_BUILD=ON -DORVANES_SANITIZE=OFF

run: deps
	cmake -S . -B $(TEST_BUILD) $(CMAKE_GEN) $(TEST_CONFIG) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS) --target orvanesd pelk pelk_tool
	@./scripts/dev-deploy.sh $(TEST_BUILD)
	@./scripts/dev-run.sh $(TEST_BUILD)

# The desktop runner against the development deployment (the service is started when not running).
run-desktop: build dev-deploy
	@./runner/run-desktop.sh $(BUILD)

# Every test, unit and end to end, in a plain build (-O1, no debug information): the quick run.
test: deps
	cmake -S . -B $(TEST_BUILD) $(CMAKE_GEN) $(TEST_CONFIG)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, in their own build folder.
# Run it before you stop whenever memory handling, parsing or object lifetimes changed; CI runs both.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANES_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Debian packages orvanes and orvanes-sim (CPack, DEB) in $(BUILD)/packages/.
package: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target orvanesd orvanesctl pelk pelk_tool orvanes_man
	cd $(BUILD) && cpack -G DEB

bench: deps
	ORVANES_WITH_BENCH=1 ./scripts/install-deps.sh
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DORVANES_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	./bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SAN_BUILD)

# Fuzz targets (clang-14 + libFuzzer) in their own build folder. `make fuzz` runs each target
# for FUZZ_SECONDS and keeps new inputs in fuzz/corpus; `make fuzz-corpus` runs each over its
# saved corpus only (the CTest test fuzz_corpus, seconds).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := multipart records ssdp token http toolout

.PHONY: fuzz fuzz-build fuzz-corpus
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DORVANES_FUZZ=ON -DORVANES_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	./fuzz/run-fuzz.sh fuzz $(FUZZ_SECONDS) $(FUZZ_BUILD)/fuzz fuzz/corpus $(FUZZ_TARGETS)

fuzz-corpus: fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -R fuzz_corpus
