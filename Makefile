# The two commands of the README: `make run` builds and starts the sample game, `make test` builds and
# runs every test. Both install what is missing first.

BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
GAME ?= examples/demo
PACKED_GAME ?= $(BUILD_DIR)/packed-game/root.pfs
JOBS ?= $(shell nproc)

.PHONY: all deps build run run-pack pack test bench fuzz fuzz-check fuzz-save clean

all: build

deps:
	tools/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	tools/run-game $(BUILD_DIR)/velmora -game $(GAME)

# The same game from pack archives: the folder packed into "root.pfs" (index and data scrambled), its
# sounds, voices and movie into the companion archive "root.pfs.000"; -game names the first. The save
# folder stays out.
pack: build
	tools/pack-game --version 9 --companion sound,voice,movie $(PACKED_GAME) $(GAME)

run-pack: build pack
	tools/run-game $(BUILD_DIR)/velmora -game $(PACKED_GAME)

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
	cmake --build $(TEST_BUILD_DIR) --parallel $(JOBS)
	# A failed run ends with what the failed tests said: CI keeps only the end of its log.
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 600 \
		|| { $(CURDIR)/tools/show-test-failures . ; exit 1; }

# Benchmarks run on an optimised build; each prints its own figures.
bench: build
	@for b in $(BUILD_DIR)/bench/velmora_bench_*; do echo "== $$b"; $$b || exit 1; done

# The libFuzzer targets (clang), checked by AddressSanitizer and UBSan; run one with
# build-fuzz/fuzz/velmora_fuzz_<name> -max_total_time=300.
fuzz:
	tools/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
		-DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
	cmake --build build-fuzz --parallel $(JOBS) --target velmora_fuzz_all

# The save reader on its seeds for FUZZ_TIME seconds, each input held to the memory and time limits of
# fuzz/save_reader.options (a load that takes more, or one allocation past its limit, is a finding).
FUZZ_TIME ?= 300
SAVE_FUZZ_LIMITS = $(shell sed -n 's/^\([a-z_]*\) *= *\([0-9]*\)$$/-\1=\2/p' fuzz/save_reader.options)
fuzz-save: fuzz
	mkdir -p build-fuzz/corpus-save
	LSAN_OPTIONS=suppressions=fuzz/lsan-suppressions.txt build-fuzz/fuzz/velmora_fuzz_save_reader \
		$(SAVE_FUZZ_LIMITS) -max_total_time=$(FUZZ_TIME) build-fuzz/corpus-save fuzz/seeds/save_reader

# The same targets with libFuzzer's instrumentation alone, only built: CI's check that clang still compiles
# them and the libraries they drive.
fuzz-check:
	tools/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVELMORA_FUZZ=ON -DVELMORA_FUZZ_SANITIZE=OFF -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
	cmake --build build-fuzz-check --parallel $(JOBS) --target velmora_fuzz_all

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) build-fuzz build-fuzz-check
