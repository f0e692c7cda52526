# Developer commands. Every build goes into its own library under the
# repository (lib-*/), made from a private copy of the sources, so src/
# never holds object files.

.PHONY: test demo valgrind sanitize gctorture bench clean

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

clean:
	rm -rf lib-* out cobaltWren.Rcheck cobaltWren_*.tar.gz
