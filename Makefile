# The whole set-up is `make demo` and `make test`; both install what is
# missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build demo test bench bench-scripts test-tsan test-asan fuzz soak clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# MAP: empty for the embedded arena, a map name of the OpenArena archive
# (oa_dm1), or a path (a .bsp, ARCHIVE.pk3:maps/NAME.bsp, a world script).
MAP ?=
OA_MAPS ?= /usr/share/games/openarena/baseoa/pak1-maps.pk3
DEMO_DATA ?= $(BUILD)/demo
demo: build
	@map='$(MAP)'; case "$$map" in \
	  "") set -- ;; \
	  */*|*.bsp|*.lua|*:*) set -- --map "$$map" ;; \
	  *) set -- --map "$(OA_MAPS):maps/$$map.bsp" ;; \
	esac; \
	$(BUILD)/bin/quillmoor run examples/demo.lua --data $(DEMO_DATA) --max-seconds 300 "$$@"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@found=0; for b in $(BUILD)/bin/*_bench; do \
	  [ -x "$$b" ] || continue; found=1; echo "== $$b"; "$$b" || exit 1; \
	done; [ $$found = 1 ] || echo "no benchmarks built"

# The benchmark scripts, run by the stand-in: how long the script thread
# waits behind path searches of its grid (on BENCH_MAP), and what a node
# costs as a script builds a grid. Each prints its figures.
BENCH_MAP ?= oa_dm1
bench-scripts: build
	@data=$$(mktemp -d); trap 'rm -rf "$$data"' EXIT; \
	$(BUILD)/bin/quillmoor run bench/tick_wait.lua --map '$(BENCH_MAP)' --data "$$data" --max-seconds 120 && \
	$(BUILD)/bin/quillmoor run bench/lattice_memory.lua --data "$$data" --max-seconds 120

# The module, the host and the tests built with ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=thread -DQM_BENCH=OFF >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

# AddressSanitizer and UndefinedBehaviorSanitizer, with LeakSanitizer on for
# the whole suite: the close of a script state gives back everything the
# module made for it, and every test frees what it made itself.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=address,undefined -DQM_BENCH=OFF >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The map loader's, the grid file reader's and the script surface's fuzz
# targets (libFuzzer, clang), sharing FUZZ_SECONDS between them (at least a
# second each).
FUZZ_SECONDS ?= 60
FUZZ_SHARE = $$(( $(FUZZ_SECONDS) > 2 ? $(FUZZ_SECONDS) / 3 : 1 ))
fuzz: deps
	fuzz/run-bsp-fuzz $(FUZZ_SHARE)
	fuzz/run-grid-fuzz $(FUZZ_SHARE)
	JOBS=$(JOBS) fuzz/run-script-fuzz $(FUZZ_SHARE)

# One server process on a real map through SOAK_CYCLES script states (a map
# change each): generation, hundreds of concurrent searches, floods, edits,
# saves and loads; memory per cycle reported at the end.
SOAK_CYCLES ?= 200
SOAK_MAP ?= /usr/share/games/openarena/baseoa/pak1-maps.pk3:maps/oa_dm1.bsp
soak: build
	@data=$$(mktemp -d); trap 'rm -rf "$$data"' EXIT; \
	$(BUILD)/bin/quillmoor run tests/soak/soak.lua --map $(SOAK_MAP) --cycles $(SOAK_CYCLES) \
	  --max-seconds 3000 --data "$$data"

clean:
	rm -rf $(BUILD) build-tsan build-asan build-fuzz
