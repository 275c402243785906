# The set-up commands: `make run`, `make test` and `make bench`. Each installs
# what is missing (apt-get, as root or through sudo), builds, and runs.
.PHONY: run test bench build clean

run:
	scripts/install-deps run
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBEL_TESTS=OFF
	ninja -C build/release
	build/release/quorbel $(ARGS)

test:
	scripts/install-deps test
	scripts/run-tests

bench:
	scripts/install-deps bench
	scripts/run-benchmarks

clean:
	rm -rf build
