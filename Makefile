# Front door. `make` builds the release binary, `make test` builds the
# sanitizer configuration and runs every test, `make demo` runs a real
# conversion of a bundled example, `make bench` builds the benchmarks.
BUILD_DIR   ?= build/release
TEST_DIR    ?= build/test
BENCH_DIR   ?= build/bench
JOBS        ?= $(shell nproc)
GENERATOR   := -G Ninja

.PHONY: all deps release test demo bench fuzz clean format format-check

all: release

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

release: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvantile

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1" \
	  -DCORVANTILE_TESTS=ON -DCORVANTILE_SANITIZE=ON -DCORVANTILE_WERROR=ON -DCMAKE_UNITY_BUILD=ON \
	  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld

test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

demo: release
	bash scripts/demo.sh $(BUILD_DIR)/src/cli/corvantile

$(BENCH_DIR)/build.ninja:
	cmake -S . -B $(BENCH_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCORVANTILE_BENCH=ON

bench: deps $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)

format:
	bash scripts/format.sh

format-check:
	bash scripts/format.sh --check

clean:
	rm -rf build

FUZZ_DIR    ?= build/fuzz

$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
	  -DCORVANTILE_SANITIZE=ON -DCORVANTILE_WERROR=ON -DCORVANTILE_FUZZ=ON

# The coverage-guided fuzz targets (ASan+UBSan); run one with
# scripts/fuzz.sh TARGET SECONDS.
fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz
