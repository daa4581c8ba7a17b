# Two entry points do all the set-up: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: all deps configure program build run test test-core test-asan test-tsan bench clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The program and its loader module, nothing else.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target lanxi webview2_loader

# Everything, the test programs included.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: program
	./$(BUILD)/lanxi

test-core: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# lanxi_core and its unit tests again under AddressSanitizer and UBSan.
test-asan: deps
	cmake -S . -B build-asan -DLANXI_CORE_ONLY=ON -DLANXI_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS) --target lanxi_tests
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# lanxi_core and its whole unit suite again under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -DLANXI_CORE_ONLY=ON -DLANXI_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan -j $(JOBS) --target lanxi_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-core test-asan test-tsan

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	bash bench/run.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan
