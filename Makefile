# Thin wrapper over CMake: `make demo` and `make test` are the whole set-up on Debian.
# Each target first installs the groups of packaging/debian-packages it needs.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
DEPS  := packaging/install-deps
EX    := examples
LOG   := $(BUILD)/build.log
STAT  := $(BUILD)/quelmarstat/quelmarstat
MERGE := $(BUILD)/quelmarmerge/quelmarmerge
INPUT := $(EX)/selection.txt $(EX)/genotypes.inp
PAIRS := $(EX)/global_pairs.txt $(EX)/direct_pairs.txt
MAKEFLAGS += --no-print-directory
# CI builds with warnings as errors.
WERROR := $(if $(filter true,$(CI)),-DQUELMAR_WERROR=ON,)

.PHONY: deps build demo test sanitize tsan fuzz package clean

deps:
	@$(DEPS) build

# The build's output goes to $(LOG), shown only when it fails.
build: deps
	@mkdir -p $(BUILD)
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) && cmake --build $(BUILD) -j $(JOBS); } \
	  >$(LOG) 2>&1 || { cat $(LOG); echo "build failed (log: $(LOG))"; exit 1; }
	@echo "built $(STAT) and $(MERGE) (log: $(LOG))"

demo: build
	@mkdir -p $(BUILD)/demo
	@echo
	@echo "quelmarstat: missing-data report of the example (local = the selected SNPs,"
	@echo "residual = the others), and the inference method it suggests"
	@echo "\$$ quelmarstat $(INPUT)"
	@$(STAT) $(INPUT)
	@echo
	@echo "quelmarmerge, default rule: combined pairs; (g) = the individual's best pair from the"
	@echo "global run, (l) = from the direct run; TxMD_direct is its local missing-data rate,"
	@echo "TxMD_global its residual rate. First lines of $(BUILD)/demo/combined.txt:"
	@echo "\$$ quelmarmerge $(INPUT) $(PAIRS) $(BUILD)/demo/combined.txt"
	@$(MERGE) $(INPUT) $(PAIRS) $(BUILD)/demo/combined.txt
	@head -n 6 $(BUILD)/demo/combined.txt
	@echo
	@echo "quelmarmerge -c 0.6: an individual is written when its global or direct pair's"
	@echo "probability reaches 0.6, with the global pair when that one does; (g) and (l) as above."
	@echo "First lines of $(BUILD)/demo/combined_cutoff.txt:"
	@echo "\$$ quelmarmerge -c 0.6 $(INPUT) $(PAIRS) $(BUILD)/demo/combined_cutoff.txt"
	@$(MERGE) -c 0.6 $(INPUT) $(PAIRS) $(BUILD)/demo/combined_cutoff.txt
	@head -n 6 $(BUILD)/demo/combined_cutoff.txt

test: build
	@$(DEPS) test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@$(DEPS) test
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_SANITIZE=ON $(WERROR)
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# The same suite under ThreadSanitizer, for the work shared between threads (--threads).
tsan: deps
	@$(DEPS) test
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_TSAN=ON $(WERROR)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS (default 60), after replaying the saved regressions.
fuzz: deps
	@$(DEPS) fuzz
	fuzz/run

# build/quelmar_<version>_amd64.deb, checked with lintian, installed with apt-get, run on the
# example it ships, then removed: see packaging/check-deb.
package: deps
	@$(DEPS) package
	@BUILD=$(BUILD) JOBS=$(JOBS) packaging/check-deb

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan build-fuzz build-bench
