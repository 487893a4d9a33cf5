# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build run test bench clean dev-deploy package

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

dev-deploy: build
	@./scripts/dev-deploy.sh $(BUILD)

run: dev-deploy
	@./scripts/dev-run.sh $(BUILD)

# Every test, unit and end to end, in one build under AddressSanitizer and
# UndefinedBehaviorSanitizer (one build keeps CI within its time on two cores).
test: deps
	cmake -S . -B $(TEST_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANES_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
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
	rm -rf $(BUILD) $(TEST_BUILD)
