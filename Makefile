# Thin wrapper over CMake: `make demo` and `make test` are the whole set-up on Debian.
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake g++ make libgtest-dev libisal-dev zlib1g-dev libzstd-dev \
            gzip tabix zstd xz-utils bzip2 zip lz4 ncompress
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
EX       := examples

.PHONY: deps build demo test sanitize fuzz package clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@mkdir -p $(BUILD)/demo
	@echo "== quelmarstat $(EX)/selection.txt $(EX)/genotypes.inp"
	@$(BUILD)/quelmarstat/quelmarstat $(EX)/selection.txt $(EX)/genotypes.inp
	@echo "== quelmarmerge (default rule) -> $(BUILD)/demo/combined.txt"
	@$(BUILD)/quelmarmerge/quelmarmerge $(EX)/selection.txt $(EX)/genotypes.inp \
	  $(EX)/global_pairs.txt $(EX)/direct_pairs.txt $(BUILD)/demo/combined.txt
	@head -n 6 $(BUILD)/demo/combined.txt
	@echo "== quelmarmerge -c 0.6 -> $(BUILD)/demo/combined_cutoff.txt"
	@$(BUILD)/quelmarmerge/quelmarmerge -c 0.6 $(EX)/selection.txt $(EX)/genotypes.inp \
	  $(EX)/global_pairs.txt $(EX)/direct_pairs.txt $(BUILD)/demo/combined_cutoff.txt
	@head -n 6 $(BUILD)/demo/combined_cutoff.txt

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS (default 60), after replaying the saved regressions.
fuzz:
	$(MAKE) deps PACKAGES="$(PACKAGES) clang libclang-rt-14-dev"
	fuzz/run

# The Debian package, unpacked with dpkg -x and run on the example it ships.
package: deps
	BUILD=$(BUILD) packaging/check-deb

clean:
	rm -rf $(BUILD) $(BUILD)-asan build-fuzz build-bench
