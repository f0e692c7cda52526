# Developer commands. Every build goes into its own library under the
# repository (lib-*/), installed from a tarball of the sources, so src/
# never holds object files.

.PHONY: test demo valgrind sanitize gctorture bench experiments format format-check clean

# The testthat suite against a normal build.
test:
	bash tools/run-tests.sh

# The demonstration script.
demo:
	bash tools/run-demo.sh

# The suite under valgrind memcheck (out/valgrind.log).
valgrind:
	bash tools/run-valgrind.sh

# The suite against an ASan + UBSan build (out/sanitizers.log).
sanitize:
	bash tools/run-sanitizers.sh

# The garbage-collector torture tests (out/gctorture.log).
gctorture:
	bash tools/run-gctorture.sh

# Speed ratios, measured in one run.
bench:
	bash tools/run-bench.sh

# The statistical studies: accuracy, defaults, real patterns, peers.
experiments:
	bash tools/run-experiments.sh

# The package's C++ in the layout of .clang-format: `format` rewrites the
# files, `format-check` lists what it would change and fails if anything.
CXX_FILES = $(wildcard src/*.cpp src/*.h src/shapes/*.cpp inst/include/cobaltWren/*.h inst/include/cobaltWren/internal/*.h)

format:
	clang-format -i $(CXX_FILES)

format-check:
	clang-format --dry-run --Werror $(CXX_FILES)

clean:
	rm -rf lib-* out cobaltWren.Rcheck cobaltWren_*.tar.gz
